// The result screen that ends a watched run: how it ended, what it did to the book,
// what it cost, why it failed, and the next steps.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { formatMoney } from '../shell/format.js';
import { app } from '../shell/wiring.js';
import { isBuilt } from '../shell/not_built.js';
import { languageDisplayName } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { showTab, switchTab } from '../shell/tabs.js';
import { classifyProviderError, isRecoverableBatchError } from './error_classifier.js';
import { runDisplay } from './run_display.js';
import * as hooks from './run_hooks.js';

const emphasisButtons = ['go-to-library-btn', 'copy-error-report-btn', 'reveal-btn', 'critic-log-btn', 'retry-btn', 'restart-btn'];

const voiceFields = [
  ['tone', 'glossaryPeek.voice.tone'],
  ['register', 'glossaryPeek.voice.register'],
  ['narrator_pov', 'voiceStyle.fieldNarratorPov'],
  ['humor_type', 'glossaryPeek.voice.humor'],
  ['sentence_rhythm', 'glossaryPeek.voice.rhythm'],
  ['pacing', 'glossaryPeek.voice.pacing'],
  ['signature_devices', 'voiceStyle.signatureDevices'],
  ['period_markers', 'glossaryPeek.voice.periodMarkers'],
];

// The book that "Polish this book" opens; null for polish runs.
let resultPolishEpubId = null;
// The finished book that Compare & Edit opens: {epubId, title}, or null.
let resultCompareBook = null;

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

function setText(id, value) {
  const element = byId(id);
  if (element) element.textContent = value;
}

const polishRun = () => page.runJobKind === 'polish';
const reviewerLogAvailable = () => app.reviewerLogAvailable() === true;
const retryPossible = () => (polishRun() ? page.polishBook != null : page.pickedBook != null);

const countOf = (list) => (Array.isArray(list) ? list.length : 0);

// The run's outcome from its final message; null when the message has no done indices.
// A flagged chapter counts once, under the first of its reasons: the wrong language,
// then missing text, then drift.
export function outcomeFromMessage(event) {
  if (!Array.isArray(event?.done_indices)) return null;
  const seen = new Set();
  const flaggedBy = (list) => {
    let count = 0;
    for (const index of list ?? []) {
      if (seen.has(index)) continue;
      seen.add(index);
      count += 1;
    }
    return count;
  };
  return {
    total: Number.isFinite(event.total_chapters) ? event.total_chapters : null,
    done: event.done_indices.length,
    skipped: countOf(event.skipped_indices),
    wrongLanguage: flaggedBy(event.wrong_language_indices),
    missingText: flaggedBy(event.omission_indices),
    drifted: flaggedBy(event.drift_indices),
    failed: countOf(event.failed_indices),
  };
}

function wrongLanguageText(count) {
  const language = languageDisplayName(runDisplay.targetLanguage);
  return language
    ? uiText('result.outcome.wrongLanguage', { count, language })
    : uiText('result.outcome.wrongLanguageUnnamed', { count });
}

export function renderResultOutcome(outcome) {
  const line = byId('result-outcome');
  if (!line) return;
  if (!outcome || !outcome.done) {
    line.textContent = '';
    line.classList.remove('is-warn');
    line.hidden = true;
    return;
  }
  const parts = [
    outcome.total != null
      ? uiText('result.outcome.translated', { done: outcome.done, total: outcome.total })
      : uiText('result.outcome.translatedNoTotal', { count: outcome.done }),
  ];
  if (outcome.skipped > 0) parts.push(uiText('result.outcome.keptAsIs', { count: outcome.skipped }));
  if (outcome.failed > 0) parts.push(uiText('result.outcome.failed', { count: outcome.failed }));
  if (outcome.wrongLanguage > 0) parts.push(wrongLanguageText(outcome.wrongLanguage));
  if (outcome.missingText > 0) parts.push(uiText('result.outcome.missingText', { count: outcome.missingText }));
  if (outcome.drifted > 0) parts.push(uiText('result.outcome.drifted', { count: outcome.drifted }));
  line.textContent = parts.join(' · ');
  const flagged = outcome.wrongLanguage + outcome.missingText + outcome.drifted;
  line.classList.toggle('is-warn', flagged > 0 || outcome.failed > 0);
  line.hidden = false;
}

export function emphasizeResultButton(id) {
  for (const name of emphasisButtons) {
    const button = byId(name);
    if (!button) continue;
    button.classList.toggle('btn-primary', name === id);
    button.classList.toggle('btn-secondary', name !== id);
  }
}

function hideOutcomeParts() {
  for (const id of ['result-cost', 'result-path', 'result-warning']) show(id, false);
  byId('result-cost')?.classList.remove('cost-mismatch');
  renderResultOutcome(null);
}

function showErrorDetail(text) {
  setText('error-detail-text', text ?? '');
  const detail = byId('error-detail');
  if (detail) {
    detail.open = false;
    detail.hidden = false;
  }
}

function hideErrorDetail() {
  const detail = byId('error-detail');
  if (detail) {
    detail.open = false;
    detail.hidden = true;
  }
}

function showHint(hint) {
  setText('error-user-hint', hint ?? '');
  show('error-user-hint', Boolean(hint));
}

function setResultMessage(tone, message) {
  const line = byId('result-msg');
  if (!line) return;
  line.className = `result-msg ${tone}`;
  line.textContent = message;
}

const exchangeLogShown = () => page.currentEpubId != null && !page.runIsBatch;

function renderStopped(state) {
  const label = uiText(polishRun() ? 'job.kind.polish' : 'job.kind.translation');
  const paused = state.kind === 'interrupted' && Boolean(state.reason);
  const known = Number.isFinite(state.current) && Number.isFinite(state.total);
  const values = { label, current: state.current, total: state.total };
  let message;
  if (paused) message = uiText(known ? 'job.pausedAtChapter' : 'job.pausedGeneric', values);
  else {
    message = uiText(known ? 'job.cancelledAtChapter' : 'job.cancelledGeneric', values);
    if (!polishRun() && page.runIsBatch) message += uiText('job.cancelledBatchProgressSaved');
  }
  setResultMessage('neutral', message);
  hideOutcomeParts();
  // A stopped run leaves no summary of its own: an earlier run's must not stand for it.
  hooks.clearRunDebrief();
  if (paused) {
    showHint(state.reasonHint);
    showErrorDetail(state.reason);
  } else {
    showHint('');
    hideErrorDetail();
  }
  show('copy-error-report-btn', paused);
  show('result-exchange-log-btn', paused && exchangeLogShown());
  hooks.stopLastRequestPoll();
  const retry = retryPossible();
  show('retry-btn', retry);
  for (const id of ['go-to-library-btn', 'critic-log-btn', 'polish-book-btn']) show(id, false);
  offerCompare(null);
  emphasizeResultButton(retry ? 'retry-btn' : 'restart-btn');
}

function renderCost(costUsd, reconciliation) {
  const line = byId('result-cost');
  if (!line) return;
  const known = typeof costUsd === 'number' && Number.isFinite(costUsd);
  const mismatch = known && reconciliation?.status === 'mismatch';
  line.classList.toggle('cost-mismatch', mismatch);
  if (!known) {
    line.textContent = '';
    line.hidden = true;
    return;
  }
  let costText = uiText('job.cost', { cost: formatMoney(costUsd) });
  if (reconciliation?.status === 'match') costText += uiText('job.cost.confirmed');
  else if (mismatch) costText += uiText('job.cost.mismatch', { charged: formatMoney(Number(reconciliation.charged_usd)) });
  line.textContent = costText;
  line.hidden = false;
}

function offerCompare(book) {
  resultCompareBook = book;
  show('result-compare-btn', book != null);
}

function renderCompleted(state) {
  setResultMessage('success', uiText(polishRun() ? 'job.polishComplete' : 'job.translationComplete'));
  renderResultOutcome(polishRun() ? null : state.outcome);
  renderCost(state.costUsd, state.reconciliation);
  setText('result-path', state.outputPath ?? '');
  show('result-path', Boolean(state.outputPath));
  setText('result-warning', state.warning ?? '');
  show('result-warning', Boolean(state.warning));
  showHint('');
  hideErrorDetail();
  show('copy-error-report-btn', false);
  show('result-exchange-log-btn', exchangeLogShown());
  hooks.stopLastRequestPoll();
  show('retry-btn', false);
  show('go-to-library-btn', false);
  show('reveal-btn', Boolean(state.outputPath));
  show('critic-log-btn', reviewerLogAvailable());
  resultPolishEpubId = polishRun() ? null : page.currentEpubId;
  show('polish-book-btn', resultPolishEpubId != null && Boolean(state.outputPath));
  // Only a run that wrote its book leaves something to read against the source.
  offerCompare(page.currentEpubId != null && state.outputPath ? { epubId: page.currentEpubId, title: page.focusedRun?.name || bookName() } : null);
  emphasizeResultButton(state.outputPath ? 'reveal-btn' : 'restart-btn');
  hooks.renderRunDebrief(page.currentEpubId, 'completed', page.runJobKind);
}

function renderFailed(state) {
  setResultMessage('danger', uiText(polishRun() ? 'job.polishFailed' : 'job.translationFailed'));
  hideOutcomeParts();
  showHint(state.hint ?? classifyProviderError(state.error));
  showErrorDetail(state.error);
  show('copy-error-report-btn', true);
  show('result-exchange-log-btn', exchangeLogShown());
  hooks.stopLastRequestPoll();
  const retry = retryPossible();
  show('retry-btn', retry);
  const recover = typeof state.recoverable === 'boolean' ? state.recoverable : isRecoverableBatchError(state.error);
  show('go-to-library-btn', recover);
  show('critic-log-btn', reviewerLogAvailable());
  show('polish-book-btn', false);
  offerCompare(null);
  emphasizeResultButton(recover ? 'go-to-library-btn' : retry ? 'retry-btn' : 'restart-btn');
  hooks.renderRunDebrief(page.currentEpubId, 'failed', page.runJobKind);
}

// Fills s-result for a terminal state; the renderer has shown the screen.
export function renderResult(state) {
  if (state.kind === 'completed') renderCompleted(state);
  else if (state.kind === 'failed') renderFailed(state);
  else renderStopped(state);
}

export async function showVoiceProfile(epubId) {
  const list = byId('voice-profile-dl');
  const details = byId('voice-profile-details');
  if (!list || !details) return;
  let profile;
  try {
    const glossary = await invoke('get_glossary', { epubId });
    profile = (typeof glossary === 'string' ? JSON.parse(glossary) : glossary)?.voice_profile;
  } catch {
    return;
  }
  if (!profile || typeof profile !== 'object') return;
  const rows = [];
  for (const [field, key] of voiceFields) {
    const value = profile[field];
    const valueText = Array.isArray(value) ? value.join(', ') : value == null ? '' : String(value);
    if (valueText.trim() === '') continue;
    const term = document.createElement('dt');
    term.textContent = uiText(key);
    const definition = document.createElement('dd');
    definition.textContent = valueText;
    rows.push(term, definition);
  }
  list.replaceChildren(...rows);
  details.open = false;
  details.hidden = rows.length === 0;
}

function hideVoiceProfile() {
  const details = byId('voice-profile-details');
  if (details) {
    details.open = false;
    details.hidden = true;
  }
}

function bookName() {
  return page.pickedBook?.name || 'book';
}

function tryAgain() {
  const epubId = polishRun() ? null : page.currentEpubId;
  page.focusedJobId = null;
  page.currentEpubId = null;
  hideVoiceProfile();
  show('critic-log-btn', false);
  show('polish-book-btn', false);
  resultPolishEpubId = null;
  offerCompare(null);
  hooks.clearRunDebrief();
  if (polishRun() && page.polishBook) {
    show('s-result', false);
    showTab('polish');
    show('s-polish-options', true);
    return;
  }
  // Without the library's re-use, the picked file is started again; the engine finds
  // its book folder by the file's content either way.
  if (epubId && isBuilt(app.reuseLibraryBook)) {
    app.reuseLibraryBook({
      epubId,
      sourceLang: null,
      // Null keeps the language choices the setup already shows.
      targetLang: null,
      title: bookName(),
    });
    return;
  }
  if (page.pickedBook) {
    app.setTranslateViewState({ kind: 'file-picked', path: page.pickedBook.path, name: page.pickedBook.name });
  }
}

function startOver() {
  app.resetTranslateSetup();
  if (polishRun()) {
    page.runViewKind = 'translate';
    app.forgetPolishBook();
    for (const id of ['s-result', 'view-translate', 'view-polish']) show(id, false);
    switchTab('library', { skipConfirm: true });
    return;
  }
  app.setTranslateViewState({ kind: 'idle' });
}

export function wireResultButtons() {
  byId('retry-btn')?.addEventListener('click', tryAgain);
  byId('restart-btn')?.addEventListener('click', startOver);
  byId('result-exchange-log-btn')?.addEventListener('click', () => app.openExchangeLog());
  byId('critic-log-btn')?.addEventListener('click', () => app.openCriticLog());
  byId('polish-book-btn')?.addEventListener('click', () => {
    if (resultPolishEpubId) app.openPolishForBook(resultPolishEpubId, bookName());
  });
  byId('result-compare-btn')?.addEventListener('click', () => {
    if (resultCompareBook) app.openCompareForBook(resultCompareBook.epubId, resultCompareBook.title);
  });
}

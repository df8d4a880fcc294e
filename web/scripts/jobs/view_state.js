// The one value that drives the Translate view and the run screens, and its one
// renderer: every start, watch, end or leave of a run hands it a new state, and it
// shows and hides every screen, button and panel for that kind.
import { byId } from '../shell/elements.js';
import { bookTitleOfFile } from '../shell/format.js';
import { app } from '../shell/wiring.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { lockTabs } from '../shell/tabs.js';
import { classifyProviderError } from './error_classifier.js';
import { stopJobWatchdog } from './pipeline.js';
import { renderRunningHeader, runViewTab, setPhaseBlurb, setProgressFill, stopRunDisplays } from './progress_view.js';
import { renderResult } from './result_view.js';
import { phaseText } from './engine_messages.js';
import * as hooks from './run_hooks.js';

export { runViewTab };

export const terminalKinds = new Set(['completed', 'failed', 'cancelled', 'interrupted']);
const runningKinds = new Set(['translating', 'cancelling']);
const previewRunningKinds = new Set(['preview-running', 'preview-cancelling']);

const setupScreens = ['s-idle', 's-file-ready', 's-progress', 's-result', 's-glossary-review', 'translate-layout', 'simple-flow'];
const setupButtons = ['start-btn', 'advanced-btn', 'preview-btn'];
const runButtons = [
  'reveal-btn',
  'progress-critic-log-btn',
  'show-prompt-btn',
  'exchange-log-btn',
  'live-view-btn',
  'progress-report-btn',
  'start-another-btn',
];
const previewScreens = ['s-polish-options', 's-preview-config', 's-preview-result', 's-preview-error', 'preview-error-back-btn'];

// The path or book of the assessment last asked for, so that a re-render does not assess again.
let assessedFor = null;

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

function enable(id, enabled) {
  const element = byId(id);
  if (element) element.disabled = !enabled;
}

export function runInView() {
  const kind = page.translateViewState.kind;
  return (runningKinds.has(kind) || previewRunningKinds.has(kind)) && page.currentTab === runViewTab();
}

function renderIdle() {
  app.resetTranslateSetup();
  app.applyTranslateViewMode();
  show('s-idle', true);
  app.applyReviewBeforeState(app.willBuildGlossary() === true, false);
  app.refreshSetupPanel();
}

function assessPicked(next) {
  const target = next.path ? { path: next.path } : page.reusedEpubId ? { epubId: page.reusedEpubId } : null;
  if (!target) return;
  const key = target.path ? `path:${target.path}` : `book:${target.epubId}`;
  if (assessedFor === key && page.assessmentReport != null) return;
  assessedFor = key;
  app.assessBook(target);
}

function renderFilePicked(next) {
  app.applyTranslateViewMode();
  show('s-file-ready', true);
  enable('advanced-btn', true);
  const fresh = Boolean(next.path) && page.reusedEpubId == null;
  page.previewAllowed = fresh || page.reusedEpubId != null;
  enable('preview-btn', page.previewAllowed);
  app.applyReviewBeforeState(app.willBuildGlossary() === true, fresh);
  const seriesToggle = byId('series-toggle');
  if (seriesToggle) {
    seriesToggle.disabled = !fresh;
    if (!fresh) seriesToggle.checked = false;
  }
  const reused = !fresh && page.reusedEpubId != null;
  setI18nText(byId('series-enable-hint'), reused ? 'glossary.series.needsFresh' : 'glossary.needsBook');
  if (!fresh) app.clearSeriesSeed();
  app.refreshSeriesRow();
  app.refreshReusedBookLocks();
  const fileName = byId('file-name');
  if (fileName) fileName.textContent = next.name ?? '';
  app.updateStartGate();
  app.refreshSetupPanel();
  app.loadStatsTimeByModeOnce();
  assessPicked(next);
}

function renderGlossaryGenerating(next, firstEntry) {
  lockTabs(true);
  show('s-glossary-review', true);
  for (const id of ['glossary-edit-body', 'glossary-edit-actions', 'glossary-edit-status']) show(id, false);
  if (firstEntry) hooks.resetGlossaryChainDisplay();
  const progress = byId('glossary-edit-progress');
  if (progress) {
    const plain = !hooks.glossaryChainKnown() && !hooks.hasLocalGlossaryStations();
    progress.hidden = !plain;
    if (plain) progress.textContent = next.phaseLabel ?? uiText('glossaryEdit.extracting');
  }
  hooks.drawLocalGlossaryStations();
  if (next.jobId) hooks.startGlossaryChainPoll(next.jobId);
}

function renderGlossaryReview() {
  lockTabs(true);
  show('s-glossary-review', true);
  show('glossary-edit-progress', false);
  show('glossary-edit-body', true);
  show('glossary-edit-actions', true);
  const origin = page.glossaryReviewFrom;
  const startShown = origin !== 'library';
  const startButton = byId('glossary-edit-translate-btn');
  if (startButton) {
    startButton.hidden = !startShown;
    setI18nText(startButton, origin === 'preview' ? 'glossaryEdit.startPreviewBtn' : 'glossaryEdit.startTranslationBtn');
  }
  show('glossary-edit-compare-btn', page.glossaryReviewHasTranslation === true);
  const saveButton = byId('glossary-edit-start-btn');
  if (saveButton) {
    setI18nText(saveButton, 'glossaryEdit.saveAndLibraryBtn');
    saveButton.classList.toggle('btn-primary', !startShown);
    saveButton.classList.toggle('btn-secondary', startShown);
  }
}

function renderRunning(next) {
  page.focusedRun = { jobId: next.jobId, name: next.name, kind: runViewTab() };
  page.shownRunJobId = next.jobId;
  if (next.jobId) page.focusedJobId = next.jobId;
  show('s-progress', runInView());
  hooks.renderRunStrip();
  hooks.updateRunPolling();
  renderRunningHeader(next);
}

function renderTerminal(next) {
  stopRunDisplays();
  stopJobWatchdog();
  show('s-result', true);
  renderResult(next);
  hooks.renderFinalizedBatchBanners();
}

function renderPreviewRunning(next) {
  lockTabs(true);
  show('s-progress', true);
  const name = page.previewBookName ?? bookTitleOfFile(page.pickedBook?.name);
  const filename = byId('progress-filename');
  if (filename) {
    filename.textContent = name;
    filename.title = name;
  }
  setProgressFill(null);
  const counter = byId('progress-counter');
  if (counter) counter.textContent = '';
  const phase = byId('progress-phase');
  if (phase) phase.textContent = phaseText(next.phaseLabel, next.phase);
  setPhaseBlurb(next.phase);
  const cancel = byId('cancel-btn');
  if (cancel) {
    const cancelling = next.kind === 'preview-cancelling';
    cancel.disabled = cancelling;
    cancel.textContent = uiText(cancelling ? 'job.cancelling' : 'job.cancel');
  }
}

function renderPreviewResult() {
  show('s-preview-result', true);
  const polish = page.previewKind === 'polish';
  show('preview-polish-full-btn', polish);
  for (const id of ['preview-try-model-btn', 'preview-download-btn', 'preview-translate-full-btn']) show(id, !polish);
}

function renderPreviewError(tone, key, error) {
  stopJobWatchdog();
  show('s-preview-error', true);
  const message = byId('preview-error-msg');
  if (message) {
    message.className = `result-msg ${tone}`;
    message.textContent = uiText(key);
  }
  const hint = byId('preview-error-hint');
  const hintText = error == null ? '' : classifyProviderError(error);
  if (hint) {
    hint.textContent = hintText;
    hint.hidden = hintText === '';
  }
  const detail = byId('preview-error-detail');
  if (detail) {
    detail.open = false;
    detail.hidden = error == null;
  }
  const detailText = byId('preview-error-text');
  if (detailText) detailText.textContent = error ?? '';
  show('preview-error-back-btn', true);
}

const byKind = {
  idle: renderIdle,
  'file-picked': renderFilePicked,
  'glossary-generating': renderGlossaryGenerating,
  'glossary-review': renderGlossaryReview,
  translating: renderRunning,
  cancelling: renderRunning,
  completed: renderTerminal,
  failed: renderTerminal,
  cancelled: renderTerminal,
  interrupted: renderTerminal,
  'preview-config': () => {
    show('s-preview-config', true);
    app.refreshPreviewConfig();
  },
  'preview-running': renderPreviewRunning,
  'preview-cancelling': renderPreviewRunning,
  'preview-result': renderPreviewResult,
  'preview-failed': (next) => renderPreviewError('danger', 'preview.failed', next.error ?? ''),
  'preview-cancelled': () => renderPreviewError('neutral', 'preview.cancelled', null),
};

// Leaves the shown run without drawing anything: the view shown next draws itself.
export function forgetShownRun() {
  page.translateViewState = { kind: 'idle' };
  page.runViewKind = 'translate';
  page.focusedJobId = null;
}

export function setTranslateViewState(next) {
  const stored = page.translateViewState;
  const firstGlossaryEntry = next.kind === 'glossary-generating' && stored.kind !== 'glossary-generating';
  if (next.kind !== 'glossary-generating') {
    hooks.stopGlossaryChainPoll();
    hooks.hideGlossaryChainPanel();
  }
  if (!runningKinds.has(next.kind) && runningKinds.has(stored.kind)) hooks.closeLiveDialog();

  page.translateViewState = next;

  for (const id of setupScreens) show(id, false);
  app.updateViewModeButton();
  for (const id of setupButtons) enable(id, false);
  for (const id of runButtons) show(id, false);
  lockTabs(false);

  if (!runningKinds.has(next.kind)) {
    page.focusedRun = null;
    hooks.renderRunStrip();
    hooks.updateRunPolling();
  }
  for (const id of previewScreens) show(id, false);

  byKind[next.kind]?.(next, firstGlossaryEntry);
}

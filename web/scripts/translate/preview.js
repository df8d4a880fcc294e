// The preview on the page: one representative chapter translated with the chosen setup,
// shown beside its source with what the whole book would cost, and the ways on from
// there (discard, another model, a copy of the sample, the full book).
import { Channel, invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { bookTitleOfFile, formatMoney, providerDisplayName } from '../shell/format.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { chapterHtmlToSafeHtml } from '../shell/sanitize.js';
import { page } from '../shell/state.js';
import { currentTranslateModel } from './models.js';
import { glossaryExtractionModel, glossaryStartPhaseLabel, voiceStyleModel } from './glossary_options.js';
import { generationLaunchArgs } from './generation_rules.js';
import { missingKeyProvider } from './provider_status.js';
import { collectFieldsValue, DEEP_TERMS_ALWAYS_ON, setReusedBook } from './setup_form.js';
import { startBlocker } from './start_gate.js';

// Batch runs cost half; the once-per-book part is not halved.
export const previewBatchFactor = 0.5;
// The engine's own translation temperature: a preview at it sends none.
const defaultTranslateTemperature = 0.3;
const rtlNames = ['arabic', 'hebrew', 'persian', 'urdu'];
const rtlCodes = ['ar', 'he', 'iw', 'fa', 'ur'];

const setView = (state) => app.setTranslateViewState(state);
const viewKind = () => page.translateViewState?.kind;

export function textDirection(language) {
  const text = String(language ?? '').trim().toLowerCase();
  if (rtlNames.some((name) => text.startsWith(name))) return 'rtl';
  return rtlCodes.includes(text.split(/[-_]/)[0]) ? 'rtl' : 'auto';
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const grouped = (n) => Number(n).toLocaleString(document.documentElement.lang || undefined);

// ---- Options ----

const previewModel = () => byId('preview-translate-model').value || currentTranslateModel();

export function previewBlocker() {
  const chosen = byId('preview-translate-model').value;
  if (chosen) {
    const provider = missingKeyProvider([chosen]);
    if (provider === 'custom') return uiText('start.blocker.customNotConfigured');
    if (provider) return uiText('previewOpts.blocker.addApiKey', { provider: providerDisplayName(provider) });
    if (byId('source-language-select')?.value === byId('target-language-select')?.value)
      return uiText('previewOpts.blocker.sameLanguage');
  } else {
    // Worked out now: the gate's remembered text stops changing once the options show.
    const blocker = startBlocker();
    if (blocker) return blocker;
  }
  const secondary = [];
  if (byId('preview-glossary-toggle').checked) secondary.push(byId('preview-glossary-model').value);
  if (byId('preview-voice-toggle').checked) secondary.push(byId('preview-voice-model').value);
  if (byId('preview-polish-toggle').checked) secondary.push(byId('preview-polish-model').value);
  const provider = missingKeyProvider(secondary.filter((m) => m));
  if (provider === 'custom') return uiText('start.blocker.customNotConfigured');
  return provider ? uiText('previewOpts.blocker.missingSecondaryKey', { provider: providerDisplayName(provider) }) : null;
}

export function renderPreviewStartHint() {
  if (!byId('run-preview-btn')) return;
  const blocker = previewBlocker();
  const run = byId('run-preview-btn');
  const hint = byId('preview-start-hint');
  run.disabled = blocker !== null;
  run.title = blocker ?? '';
  if (blocker) {
    hint.className = 'start-hint start-hint-warn';
    hint.textContent = `⚠ ${blocker}`;
    hint.hidden = false;
    return;
  }
  const badge = byId('preview-cost');
  hint.className = 'start-hint';
  hint.hidden = !(badge && !badge.hidden && badge.textContent);
  hint.textContent = hint.hidden ? '' : uiText('previewOpts.cost', { amount: badge.textContent });
}

function fillModelSelects() {
  const main = byId('model-select');
  for (const id of ['preview-translate-model', 'preview-glossary-model', 'preview-voice-model', 'preview-polish-model']) {
    const select = byId(id);
    if (!select || select.options.length > 1 || !main) continue;
    for (const option of main.options) select.append(new Option(option.textContent, option.value));
  }
}

const ticked = (id) => Boolean(byId(id)?.checked);
const seriesSeed = () => app.selectedSeriesSeed() ?? null;
const voiceInherited = () => app.seriesSeedCarriesVoice() === true;

export function previewBuildsGlossary() {
  return ticked('preview-glossary-toggle') || Boolean(seriesSeed()) || ticked('preview-voice-toggle');
}

export function syncPreviewVoiceLock() {
  const locked = voiceInherited();
  byId('preview-voice-card').classList.toggle('is-locked', locked);
  byId('preview-voice-toggle').disabled = locked;
  byId('preview-voice-inherited-note').hidden = !locked;
  byId('preview-voice-sub').hidden = locked || !ticked('preview-voice-toggle');
}

export function syncPreviewReviewToggle() {
  const review = byId('preview-review-glossary-toggle');
  review.disabled = !previewBuildsGlossary();
  if (review.disabled) review.checked = false;
  syncPreviewVoiceLock();
  renderPreviewStartHint();
}

// For a book already in the library: what its glossary holds, so that the user knows
// what the preview will start from.
export async function showExistingGlossaryNote() {
  const note = byId('preview-glossary-existing');
  note.hidden = true;
  note.textContent = '';
  const epubId = page.pickedBook && !page.pickedBook.path ? page.reusedEpubId : null;
  if (!epubId) return;
  try {
    const text = await invoke('get_glossary', { epubId });
    const glossary = typeof text === 'string' ? JSON.parse(text) : text;
    const names = Array.isArray(glossary?.names) ? glossary.names.length : 0;
    const terms = Array.isArray(glossary?.terms) ? glossary.terms.length : 0;
    const voice = glossary?.voice_profile != null && typeof glossary.voice_profile === 'object';
    if (!names && !terms && !voice) return;
    note.textContent = uiText('previewOpts.existingGlossary', { names, terms }) + (voice ? ` ${uiText('previewOpts.existingVoice')}` : '');
    note.hidden = false;
  } catch {
    // No glossary to speak of.
  }
}

function refreshPreviewConfig() {
  fillModelSelects();
  for (const [toggle, row] of [['preview-glossary-toggle', 'preview-glossary-sub'], ['preview-polish-toggle', 'preview-polish-sub']])
    byId(row).hidden = !byId(toggle).checked;
  app.refreshGlossaryInheritLabel();
  syncPreviewReviewToggle();
}

function openPreviewConfig() {
  setView({ kind: 'preview-config' });
  showExistingGlossaryNote();
}

// ---- The run ----

function previewRequest(reuseEpubId) {
  const glossary = byId('preview-glossary-toggle').checked;
  const voice = byId('preview-voice-toggle').checked;
  const polish = byId('preview-polish-toggle').checked;
  const model = previewModel();
  const instructions = byId('translate-custom-instructions')?.value.trim() ?? '';
  const generation = generationLaunchArgs(model, 'realtime');
  return {
    epubPath: reuseEpubId ? null : page.pickedBook.path,
    epubId: reuseEpubId ?? null,
    targetLanguage: byId('target-language-select').value,
    model,
    enableGlossary: glossary,
    enableVoiceAnalysis: voice,
    enablePolish: polish,
    glossaryFastModel: glossary ? glossaryExtractionModel(byId('preview-glossary-model').value, model) : null,
    glossaryStyleModel: voice ? voiceStyleModel(byId('preview-voice-model').value, model) : null,
    namePolicy: document.querySelector('input[name="name-policy"]:checked')?.value || null,
    deepTerms: DEEP_TERMS_ALWAYS_ON,
    seriesSeedEpubId: seriesSeed()?.epub_id ?? null,
    polishModel: polish ? byId('preview-polish-model').value || null : null,
    translateTemperature: generation.translateTemperature === defaultTranslateTemperature ? null : generation.translateTemperature,
    deepseekThinking: generation.deepseekThinking,
    openaiReasoning: generation.openaiReasoning,
    anthropicThinking: generation.anthropicThinking,
    geminiThinking: generation.geminiThinking,
    translateCustomInstructions: instructions === '' ? null : instructions,
    resplitBoundaries: reuseEpubId ? null : (app.resplitBoundariesFor(page.pickedBook.path) ?? null),
    collectFields: reuseEpubId ? null : collectFieldsValue(),
  };
}

// Run preview with the review switch on: the glossary is built first, with the
// preview's own models and switches, and the review that follows starts the preview.
export async function startPreviewGlossaryFirst() {
  const book = page.pickedBook;
  if (!book?.path) return;
  page.previewKind = 'translate';
  page.previewBookName = bookTitleOfFile(book.name);
  await app.startGlossaryBeforePreview({
    book,
    model: previewModel(),
    glossary: ticked('preview-glossary-toggle'),
    voice: ticked('preview-voice-toggle') && !voiceInherited(),
    fastModel: byId('preview-glossary-model').value,
    styleModel: byId('preview-voice-model').value,
  });
}

function runPreview() {
  if (!page.pickedBook) return;
  if (previewBuildsGlossary() && ticked('preview-review-glossary-toggle') && page.pickedBook.path) return startPreviewGlossaryFirst();
  return startPreviewRun(page.pickedBook.path ? {} : { reuseEpubId: page.reusedEpubId });
}

// The cover the assessment read from the book, else the placeholder until the engine
// names the book and its own cover can be loaded.
function showPreviewCover() {
  const image = byId('job-cover-img');
  const placeholder = byId('job-cover-placeholder');
  const cover = page.assessmentReport?.cover_data_url;
  if (image) {
    if (cover) image.src = cover;
    else image.removeAttribute('src');
    image.hidden = !cover;
  }
  if (placeholder) placeholder.hidden = Boolean(cover);
  page.previewCoverLoaded = Boolean(cover);
}

export async function startPreviewRun(options = {}) {
  if (!page.pickedBook) return;
  const reuseEpubId = options.reuseEpubId ?? (page.pickedBook.path ? null : page.reusedEpubId);
  if (!page.pickedBook.path && !reuseEpubId) return;
  page.previewKind = 'translate';
  page.previewBookName = bookTitleOfFile(page.pickedBook.name);
  app.setGlossaryReviewOrigin('translate');
  app.expectPreviewRun();
  page.previewCoverLoaded = false;
  page.previewCoverTries = 0;
  byId('s-progress')?.classList.remove('is-journey');
  const journey = byId('job-journey');
  if (journey) journey.hidden = true;
  // A glossary built and reviewed before is not built again.
  const prebuilt = options.glossaryPrebuilt === true;
  app.setupPreviewGrid({
    glossary: ticked('preview-glossary-toggle') && !prebuilt,
    voice: ticked('preview-voice-toggle') && !voiceInherited() && !prebuilt,
    polish: ticked('preview-polish-toggle'),
  });
  for (const [id, shown] of [['chapter-grid', true], ['batch-status-meta', false], ['batch-progress-box', false]]) {
    const element = byId(id);
    if (element) element.hidden = !shown;
  }
  app.drawConfigChips({
    jobKind: 'translate',
    model: previewModel(),
    target: byId('target-language-select').value,
    glossaryMode: ticked('preview-glossary-toggle') ? 'auto' : 'off',
    deepAnalysis: ticked('preview-voice-toggle') && !voiceInherited(),
    polishMode: ticked('preview-polish-toggle') ? 'on' : 'off',
    bilingual: false,
    batch: false,
  });
  showPreviewCover();
  const request = previewRequest(reuseEpubId);
  let jobId;
  try {
    jobId = await invoke('start_preview_chapter', request);
  } catch (error) {
    setView({ kind: 'preview-failed', error: errorText(error) });
    return;
  }
  setView({ kind: 'preview-running', jobId, phase: null, phaseLabel: uiText('job.startingPhase') });
  app.followJob(jobId);
  await subscribePreviewProgress(jobId);
  app.startJobWatchdog(jobId);
}

export async function subscribePreviewProgress(jobId) {
  const channel = new Channel(handlePreviewProgressEvent);
  app.attachProgressChannel(channel);
  try {
    await invoke('subscribe_progress', { jobId, channel });
  } catch (error) {
    if (['preview-running', 'preview-cancelling'].includes(viewKind())) setView({ kind: 'preview-failed', error: errorText(error) });
  }
}

export function handlePreviewProgressEvent(message) {
  if (message?.epub_id) {
    if (!page.previewCoverLoaded && (page.previewCoverTries ?? 0) < 8) {
      page.previewCoverTries = (page.previewCoverTries ?? 0) + 1;
      Promise.resolve(app.loadJobCover(message.epub_id)).then((ok) => {
        if (ok) page.previewCoverLoaded = true;
      });
    }
    app.setRunBook(message.epub_id);
  }
  const discard = () => {
    if (page.previewKind !== 'polish' && page.currentEpubId) invoke('discard_preview', { epubId: page.currentEpubId }).catch(() => {});
  };
  switch (message?.status) {
    case 'complete':
      app.stopJobWatchdog();
      setView({ kind: 'preview-result', epubId: page.currentEpubId ?? '', outputPath: message.output_path ?? null });
      if (page.previewKind === 'polish') loadPolishPreviewContent(page.currentEpubId);
      else loadPreviewContent(page.currentEpubId);
      return;
    case 'failed':
      discard();
      setView({ kind: 'preview-failed', error: message.error || uiText('common.unknownError') });
      return;
    case 'cancelled':
    case 'interrupted':
      discard();
      setView({ kind: 'preview-cancelled' });
      return;
    default: {
      const state = page.translateViewState;
      if (state.kind === 'preview-running' || state.kind === 'preview-cancelling')
        setView({ ...state, phase: message?.phase ?? state.phase, phaseLabel: message?.phase_label ?? state.phaseLabel });
    }
  }
}

// One chapter of a translated book polished with the polish view's choices; the engine
// picks the chapter. Nothing of the book is discarded when it fails or is cancelled.
export async function startPolishPreviewRun({ epubId, title, request }) {
  page.previewKind = 'polish';
  page.previewBookName = title;
  polishPreviewTarget = request.targetLanguage;
  app.setRunBook(epubId);
  app.expectPreviewRun();
  app.hostRunIn('polish');
  byId('s-progress')?.classList.remove('is-journey');
  const journey = byId('job-journey');
  if (journey) journey.hidden = true;
  app.setupPreviewGrid({ polishOnly: true });
  for (const [id, shown] of [['chapter-grid', true], ['batch-status-meta', false], ['batch-progress-box', false]]) {
    const element = byId(id);
    if (element) element.hidden = !shown;
  }
  app.drawConfigChips({
    jobKind: 'polish', model: request.model, target: request.targetLanguage, glossaryMode: 'off', deepAnalysis: false, polishMode: 'auto', bilingual: false, batch: false,
  });
  page.previewCoverLoaded = false;
  page.previewCoverTries = 0;
  let jobId;
  try {
    jobId = await invoke('start_polish_preview', request);
  } catch (error) {
    setView({ kind: 'preview-failed', error: errorText(error) });
    return;
  }
  setView({ kind: 'preview-running', jobId, phase: null, phaseLabel: uiText('job.startingPhase') });
  app.followJob(jobId);
  await subscribePreviewProgress(jobId);
  app.startJobWatchdog(jobId);
}

// ---- The result ----

// The polish preview's language, for the direction of both columns.
let polishPreviewTarget = null;

export async function loadPolishPreviewContent(epubId = page.currentEpubId) {
  if (!epubId) return;
  let content;
  try {
    content = await invoke('get_polish_preview_content', { epubId });
  } catch (error) {
    setView({ kind: 'preview-failed', error: errorText(error) });
    return;
  }
  byId('preview-result-chapter').textContent = content.chapter_name ?? '';
  byId('preview-result-words').textContent = content.word_count == null ? '' : uiText('preview.wordCount', { count: grouped(content.word_count) });
  await renderPreviewColumns(content.translated_html, content.polished_html, 'polish');
  renderPreviewCostPanel(content, 'polish');
}

export async function loadPreviewContent(epubId = page.currentEpubId) {
  if (!epubId) return;
  let content;
  try {
    content = await invoke('get_preview_content', { epubId });
  } catch (error) {
    setView({ kind: 'preview-failed', error: errorText(error) });
    return;
  }
  byId('preview-result-chapter').textContent = content.chapter_name ?? '';
  byId('preview-result-words').textContent = content.word_count == null ? '' : uiText('preview.wordCount', { count: grouped(content.word_count) });
  await renderPreviewColumns(content.original_html, content.translated_html, 'translate');
  renderPreviewCostPanel(content, 'translate');
}

let echoing = false;

function syncScroll(from, to) {
  from.addEventListener('scroll', () => {
    if (echoing) return;
    echoing = true;
    const share = from.scrollTop / Math.max(1, from.scrollHeight - from.clientHeight);
    to.scrollTop = share * Math.max(0, to.scrollHeight - to.clientHeight);
    requestAnimationFrame(() => requestAnimationFrame(() => (echoing = false)));
  });
}

export async function renderPreviewColumns(left, right, mode) {
  const [leftSafe, rightSafe] = await Promise.all([chapterHtmlToSafeHtml(left), chapterHtmlToSafeHtml(right)]);
  const columns = byId('preview-columns');
  columns.replaceChildren();
  columns.classList.toggle('polish-mode', mode === 'polish');
  const target = mode === 'polish' && polishPreviewTarget ? polishPreviewTarget : byId('target-language-select')?.value;
  const rightDir = textDirection(target);
  const leftDir = mode === 'polish' ? rightDir : textDirection(byId('source-language-select')?.value);
  const heads = mode === 'polish' ? ['compare.side.translation', 'compare.side.polished'] : ['compare.side.original', 'compare.side.translation'];
  const make = (safeHtml, side, dir, head) => {
    const col = element('div', `preview-col preview-col-${side}`);
    col.dir = dir;
    const body = element('div', 'preview-col-body');
    body.innerHTML = safeHtml;
    col.append(element('div', 'preview-col-head', uiText(head)), body);
    return col;
  };
  const a = make(leftSafe, 'original', leftDir, heads[0]);
  const b = make(rightSafe, 'translated', rightDir, heads[1]);
  columns.append(a, b);
  syncScroll(a, b);
  syncScroll(b, a);
}

const present = (v) => typeof v === 'number' && Number.isFinite(v);

export function renderPreviewCostPanel(content, mode) {
  const panel = byId('preview-cost-panel');
  const n = content?.preview_chapter_tokens;
  const o = content?.total_book_tokens;
  const r = content?.cost_usd;
  const c = content?.translation_cost_usd;
  const d = content?.one_time_cost_usd;
  if (!present(n) || !present(o) || !present(r) || n === 0 || o === 0 || r === 0) {
    panel.hidden = true;
    panel.replaceChildren();
    return;
  }
  const u = o / n;
  const split = present(c) && present(d);
  const realtime = split ? c * u + d : r * u;
  const batch = split ? c * u * previewBatchFactor + d : realtime * previewBatchFactor;
  const row = (label, value, valueClass = 'preview-cost-value') => {
    const line = element('div', 'preview-cost-row');
    line.append(element('span', 'preview-cost-label', label), element('span', valueClass, value));
    return line;
  };
  const details = element('details', 'preview-cost-details');
  details.append(element('summary', '', uiText('preview.cost.howCalculated')));
  if (split) {
    details.append(row(uiText('preview.cost.translationTimes', { ratio: u.toFixed(1) }), (c * u).toFixed(3)));
    if (d > 0) details.append(row(uiText('preview.cost.glossaryVoiceOnce'), d.toFixed(3)));
  } else {
    details.append(row(uiText('preview.cost.thisPreviewCost'), r.toFixed(3)), row(uiText('preview.cost.scaleFactor'), `${u.toFixed(1)}×`));
  }
  if (present(content.total_book_words)) details.append(row(uiText('preview.cost.totalBookWords'), grouped(content.total_book_words)));
  const toggles = Array.isArray(content.preview_toggles) ? content.preview_toggles : [];
  let note;
  if (mode === 'polish') note = uiText('preview.toggleLabel.polishPass');
  else if (toggles.length > 0) note = uiText('preview.toggleLabel.withToggles', { toggles: toggles.join(', ') });
  else note = uiText('preview.toggleLabel.translationOnly');
  panel.replaceChildren(
    element('h3', 'preview-cost-heading', uiText('preview.cost.fullBookEstimate')),
    // Written as every other amount of the page (small ones with four places); the heading names the currency.
    row(uiText('preview.cost.realtime'), formatMoney(realtime).replace('$', ''), 'preview-cost-main'),
    row(uiText('preview.cost.batchOff'), formatMoney(batch).replace('$', '')),
    details,
    element('p', 'preview-cost-note', note),
  );
  const reason = content.selection_reason;
  if (typeof reason === 'string' && reason !== '') {
    const text =
      reason === 'first_chapter_meeting_threshold'
        ? uiText('preview.reason.firstSubstantialChapter')
        : reason === 'longest_available_no_chapter_met_threshold'
          ? uiText('preview.reason.longestChapterNoThreshold')
          : reason.replaceAll('_', ' ').replace(/^./, (ch) => ch.toUpperCase());
    panel.append(element('p', 'preview-cost-note', text));
  }
  panel.hidden = false;
}

// ---- Actions ----

function afterDiscard() {
  if (page.pickedBook) setView({ kind: 'file-picked', path: page.pickedBook.path, name: page.pickedBook.name });
  else setView({ kind: 'idle' });
}

async function discardPreview() {
  const state = page.translateViewState;
  if (state.kind !== 'preview-result' || !state.epubId) return;
  if (page.previewKind === 'polish') return app.openPolishOptions();
  await invoke('discard_preview', { epubId: state.epubId }).catch(() => {});
  afterDiscard();
}

async function tryAnotherModel() {
  const state = page.translateViewState;
  if (state.kind !== 'preview-result' || !state.epubId) return;
  await invoke('discard_preview', { epubId: state.epubId }).catch(() => {});
  openPreviewConfig();
}

// A saved copy is news, a failed one a warning: each looks and is announced as such.
function showDownloadLine(line, text, failed) {
  line.textContent = text;
  line.classList.toggle('result-warning', failed);
  line.classList.toggle('result-outcome', !failed);
  line.setAttribute('role', failed ? 'alert' : 'status');
  line.hidden = false;
}

export async function downloadPreview() {
  const state = page.translateViewState;
  const line = byId('preview-download-msg');
  line.hidden = true;
  if (state.kind !== 'preview-result' || !state.outputPath) return;
  try {
    // Said where the user looks: the dialog closes without a trace otherwise.
    if ((await invoke('save_preview_copy', { src: state.outputPath })) === true) {
      showDownloadLine(line, uiText('preview.downloadSaved'), false);
    }
  } catch (error) {
    console.error('Download preview EPUB failed:', error);
    // Said where the user looks, not only in the console.
    showDownloadLine(line, uiText('preview.downloadFailed', { error: errorText(error) }), true);
  }
}

async function translateFullBook() {
  const state = page.translateViewState;
  if (state.epubId) {
    setReusedBook(state.epubId);
    try {
      const details = await invoke('get_book_details', { epubId: state.epubId });
      const glossary = details?.glossary;
      if (glossary) {
        if (glossary.extraction_model && byId('glossary-toggle')) byId('glossary-toggle').checked = true;
        if (glossary.voice_style && byId('deep-analysis-toggle')) byId('deep-analysis-toggle').checked = true;
      }
    } catch (error) {
      debugLog(`[reuse] get_book_details failed (${errorText(error)}) — using current config`);
    }
  }
  const reused = page.reusedEpubId;
  if (page.pickedBook) setView({ kind: 'file-picked', path: page.pickedBook.path, name: page.pickedBook.name });
  else setView({ kind: 'file-picked', path: '', name: 'book' });
  setReusedBook(reused);
}

function wirePreview() {
  if (!byId('s-preview-config')) return;
  byId('preview-btn')?.addEventListener('click', () => {
    if (!page.previewAllowed) return;
    openPreviewConfig();
  });
  byId('preview-back-btn').addEventListener('click', afterDiscard);
  for (const id of ['preview-translate-model', 'preview-glossary-toggle', 'preview-voice-toggle', 'preview-polish-toggle', 'preview-glossary-model', 'preview-voice-model', 'preview-polish-model'])
    byId(id).addEventListener('change', refreshPreviewConfig);
  byId('run-preview-btn').addEventListener('click', runPreview);
  byId('preview-discard-btn').addEventListener('click', discardPreview);
  byId('preview-try-model-btn').addEventListener('click', tryAnotherModel);
  byId('preview-download-btn').addEventListener('click', downloadPreview);
  byId('preview-translate-full-btn').addEventListener('click', translateFullBook);
  byId('preview-polish-full-btn')?.addEventListener('click', () => app.startPolish());
  byId('preview-error-back-btn').addEventListener('click', () => (page.previewKind === 'polish' ? app.openPolishOptions() : openPreviewConfig()));
}

wirePreview();
export const provided = { refreshPreviewConfig, renderPreviewStartHint, loadPreviewContent, startPreviewRun, startPolishPreviewRun, loadPolishPreviewContent };

window.__TARNO_PREVIEW__ = Object.freeze({
  renderPreviewCostPanel,
  renderPreviewColumns,
  loadPreviewContent,
  downloadPreview,
  startPreviewRun,
  previewBlocker,
  previewBuildsGlossary,
  showExistingGlossaryNote,
  startPreviewGlossaryFirst,
  textDirection,
});

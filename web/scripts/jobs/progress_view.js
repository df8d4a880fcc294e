// The progress screen: the reset that opens a run's display, the header and footer of
// the running kinds, the configuration chips, the phase blurb, the job log and the
// cover. The grid, batch box, statistics and live views are drawn by their own
// features through the run hooks.
import { forwardArrow } from '../shell/format.js';
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { phaseText } from './engine_messages.js';
import { runDisplay } from './run_display.js';
import * as hooks from './run_hooks.js';

const shortNames = {
  'claude-haiku-4-5-20251001': 'Claude Haiku 4.5',
  'claude-sonnet-4-6': 'Claude Sonnet 4.6',
  'claude-sonnet-5': 'Claude Sonnet 5',
  'claude-haiku-5-5': 'Claude Haiku 5.5',
  'claude-sonnet-5-5': 'Claude Sonnet 5.5',
  'claude-opus-4-8': 'Claude Opus 4.8',
  'claude-opus-5': 'Claude Opus 5',
  'gpt-4.1-mini': 'GPT-4.1 Mini',
  'gpt-4.1': 'GPT-4.1',
  o3: 'o3',
  'gemini/gemini-3.1-flash-lite': 'Gemini 3.1 Flash-Lite',
  'gemini/gemini-3.5-flash-lite': 'Gemini 3.5 Flash-Lite',
  'gemini/gemini-3.6-flash': 'Gemini 3.6 Flash',
  'gemini/gemini-3.8-flash': 'Gemini 3.8 Flash',
  'gemini/gemini-4-argon': 'Gemini 4 Argon',
  'gemini/gemini-3.1-pro-preview': 'Gemini 3.1 Pro',
  'gemini/gemini-2.5-flash': 'Gemini 2.5 Flash',
  'gemini/gemini-2.5-pro': 'Gemini 2.5 Pro',
  'mistral/mistral-large-latest': 'Mistral Large 3',
  'mistral/mistral-medium-latest': 'Mistral Medium 3.5',
  'gpt-5.4': 'GPT-5.4',
  'gpt-5.4-mini': 'GPT-5.4 Mini',
  'gpt-5.4-nano': 'GPT-5.4 Nano',
  'gpt-5.5': 'GPT-5.5',
  'gpt-5.6-luna': 'GPT-5.6 Luna',
  'gpt-5.6-terra': 'GPT-5.6 Terra',
  'gpt-5.6-sol': 'GPT-5.6 Sol',
  'gpt-6-luna': 'GPT-6 Luna',
  'gpt-6-sol': 'GPT-6 Sol',
  'deepseek/deepseek-v4-flash': 'DeepSeek V4.1 Flash',
  'deepseek/deepseek-v4-pro': 'DeepSeek V4 Pro',
  'mistral/mistral-small-latest': 'Mistral Small',
  'mistral/open-mistral-nemo': 'Mistral Nemo',
};

export function modelShortName(model) {
  if (Object.hasOwn(shortNames, model)) return shortNames[model];
  const last = model.slice(model.lastIndexOf('/') + 1);
  return last === '' ? model : last;
}

const blurbKeys = {
  starting: 'grid.blurb.preparing',
  reading_epub: 'grid.blurb.preparing',
  glossary_fast: 'grid.blurb.glossaryFast',
  ranking_glossary: 'grid.blurb.glossaryFast',
  generating_glossary: 'grid.blurb.glossaryFast',
  glossary_series: 'grid.blurb.glossarySeries',
  glossary_style: 'grid.blurb.glossaryStyle',
  reviewing: 'grid.blurb.reviewing',
  polishing: 'grid.blurb.polishing',
};

// Phases of a cancelled batch in which the chapters that came back are still being saved.
const finalizingPhases = new Set(['reinserting', 'recovery', 'fetching_results', 'batch_completed']);
const polishBatchReviewPhases = new Set(['batch_submitted', 'batch_polling', 'rebuilding_epub']);

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

function text(id, value) {
  const element = byId(id);
  if (element) element.textContent = value;
}

export function runViewTab() {
  return page.runViewKind === 'polish' ? 'polish' : 'translate';
}

export function setPhaseBlurb(phase) {
  const blurb = byId('progress-phase-blurb');
  if (!blurb) return;
  const key = page.runIsBatch || hooks.chapterTilesShown() ? null : phase ? blurbKeys[phase] : 'grid.blurb.preparing';
  if (!key) {
    blurb.removeAttribute('data-i18n');
    blurb.textContent = '';
    blurb.hidden = true;
    return;
  }
  setI18nText(blurb, key);
  blurb.hidden = false;
}

// A known amount shows as a width; an unknown one sweeps.
export function setProgressFill(percent) {
  const fill = byId('progress-fill');
  if (!fill) return;
  fill.classList.toggle('indeterminate', percent === null);
  fill.style.width = percent === null ? '' : `${percent}%`;
}

// ---- Job log: kept for diagnostics, never shown. ----

export function appendJobLog(line) {
  const log = byId('activity-log');
  if (!log) return;
  const entry = document.createElement('div');
  entry.className = 'log-entry';
  const time = document.createElement('span');
  time.className = 'log-entry-time';
  time.textContent = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  const body = document.createElement('span');
  body.className = 'log-entry-text';
  body.textContent = line;
  entry.append(time, body);
  log.append(entry);
  log.scrollTop = log.scrollHeight;
}

export function clearJobLog() {
  byId('activity-log')?.replaceChildren();
  runDisplay.lastLoggedPhase = null;
}

// True when a cover was shown.
export async function loadJobCover(epubId, imageId = 'job-cover-img', placeholderId = 'job-cover-placeholder') {
  const image = byId(imageId);
  if (!image) return false;
  let cover;
  try {
    cover = await invoke('get_book_cover', { epubId });
  } catch {
    return false;
  }
  if (typeof cover !== 'string' || cover === '') return false;
  image.src = cover;
  image.hidden = false;
  show(placeholderId, false);
  return true;
}

// ---- Configuration chips: text, never markup. ----

function chipTexts(options) {
  const chips = [];
  const polishRun = options.jobKind === 'polish';
  if (options.model) chips.push(modelShortName(options.model));
  if (options.target) chips.push(`${forwardArrow()} ${options.target}`);
  if (options.glossaryMode && options.glossaryMode !== 'off') chips.push(uiText('chip.glossary'));
  if (options.deepAnalysis) chips.push(uiText('chip.voiceStyle'));
  if (polishRun) {
    if (options.intensity) chips.push(uiText(`chip.intensity.${options.intensity}`, { defaultValue: options.intensity }));
    if (options.reviewerOn) chips.push(uiText('chip.translationNotes'));
  }
  if (options.polishMode && options.polishMode !== 'off' && !polishRun) chips.push(uiText('chip.polish'));
  if (options.bilingual) chips.push(uiText('chip.bilingual'));
  if (options.batch) chips.push(uiText('chip.batch'));
  return chips;
}

export function drawConfigChips(options) {
  const holder = byId('config-chips');
  if (!holder) return;
  holder.replaceChildren(
    ...chipTexts(options).map((chipText) => {
      const chip = document.createElement('span');
      chip.className = 'config-chip';
      chip.textContent = chipText;
      return chip;
    }),
  );
}

// Prepares the screen for a new, restored, focused or recovered run.
// A preview is a realtime translate run with screens of its own.
export function expectPreviewRun() {
  page.runIsBatch = false;
  page.runJobKind = 'translate';
}

export function resetProgressView(options = {}) {
  const batch = options.batch === true;
  runDisplay.coverLoaded = false;
  runDisplay.coverAttempts = 0;
  runDisplay.askedConcurrency = null;
  runDisplay.askedModel = null;
  runDisplay.targetLanguage = options.target ?? '';
  runDisplay.startedAt = Date.now();
  hooks.startLastRequestPoll(options.model ?? null, runDisplay.startedAt);

  page.runIsBatch = batch;
  page.runHasChapterSids = false;
  page.runJobKind = options.jobKind === 'polish' ? 'polish' : 'translate';

  hooks.setupRunGrid({ ...options, mode: batch ? 'batch' : 'realtime' });

  const screen = byId('s-progress');
  screen?.classList.toggle('is-journey', batch);
  screen?.classList.toggle('is-runlive', !batch);
  hooks.enableRunStats(true);
  show('job-journey', batch);
  show('chapter-grid', !batch);

  drawConfigChips(options);

  for (const id of ['progress-cost', 'progress-reviewer', 'progress-voice-degraded']) {
    text(id, '');
    show(id, false);
  }

  runDisplay.batchSentAt = null;
  runDisplay.prepHeadline = null;
  runDisplay.reviewerCounts = null;
  runDisplay.skippedChapterNames = [];
  hooks.hidePrepBox();
  hooks.stopRunStatsTick();
  runDisplay.firstMessageAt = null;
  runDisplay.chaptersDone = { done: 0, tot: 0, at: 0 };
  runDisplay.lastDoneCount = null;
  runDisplay.baselineDone = null;
  runDisplay.quoteUsd = null;
  runDisplay.spendText = '';
  runDisplay.overEstimate = false;
  runDisplay.reviewerText = '';
  runDisplay.failedCount = 0;
  runDisplay.rateLimit = null;
  runDisplay.rateLimitAt = null;
  show('job-ratelimit', false);
  hooks.clearLiveChapterList();
  // A report refused during an earlier run left its answer on the button; each run asks afresh.
  const report = byId('progress-report-btn');
  if (report) {
    setI18nText(report, 'progress.saveDiagnostics.btn');
    report.disabled = false;
  }

  const image = byId('job-cover-img');
  if (image) {
    image.hidden = true;
    image.removeAttribute('src');
  }
  show('job-cover-placeholder', true);
  const fill = byId('progress-fill');
  if (fill) {
    fill.style.width = '0%';
    fill.classList.add('indeterminate');
  }

  if (options.epubId) {
    runDisplay.coverLoaded = true;
    loadJobCover(options.epubId);
  }
}

// Header and footer of `translating` and `cancelling`.
export function renderRunningHeader(state) {
  const cancelling = state.kind === 'cancelling';
  const filename = byId('progress-filename');
  if (filename) {
    filename.textContent = state.name ?? '';
    filename.title = state.name ?? '';
  }

  const waitingOnProvider = page.runIsBatch && state.phase === 'batch_polling';
  const { current, total, done } = state;
  if (!waitingOnProvider && Number.isFinite(total) && total > 0 && Number.isFinite(current)) {
    const value = Number.isFinite(done) ? done : current;
    setProgressFill(Math.min(100, Math.round((value / total) * 100)));
    text('progress-counter', uiText('progress.sectionOf', { current, total }));
  } else {
    setProgressFill(null);
    text('progress-counter', '');
  }

  text('progress-phase', phaseText(state.phaseLabel, state.phase));
  setPhaseBlurb(state.phase);

  if (page.runIsBatch && cancelling && finalizingPhases.has(state.phase)) {
    text('chapter-current-label', uiText('job.cancellingFinalizing'));
  }

  const polishRun = page.runJobKind === 'polish';
  const reviewerPhase = page.runIsBatch ? polishBatchReviewPhases.has(state.phase) : state.phase === 'polishing';
  show('progress-critic-log-btn', polishRun && reviewerPhase && app.reviewerLogAvailable() === true);
  show('show-prompt-btn', true);
  show('exchange-log-btn', !page.runIsBatch);
  show('live-view-btn', !polishRun && page.runIsBatch && page.runHasChapterSids);
  show('progress-report-btn', true);
  hooks.updateStartAnotherButton();
  const cancel = byId('cancel-btn');
  if (cancel) {
    cancel.disabled = cancelling;
    cancel.textContent = uiText(cancelling ? 'job.cancelling' : 'job.cancel');
  }
}

// Ends the timers and hides the live parts of the screen.
export function stopRunDisplays() {
  hooks.stopBatchTick();
  hooks.restoreWindowTitle();
  hooks.hidePrepBox();
  hooks.forgetBatchProgress();
  hooks.stopRunStatsTick();
  show('batch-status-meta', false);
  show('batch-progress-box', false);
  show('rescue-progress-box', false);
  runDisplay.rescueActive = false;
  runDisplay.rateLimit = null;
  runDisplay.rateLimitAt = null;
  hooks.clearRateLimit();
  const readout = byId('job-ratelimit');
  if (readout) {
    readout.hidden = true;
    readout.classList.remove('is-tight', 'is-waiting');
  }
  runDisplay.batchStartedAt = null;
  runDisplay.batchProvider = null;
}

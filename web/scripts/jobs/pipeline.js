// The page side of the shown run's progress: one channel at a time, one handler for
// every message, a desktop notice for a run that ends while the window has no focus,
// and a 4 s watchdog that reads the job's row so that a lost message or a cancel the
// engine never confirms cannot leave the view stuck.
import { Channel, invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { emit } from '../shell/events.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { eventErrorText, eventPhaseLabel, phaseText } from './engine_messages.js';
import { classifyProviderError } from './error_classifier.js';
import { appendJobLog, loadJobCover } from './progress_view.js';
import { outcomeFromMessage, showVoiceProfile } from './result_view.js';
import { runDisplay } from './run_display.js';
import * as hooks from './run_hooks.js';

export const watchdogPeriodMs = 4000;
const realtimeCancelLimitMs = 60000;
const batchCancelLimitMs = 180000;
const maxCoverAttempts = 8;
const previewWatchdogError = 'Job failed (watchdog)';

const setView = (state) => app.setTranslateViewState(state);
const viewKind = () => page.translateViewState.kind;
const dash = (value) => (value === null || value === undefined ? '-' : value);

// ---- Channel ----

export function detachProgressChannel() {
  if (!page.progressChannel) return;
  page.progressChannel.onmessage = () => {};
  page.progressChannel = null;
}

// Rejects with the command's error text; the caller logs it and keeps the watchdog off.
// The one channel the page listens on; a new one replaces the last.
export function attachProgressChannel(channel) {
  detachProgressChannel();
  page.progressChannel = channel;
}

export async function subscribeJobProgress(jobId) {
  const channel = new Channel(handleProgressEvent);
  attachProgressChannel(channel);
  await invoke('subscribe_progress', { jobId, channel });
}

export function notifyIfUnfocused(title, body) {
  if (document.hasFocus()) return;
  invoke('notify_job_done', { title, body }).catch(() => {});
}

// ---- The handler ----

function handleGlossaryEvent(event, state) {
  switch (event.status) {
    case 'complete': {
      const book = event.epub_id ?? page.currentEpubId;
      if (book) app.openGlossaryEditor(book, state.path, state.name, event.cost_usd ?? null);
      else setView({ kind: 'failed', error: uiText('error.glossaryNoBookId') });
      return;
    }
    case 'failed': {
      const error = eventErrorText(event) ?? uiText('glossary.generationFailed');
      // A glossary built for a preview fails on the preview's screen, with its way back.
      const forPreview = page.glossaryReviewFrom === 'preview';
      app.setGlossaryReviewOrigin('translate');
      setView(forPreview ? { kind: 'preview-failed', error } : { kind: 'failed', error });
      return;
    }
    case 'interrupted':
      // A queued chain goes on with the provider; its own display follows it.
      if (hooks.glossaryChainKnown()) return;
      setView({ kind: 'file-picked', path: state.path, name: state.name });
      return;
    case 'cancelled':
      setView({ kind: 'file-picked', path: state.path, name: state.name });
      return;
    default:
      hooks.advanceLocalGlossaryStations(event.phase, event.status);
      setView({
        kind: 'glossary-generating',
        jobId: state.jobId,
        path: state.path,
        name: state.name,
        phaseLabel: eventPhaseLabel(event) ?? state.phaseLabel,
      });
  }
}

function runName() {
  return page.focusedRun?.name || byId('progress-filename')?.textContent || '';
}

// A run that ended while another view is shown is kept for the run-done banner. Its
// row in the last poll is stale from now on: the strip must not show it as running.
const outcomeOfState = (state) => (state.kind === 'completed' || state.kind === 'failed' ? state.kind : 'stopped');

function endRun(state, name, jobId) {
  hooks.forgetEndedRun(jobId);
  if (!hooks.parkFinishedRun(state, name)) setView(state);
  emit('run-ended', { jobId, outcome: outcomeOfState(state), watched: true });
}

function nullable(value) {
  return value === undefined ? null : value;
}

function handleRunEvent(event) {
  if (Array.isArray(event.skipped_chapter_names)) runDisplay.skippedChapterNames = event.skipped_chapter_names;
  hooks.updateRescueBox(event);
  hooks.updateConcurrencyNote(event);
  if (Array.isArray(event.chapter_sids) && event.chapter_sids.length > 0) page.runHasChapterSids = true;
  hooks.updateRateLimit(event);
  hooks.updateRunCost(event);
  // The header's bar counts finished chapters; the grid keeps its own copy.
  if (Array.isArray(event.done_indices)) runDisplay.lastDoneCount = event.done_indices.length;
  hooks.updateRunGrid({
    phase: nullable(event.phase),
    status: nullable(event.status),
    current: nullable(event.current_chapter),
    total: nullable(event.total_chapters),
    chapterLabels: nullable(event.chapter_labels),
    currentLabel: nullable(event.current_chapter_label),
    skipped: nullable(event.skipped_indices),
    omissions: nullable(event.omission_indices),
    drift: nullable(event.drift_indices),
    failed: nullable(event.failed_indices),
    wrongLanguage: nullable(event.wrong_language_indices),
    wrongLanguageDetail: nullable(event.wrong_language_detail),
    done: nullable(event.done_indices),
  });
  if (event.phase && event.phase !== runDisplay.lastLoggedPhase) {
    runDisplay.lastLoggedPhase = event.phase;
    appendJobLog(phaseText(eventPhaseLabel(event), event.phase));
  }
  if (page.runIsBatch && event.phase === 'batch_polling' && hooks.runStatsBatchProvider() == null) {
    hooks.startRunStatsTimer(null);
  }
  const name = runName();
  switch (event.status) {
    case 'complete': {
      notifyIfUnfocused(uiText('notify.doneTitle'), uiText('notify.doneBody', { book: name }));
      endRun(
        {
          kind: 'completed',
          outputPath: event.output_path ?? null,
          warning: eventErrorText(event),
          costUsd: event.cost_usd ?? null,
          reconciliation: event.cost_reconciliation ?? null,
          outcome: outcomeFromMessage(event),
        },
        name,
        event.job_id,
      );
      if (page.currentEpubId) showVoiceProfile(page.currentEpubId);
      return;
    }
    case 'failed': {
      notifyIfUnfocused(uiText('notify.failedTitle'), uiText('notify.failedBody', { book: name }));
      const state = { kind: 'failed', error: eventErrorText(event) ?? uiText('common.unknownError') };
      // The user's own disk, not the provider: said in the open, not only in the details.
      if (event.error_key === 'error.diskFull') state.hint = state.error;
      if (typeof event.recoverable === 'boolean') state.recoverable = event.recoverable;
      endRun(state, name, event.job_id);
      return;
    }
    case 'cancelled':
    case 'interrupted': {
      page.cancelRequestedAt = null;
      const interrupted = event.status === 'interrupted';
      const detail = event.error_params?.detail;
      const raw = typeof detail === 'string' ? detail : (event.error ?? '');
      const state = {
        kind: event.status,
        current: nullable(event.current_chapter),
        total: nullable(event.total_chapters),
        reason: interrupted ? eventErrorText(event) : null,
        reasonHint: interrupted ? classifyProviderError(raw) : null,
      };
      if (interrupted) notifyIfUnfocused(uiText('notify.stoppedTitle'), uiText('notify.stoppedBody', { book: name }));
      endRun(state, name, event.job_id);
      return;
    }
    default: {
      const kind = viewKind();
      if (kind !== 'translating' && kind !== 'cancelling') return;
      const shown = page.translateViewState;
      setView({
        kind,
        jobId: shown.jobId,
        name: shown.name,
        phase: nullable(event.phase),
        phaseLabel: eventPhaseLabel(event),
        current: nullable(event.current_chapter),
        total: nullable(event.total_chapters),
        done: runDisplay.lastDoneCount,
      });
    }
  }
}

export function handleProgressEvent(event) {
  debugLog(
    `[evt] status=${dash(event.status)} phase=${dash(event.phase)} ch=${dash(event.current_chapter)}/${dash(event.total_chapters)}`,
  );
  page.lastProgressEvent = event;
  hooks.feedLiveDialog(event);
  hooks.feedRunRead(event);
  if (event.epub_id) {
    if (!runDisplay.coverLoaded && runDisplay.coverAttempts < maxCoverAttempts) {
      runDisplay.coverAttempts += 1;
      loadJobCover(event.epub_id).then((shown) => {
        if (shown) runDisplay.coverLoaded = true;
      });
    }
    page.currentEpubId = event.epub_id;
  }
  const state = page.translateViewState;
  if (state.kind === 'glossary-generating') {
    handleGlossaryEvent(event, state);
    return;
  }
  handleRunEvent(event);
}

// ---- Watchdog ----

let watchdogTimer = null;
let watchdogKey = '';

export function stopJobWatchdog() {
  if (watchdogTimer !== null) clearInterval(watchdogTimer);
  watchdogTimer = null;
}

function rowKey(row) {
  return ['status', 'phase', 'phase_label', 'current_chapter', 'total_chapters', 'error', 'output_path']
    .map((field) => String(row[field] ?? null))
    .join('|');
}

function readExtra(text) {
  let extra = null;
  try {
    extra = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    extra = null;
  }
  if (extra === null || typeof extra !== 'object' || Array.isArray(extra)) extra = {};
  const numbers = (value) => (Array.isArray(value) ? value.filter((item) => typeof item === 'number') : null);
  const strings = (value) => (Array.isArray(value) ? value.filter((item) => typeof item === 'string') : null);
  return {
    wrong_language_indices: numbers(extra.wrong_language_indices),
    skipped_indices: numbers(extra.skipped_indices),
    done_indices: numbers(extra.done_indices),
    chapter_sids: strings(extra.chapter_sids),
    chapter_labels: strings(extra.chapter_labels),
    wrong_language_detail: extra.wrong_language_detail ? extra.wrong_language_detail : null,
    recoverable: typeof extra.recoverable === 'boolean' ? extra.recoverable : null,
    error_key: typeof extra.error_key === 'string' ? extra.error_key : null,
    error_params: extra.error_params !== null && typeof extra.error_params === 'object' ? extra.error_params : null,
  };
}

function previewTick(row) {
  const discard = () => {
    if (page.previewKind !== 'polish' && page.currentEpubId) {
      invoke('discard_preview', { epubId: page.currentEpubId }).catch(() => {});
    }
  };
  switch (row.status) {
    case 'complete':
      stopJobWatchdog();
      setView({ kind: 'preview-result', epubId: page.currentEpubId ?? '', outputPath: row.output_path ?? null });
      if (page.previewKind === 'polish') app.loadPolishPreviewContent();
      else app.loadPreviewContent();
      return;
    case 'failed':
      stopJobWatchdog();
      discard();
      setView({ kind: 'preview-failed', error: row.error || previewWatchdogError });
      return;
    case 'cancelled':
    case 'interrupted':
      stopJobWatchdog();
      discard();
      setView({ kind: 'preview-cancelled' });
      return;
    default:
      // Still running: the preview's own handler draws its phases.
      break;
  }
}

async function watchdogTick(jobId) {
  const state = page.translateViewState;
  const running = state.kind === 'translating' || state.kind === 'cancelling';
  const previewing = state.kind === 'preview-running' || state.kind === 'preview-cancelling';
  if (!running && !previewing) {
    stopJobWatchdog();
    return;
  }
  const limit = page.runIsBatch ? batchCancelLimitMs : realtimeCancelLimitMs;
  if (state.kind === 'cancelling' && page.cancelRequestedAt != null && Date.now() - page.cancelRequestedAt > limit) {
    debugLog(`[watchdog] cancelling timeout (${limit / 1000}s) — forcing cancelled state`);
    page.cancelRequestedAt = null;
    setView({ kind: 'cancelled', current: state.current ?? null, total: state.total ?? null, reason: null, reasonHint: null });
    return;
  }
  const row = await invoke('get_job_status', { jobId });
  if (row == null) {
    debugLog('[watchdog] tick: get_job_status returned null (row absent or DB unreadable)');
    return;
  }
  const key = rowKey(row);
  if (key === watchdogKey) return;
  watchdogKey = key;
  if (previewing) {
    previewTick(row);
    return;
  }
  const fromExtra = readExtra(row.extra);
  handleProgressEvent({
    job_id: jobId,
    status: row.status ?? null,
    phase: row.phase ?? null,
    phase_label: row.phase_label ?? null,
    current_chapter: row.current_chapter ?? null,
    total_chapters: row.total_chapters ?? null,
    error: row.error ?? null,
    output_path: row.output_path ?? null,
    epub_id: row.epub_id ?? null,
    cost_usd: row.cost_usd ?? null,
    ...fromExtra,
    current_chapter_label: null,
    omission_indices: null,
    drift_indices: null,
    failed_indices: null,
    rescue_active: null,
    rescue_chapters_total: null,
    rescue_blocks_total: null,
    rescue_blocks_done: null,
    rescue_failed: null,
    polish_skipped_by_critic: null,
    polish_triggered_by_critic: null,
    critic_done: null,
    critic_total: null,
    skipped_chapter_names: null,
    voice_degraded: null,
  });
}

export function startJobWatchdog(jobId) {
  stopJobWatchdog();
  watchdogKey = '';
  watchdogTimer = setInterval(() => {
    watchdogTick(jobId).catch((error) => debugLog(`[watchdog] reconcile error: ${errorText(error)}`));
  }, watchdogPeriodMs);
}

// ---- Cancel of the shown run ----

export async function sendCancel(state) {
  setView({ ...state, kind: 'cancelling' });
  page.cancelRequestedAt = Date.now();
  try {
    await invoke('cancel_job', { jobId: state.jobId });
    debugLog(`[cancel] sent for ${state.jobId}`);
  } catch (error) {
    page.cancelRequestedAt = null;
    debugLog(`[error] cancel failed: ${errorText(error)}`);
    setView({ ...state, kind: 'translating' });
  }
}

export function cancelShownRun() {
  const state = page.translateViewState;
  if (state.kind === 'preview-running') {
    setView({ ...state, kind: 'preview-cancelling' });
    invoke('cancel_job', { jobId: state.jobId }).catch((error) => debugLog(`[error] cancel failed: ${errorText(error)}`));
    return;
  }
  if (state.kind !== 'translating') return;
  if (page.runIsBatch) {
    app.openCancelBatchDialog('run');
    return;
  }
  sendCancel(state);
}

// Several runs at once: the page's picture of every running job (`activeRuns`), polled
// every 5 s while anything runs; the strip with one row per run out of view; the
// launcher bar at the slowest run's percent; the run-done banner for runs that ended out
// of view; bringing a run into view; and the admission of a new run (one per book, at
// most three, a question when another run uses the same provider).
import { invoke, shell, withAnswer } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { emit } from '../shell/events.js';
import { app } from '../shell/wiring.js';
import { formatMoney, providerDisplayName } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { showTab, switchTab } from '../shell/tabs.js';
import { modelFamily } from '../translate/model_catalog.js';
import { writeSetting } from '../translate/storage.js';
import { eventPhaseLabel, phaseText } from './engine_messages.js';
import { startJobWatchdog, stopJobWatchdog, subscribeJobProgress, detachProgressChannel, notifyIfUnfocused } from './pipeline.js';
import { clearJobLog, resetProgressView, runViewTab, stopRunDisplays } from './progress_view.js';
import { runDisplay } from './run_display.js';
import { startRunStatsTimer } from './run_hooks.js';
import { readJourney } from './journey.js';
import { forgetShownRun } from './view_state.js';

export const maxActiveRuns = 3;
export const runPollMs = 5000;
const stripSeparator = '  ·  ';

const trackedKinds = new Set([null, undefined, 'translate', 'polish']);
const runningKinds = new Set(['translating', 'cancelling']);
const terminalKinds = new Set(['completed', 'failed', 'cancelled', 'interrupted']);

const setView = (state) => app.setTranslateViewState(state);

export const isTracked = (row) => trackedKinds.has(row?.job_kind);
export const runName = (row) => row?.title || row?.epub_id || 'book';

// The previous poll's tracked runs (job id -> name); null before the first poll.
let previousRuns = null;
let lastDockSignature = '';
let pollTimer = null;

// ---- The list ----

function pushDockProgress(rows) {
  const tracked = rows.filter(isTracked);
  const percents = tracked.map((row) => row.percent).filter((p) => typeof p === 'number' && Number.isFinite(p));
  const lowest = percents.length > 0 ? Math.min(...percents) : null;
  const signature = tracked.length === 0 ? 'none' : lowest === null ? '?' : String(Math.round(lowest));
  if (signature === lastDockSignature) return;
  lastDockSignature = signature;
  invoke('set_dock_progress', { running: tracked.length > 0, percent: lowest }).catch(() => {});
}

function outcomeOf(status) {
  if (status === 'complete') return 'completed';
  if (status === 'failed') return 'failed';
  return 'stopped';
}

const noticePairs = {
  completed: ['notify.doneTitle', 'notify.doneBody'],
  failed: ['notify.failedTitle', 'notify.failedBody'],
  stopped: ['notify.stoppedTitle', 'notify.stoppedBody'],
};

async function reportEndedRun(jobId, name) {
  let status = null;
  try {
    status = (await invoke('get_job_status', { jobId }))?.status ?? null;
  } catch (error) {
    debugLog(`[runs] get_job_status(${jobId}) after it left the list: ${errorText(error)}`);
  }
  const outcome = outcomeOf(status);
  debugLog(`[runs] unfocused run ended job=${jobId} status=${status ?? '-'}`);
  const [title, body] = noticePairs[outcome];
  notifyIfUnfocused(uiText(title), uiText(body, { book: name }));
  const notice = page.runDoneNotice;
  if (notice && notice.state == null) notice.alsoCount += 1;
  else if (!notice) page.runDoneNotice = { state: null, outcome, hostTab: 'translate', name, alsoCount: 0 };
  renderRunDoneBanner();
  emit('run-ended', { jobId, outcome, watched: false });
}

// Reports one after another, so that the banner names the first run that ended.
export async function checkEndedRuns(rows) {
  const now = new Map();
  for (const row of rows) if (isTracked(row)) now.set(row.job_id, runName(row));
  const before = previousRuns;
  previousRuns = now;
  if (before === null) return;
  for (const [jobId, name] of before) {
    if (now.has(jobId) || jobId === page.shownRunJobId) continue;
    await reportEndedRun(jobId, name);
  }
}

function applyActiveRuns(answer) {
  const rows = Array.isArray(answer) ? answer : [];
  page.activeRuns = new Map(rows.filter((row) => row.epub_id).map((row) => [row.epub_id, row]));
  pushDockProgress(rows);
  checkEndedRuns(rows).catch((error) => debugLog(`[runs] reporting ended runs failed: ${errorText(error)}`));
}

// Done at once when the boot read the list ahead; otherwise gives a promise.
export function refreshActiveRuns() {
  return withAnswer('list_active_runs', {}, applyActiveRuns, (error) =>
    debugLog(`[runs] list_active_runs error: ${errorText(error)}`),
  );
}

// ---- The poll ----

async function pollTick() {
  await refreshActiveRuns();
  renderRunStrip();
  updateStartAnotherButton();
  updateRunPolling();
  if (page.currentTab === 'library') app.refreshLibraryProgress();
}

export function updateRunPolling() {
  const active = page.focusedRun != null || page.activeRuns.size > 0;
  if (active && pollTimer === null) {
    pollTimer = setInterval(() => pollTick(), runPollMs);
    pollTick();
  } else if (!active && pollTimer !== null) {
    clearInterval(pollTimer);
    pollTimer = null;
    page.activeRuns = new Map();
    pushDockProgress([]);
    if (page.currentTab === 'library') app.refreshLibraryProgress();
  }
}

// ---- The strip ----

function stripText(jobId, name, row) {
  const parts = [name];
  const state = page.translateViewState;
  const focused = page.focusedRun?.jobId === jobId;
  let phase = '';
  if (focused && runningKinds.has(state.kind)) phase = phaseText(state.phaseLabel, state.phase);
  else if (row) {
    const label = row.phase_label_key ? uiText(row.phase_label_key, { defaultValue: row.phase_label ?? '' }) : row.phase_label;
    phase = phaseText(label || null, row.phase);
  }
  if (phase) parts.push(phase);
  if (row && typeof row.percent === 'number') {
    parts.push(uiText('library.progress.percent', { percent: Math.round(row.percent) }));
  } else if (focused && runningKinds.has(state.kind) && state.total > 0 && state.current != null) {
    parts.push(uiText('progress.sectionOf', { current: state.current, total: state.total }));
  }
  if (row && row.cost_usd > 0) parts.push(formatMoney(row.cost_usd));
  return parts.join(stripSeparator);
}

function runInView() {
  return app.runInView() === true;
}

export function renderRunStrip() {
  const strip = byId('run-strip');
  if (!strip) return;
  const entries = [...page.activeRuns.values()].filter(isTracked).map((row) => [row.job_id, runName(row), row]);
  const focused = page.focusedRun;
  if (focused && !entries.some(([jobId]) => jobId === focused.jobId)) entries.unshift([focused.jobId, focused.name, null]);
  const shown = entries.filter(([jobId]) => !(focused && jobId === focused.jobId && runInView()));
  if (shown.length === 0) {
    strip.hidden = true;
    strip.replaceChildren();
    return;
  }
  strip.replaceChildren(
    ...shown.map(([jobId, name, row]) => {
      const line = document.createElement('div');
      line.className = 'run-strip-row';
      line.dataset.jobId = jobId;
      line.title = uiText('runStrip.title');
      const dot = document.createElement('span');
      dot.className = 'run-strip-dot';
      dot.setAttribute('aria-hidden', 'true');
      const text = document.createElement('span');
      text.className = 'run-strip-text';
      text.textContent = stripText(jobId, name, row);
      const show = document.createElement('button');
      show.type = 'button';
      show.className = 'run-strip-show';
      show.textContent = uiText('runStrip.show');
      show.addEventListener('click', () => focusRun(jobId));
      line.append(dot, text, show);
      return line;
    }),
  );
  strip.hidden = false;
}

// Drops a run the engine reported ended; the next poll would drop it too, seconds later.
export function forgetEndedRun(jobId) {
  if (jobId == null) return;
  for (const [epubId, row] of page.activeRuns) if (row.job_id === jobId) page.activeRuns.delete(epubId);
  renderRunStrip();
}

export function updateStartAnotherButton() {
  const button = byId('start-another-btn');
  if (!button) return;
  button.hidden = !(page.translateViewState.kind === 'translating' && page.activeRuns.size < maxActiveRuns);
  button.title = uiText('job.startAnother.title');
}

export async function startAnotherRun() {
  const tab = runViewTab();
  releaseFocusedRun();
  forgetShownRun();
  // The started book stays with its run: the setup waits for a new book.
  app.resetTranslateSetup();
  await switchTab(tab, { skipConfirm: true });
  app.refreshSetupPanel();
  renderRunStrip();
}

// ---- The run-done banner ----

export function parkFinishedRun(state, name) {
  if (runInView()) return false;
  const outcome = state.kind === 'completed' ? 'completed' : state.kind === 'failed' ? 'failed' : 'stopped';
  page.runDoneNotice = { state, outcome, hostTab: runViewTab(), name, alsoCount: 0 };
  page.focusedRun = null;
  renderRunStrip();
  renderRunDoneBanner();
  stopJobWatchdog();
  stopRunDisplays();
  return true;
}

const doneKeys = { completed: 'runDone.completed', failed: 'runDone.failed', stopped: 'runDone.stopped' };

export function renderRunDoneBanner() {
  const banner = byId('run-done-banner');
  if (!banner) return;
  const notice = page.runDoneNotice;
  if (!notice) {
    banner.hidden = true;
    return;
  }
  const text = byId('run-done-text');
  if (text) {
    text.textContent =
      notice.alsoCount > 0
        ? uiText('runDone.andMore', { book: notice.name, count: notice.alsoCount })
        : uiText(doneKeys[notice.outcome], { book: notice.name });
  }
  banner.classList.toggle('is-failed', notice.outcome === 'failed');
  const open = byId('run-done-open');
  if (open) open.textContent = uiText(notice.state ? 'runDone.open' : 'runDone.openLibrary');
  banner.hidden = false;
}

export async function openRunDoneResult() {
  const notice = page.runDoneNotice;
  page.runDoneNotice = null;
  renderRunDoneBanner();
  if (!notice) return;
  if (!notice.state) {
    await switchTab('library', { skipConfirm: true });
    return;
  }
  page.runViewKind = notice.hostTab === 'polish' ? 'polish' : 'translate';
  showTab(notice.hostTab);
  setView(notice.state);
}

export function dismissRunDone() {
  page.runDoneNotice = null;
  renderRunDoneBanner();
}

// A new run start forgets a parked result; counted notices of unseen runs stay.
export function clearRunDoneNotice() {
  if (page.runDoneNotice?.state) dismissRunDone();
}

// ---- Focus ----

// The job whose progress and result the run screens show, and the book it works on.
export function followJob(jobId) {
  page.focusedJobId = jobId;
}

export function setRunBook(epubId) {
  page.currentEpubId = epubId;
}

export function forgetFollowedJob() {
  page.focusedJobId = null;
  page.currentEpubId = null;
}

export function releaseFocusedRun() {
  const focused = page.focusedRun;
  if (!focused) return;
  debugLog(`[runs] releasing focus on job=${focused.jobId}`);
  detachProgressChannel();
  stopJobWatchdog();
  stopRunDisplays();
  page.focusedRun = null;
  // The list answers later; the strip shows the released run meanwhile from what is known.
  Promise.resolve(refreshActiveRuns()).then(() => {
    renderRunStrip();
    updateRunPolling();
  });
  renderRunStrip();
  updateRunPolling();
}

async function confirmLeavingResult() {
  try {
    return (
      (await shell.confirm(uiText('tabs.leaveResultMessage'), { title: uiText('tabs.leaveResultTitle'), kind: 'warning' })) ===
      true
    );
  } catch {
    return false;
  }
}

export async function focusRun(jobId) {
  if (page.focusedRun?.jobId === jobId) {
    await switchTab(runViewTab());
    return;
  }
  if (terminalKinds.has(page.translateViewState.kind) && !(await confirmLeavingResult())) return;
  await refreshActiveRuns();
  const row = [...page.activeRuns.values()].find((r) => r.job_id === jobId);
  if (!row) {
    debugLog(`[runs] focusRun: job=${jobId} is no longer running`);
    await switchTab('library', { skipConfirm: true });
    return;
  }
  let status = null;
  try {
    status = await invoke('get_job_status', { jobId });
  } catch (error) {
    debugLog(`[runs] focusRun: get_job_status(${jobId}) failed: ${errorText(error)}`);
  }
  releaseFocusedRun();
  const polish = row.job_kind === 'polish';
  const batch = row.batch === true;
  page.focusedJobId = jobId;
  page.runViewKind = polish ? 'polish' : 'translate';
  if (polish) app.setPolishSpeed(batch ? 'batch' : 'realtime');
  else app.followRunSpeed(batch ? 'batch' : 'realtime');
  page.currentEpubId = row.epub_id;
  const journey = readJourney(status?.extra);
  const model = row.model || status?.model || '';
  const target = row.target_language || status?.target_language || '';
  resetProgressView(runOptions(polish, { model, target, batch, epubId: row.epub_id, journey }));
  if (row.started_at > 0) {
    runDisplay.startedAt = row.started_at * 1000;
    if (batch) {
      runDisplay.batchStartedAt = row.started_at * 1000;
      runDisplay.batchSentAt = row.started_at * 1000;
    }
  }
  if (batch) startRunStatsTimer(null);
  clearJobLog();
  showTab(runViewTab());
  setView({
    kind: 'translating',
    jobId,
    name: runName(row),
    phase: row.phase ?? status?.phase ?? null,
    phaseLabel: eventPhaseLabel(row),
    current: row.current_chapter ?? null,
    total: row.total_chapters ?? null,
  });
  try {
    await subscribeJobProgress(jobId);
    startJobWatchdog(jobId);
  } catch (error) {
    debugLog(`[runs] focusRun: subscribe failed for ${jobId}: ${errorText(error)}`);
  }
  debugLog(`[runs] focused job=${jobId} kind=${row.job_kind ?? '-'} batch=${batch}`);
}

// The progress screen's options for a run that is shown again; the journey's flags
// default to false.
export function runOptions(polish, { model, target, batch, epubId, journey }) {
  const j = journey ?? {};
  if (polish) {
    return {
      jobKind: 'polish',
      model,
      target,
      glossaryMode: 'off',
      deepAnalysis: false,
      polishMode: 'auto',
      bilingual: j.bilingual === true,
      batch,
      epubId,
      reviewerOn: j.reviewer === true,
    };
  }
  return {
    jobKind: 'translate',
    model,
    target,
    glossaryMode: journey && journey.glossary === false ? 'off' : 'auto',
    deepAnalysis: j.voice === true,
    seriesSeed: j.series === true,
    polishMode: 'off',
    bilingual: j.bilingual === true,
    batch,
    epubId,
    reviewerOn: j.reviewer === true,
  };
}

// ---- Admission ----

async function tell(bodyKey, titleKey, values) {
  try {
    await shell.message(uiText(bodyKey, values), { title: uiText(titleKey), kind: 'warning' });
  } catch (error) {
    debugLog(`[runs] message failed: ${errorText(error)}`);
  }
}

export async function refuseIfBookBusy(epubId) {
  if (!epubId) return false;
  await refreshActiveRuns();
  const row = page.activeRuns.get(epubId);
  if (!row) return false;
  await tell('run.bookBusy.body', 'run.bookBusy.title', { book: runName(row) });
  if (isTracked(row)) await focusRun(row.job_id);
  return true;
}

export async function admitRunForBook(epubId) {
  if (await refuseIfBookBusy(epubId)) return false;
  releaseFocusedRun();
  return true;
}

export async function refuseIfSlotsFull(epubId) {
  if (await refuseIfBookBusy(epubId)) return true;
  await refreshActiveRuns();
  if (page.activeRuns.size < maxActiveRuns) return false;
  const books = [...page.activeRuns.values()].map(runName).join(', ');
  await tell('run.slotsFull.body', 'run.slotsFull.title', { max: maxActiveRuns, books });
  return true;
}

// Own endpoints have no brand: the sentence names them as such.
const familyName = (family) => (family === 'custom' ? uiText('provider.custom') : providerDisplayName(family));

export async function confirmSharedProvider(model) {
  if (page.activeRuns.size === 0) return true;
  const family = modelFamily(model);
  const sharing = [...page.activeRuns.values()].filter((row) => row.model && modelFamily(row.model) === family);
  if (sharing.length === 0) return true;
  try {
    return (
      (await shell.confirm(uiText('run.sharedProvider.body', { book: sharing.map(runName).join(', '), provider: familyName(family) }), {
        title: uiText('run.sharedProvider.title'),
        kind: 'warning',
      })) === true
    );
  } catch {
    return false;
  }
}

// The Translate setup's Start: admission, then the glossary first or the run itself.
export async function startTranslateFromSetup() {
  const state = page.translateViewState;
  if (state.kind !== 'file-picked') return;
  if (await refuseIfSlotsFull(page.reusedEpubId ?? null)) return;
  const model = app.currentTranslateModel() ?? '';
  if (!(await confirmSharedProvider(model))) return;
  releaseFocusedRun();
  clearRunDoneNotice();
  writeSetting('translateModel', model);
  const fresh = page.reusedEpubId == null;
  if (fresh && app.inSimpleFlow() !== true) {
    app.storeGlossaryToggles();
    app.storeGlossaryModels();
  }
  const book = { path: state.path ?? '', name: state.name ?? '' };
  const reviewFirst = byId('review-before-translate-toggle')?.checked === true;
  if (fresh && book.path && app.willBuildGlossary() === true && reviewFirst) {
    await app.startGlossaryFirst(book);
    return;
  }
  if (page.translateSpeed === 'batch') await app.submitBatchTranslation(book, page.reusedEpubId ?? null);
  else await app.startRealtimeTranslation(book, page.reusedEpubId ?? null);
}

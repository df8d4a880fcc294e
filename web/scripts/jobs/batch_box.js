// The batch progress box: what the provider reports about a batch run, refreshed from
// the batch's row every 30 s, with clock facts redrawn every second; the prep box for
// the local work before the provider holds anything; and the window title while a
// batch is live.
import { invoke, shell } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatDuration, providerDisplayName } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { runDisplay } from './run_display.js';
import { refreshTimeline } from './run_grid.js';
import { paintRunStats } from './run_stats.js';

export const tickMs = 1000;
export const fullRefreshEvery = 30;
export const deadlineMs = 24 * 3600 * 1000;
export const deadlineShownMs = 6 * 3600 * 1000;
export const stallMs = 60 * 60 * 1000;
export const healthFreshMs = 20 * 60 * 1000;
const noMidRunCounts = new Set(['anthropic']);
const countsOnceStarted = new Set(['anthropic', 'openai', 'mistral']);
const activeStatuses = new Set(['submitted', 'polling', 'cancelling']);

// The console hosts are configuration; the paths are the providers' own.
export const consoleLinks = {
  anthropic: { key: 'batch.console.open.anthropic', url: 'https://console.anthropic.com/workspaces/default/batches' },
  openai: { key: 'batch.console.open.openai', url: 'https://platform.openai.com/batches/' },
  mistral: { key: 'batch.console.open.mistral', url: 'https://console.mistral.ai/build/batches' },
  google: { key: 'batch.console.open.google', url: 'https://aistudio.google.com/logs' },
  gemini: { key: 'batch.console.open.google', url: 'https://aistudio.google.com/logs' },
};

let timer = null;
let ticks = 0;
let record = null;
let initialTitle = null;

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

function setBar(bar, percent) {
  if (!bar) return;
  bar.classList.toggle('indeterminate', percent === null);
  bar.style.width = percent === null ? '' : `${percent}%`;
}

const agoText = (seconds) => formatDuration(Date.now() - seconds * 1000);

// ---- Window title ----

export function setWindowProgressTitle(text) {
  if (initialTitle === null) initialTitle = document.title || uiText('common.appName');
  const next = text ? `${text} — ${uiText('common.appName')}` : initialTitle;
  if (document.title !== next) document.title = next;
}

export function restoreWindowTitle() {
  if (initialTitle !== null) setWindowProgressTitle(null);
}

// ---- Tick ----

export function stopBatchTick() {
  if (timer !== null) clearInterval(timer);
  timer = null;
  ticks = 0;
}

export function startRunStatsTimer(provider) {
  runDisplay.batchProvider = provider ?? null;
  if (runDisplay.batchStartedAt === null) runDisplay.batchStartedAt = Date.now();
  stopBatchTick();
  fullRefresh();
  timer = setInterval(tick, tickMs);
}

export function runStatsBatchProvider() {
  return runDisplay.batchProvider;
}

function tick() {
  ticks += 1;
  if (ticks % fullRefreshEvery === 0) fullRefresh();
  else paintBatchChecks();
  paintRunStats();
}

function fullRefresh() {
  const meta = byId('batch-status-meta');
  if (meta && runDisplay.batchStartedAt !== null) {
    meta.textContent = uiText('batch.submittedVia', {
      provider: providerDisplayName(runDisplay.batchProvider),
      elapsed: formatDuration(Date.now() - runDisplay.batchStartedAt),
    });
    meta.hidden = false;
  }
  if (page.runIsBatch) renderPrepBox();
  // The timeline places the box in its running station once the box knows whether it shows.
  return refreshBatchBox().finally(refreshTimeline);
}

// ---- The box ----

export function forgetBatchProgress() {
  record = null;
}

export function batchProgressCounts() {
  if (!record?.counts) return null;
  return { ...record.counts, provider: record.provider };
}

function hideBox() {
  show('batch-progress-box', false);
  record = null;
}

export async function refreshBatchBox() {
  const jobId = page.focusedJobId;
  if (!jobId) {
    hideBox();
    return;
  }
  let next;
  try {
    next = await invoke('get_batch_progress', { jobId });
  } catch {
    hideBox();
    return;
  }
  drawBatchRecord(next);
}

// Draws one BatchProgress record (or null) into the box.
export function drawBatchRecord(next) {
  if (!next || !activeStatuses.has(next.status)) {
    hideBox();
    restoreWindowTitle();
    return;
  }
  record = next;
  if (runDisplay.batchSentAt === null) runDisplay.batchSentAt = Date.now();
  const provider = providerDisplayName(next.provider);
  const verb = uiText(next.kind === 'polish' ? 'batch.verb.polishing' : 'batch.verb.translating');
  app.loadTypicalWaits();
  const bar = byId('batch-progress-bar');
  const headline = byId('batch-progress-headline');
  const detail = byId('batch-progress-detail');

  if (next.status === 'cancelling') {
    setBar(bar, null);
    headline.textContent = uiText('batch.progress.settling', { provider });
    detail.textContent = uiText('batch.progress.settlingDetail', { provider });
    show('batch-progress-box', true);
    paintBatchChecks();
    renderConsoleRow();
    setWindowProgressTitle(uiText('batch.title.stopping'));
    return;
  }

  const counts = next.counts;
  const total = counts?.total ?? 0;
  const completed = counts?.completed ?? 0;
  const succeeded = counts?.succeeded ?? 0;
  const failed = counts?.failed ?? 0;
  let detailText;
  if (counts && total > 0) {
    const pct = Math.min(100, Math.round((succeeded / total) * 100));
    if (completed === 0 && noMidRunCounts.has(next.provider)) {
      setBar(bar, null);
      headline.textContent = uiText('batch.progress.noMidRunCounts', { provider, verb });
      const wait = app.typicalWaitSentence(next.kind) ?? '';
      detailText = uiText('batch.progress.noMidRunCountsDetail', { provider, total }) + (wait ? ` ${wait}` : '');
    } else if (completed === 0) {
      setBar(bar, null);
      if (counts.started === true) {
        headline.textContent = uiText('batch.progress.startedNoneDone', { provider, verb });
        detailText = uiText('batch.progress.startedNoneDoneDetail', { provider, total });
      } else {
        headline.textContent = uiText('batch.progress.accepted', { provider });
        detailText = uiText('batch.progress.queued', { provider, total });
      }
    } else {
      setBar(bar, pct);
      headline.textContent = uiText('batch.progress.working', { provider, verb, pct });
      detailText = uiText('batch.progress.sectionsComplete', { completed: succeeded, total });
      if (failed > 0) detailText += uiText('batch.progress.willBeRetried', { failed });
      detailText += '.';
      detailText += splitNote(next);
    }
  } else {
    setBar(bar, null);
    if (countsOnceStarted.has(next.provider)) {
      headline.textContent = uiText('batch.progress.awaitingCounts', { provider });
      detailText = uiText('batch.progress.awaitingCountsDetail', { provider });
    } else {
      headline.textContent = uiText('batch.progress.processingNoPct', { provider });
      detailText = uiText('batch.progress.noPctDetail', { provider });
    }
  }
  const model = next.model ? (app.modelLabel(next.model) ?? next.model) : '';
  if (model) detailText += ` ${uiText('batch.progress.onModel', { model })}`;
  detail.textContent = detailText;

  // Shown first: the clock facts are painted only into a shown box.
  show('batch-progress-box', true);
  paintBatchChecks();
  renderConsoleRow();
  let title = total > 0 && completed > 0 ? `${succeeded}/${total} · ${provider}` : provider;
  if (runDisplay.batchSentAt !== null) title += ` · ${formatDuration(Date.now() - runDisplay.batchSentAt)}`;
  setWindowProgressTitle(title);
}

function splitNote(next) {
  const chapters = next.total_chapters;
  const sections = next.counts?.total;
  if (chapters > 0 && sections > 0 && chapters !== sections) return ` ${uiText('batch.progress.splitIntoSections', { chapters, sections })}`;
  return '';
}

// The next-check text, shared with the glossary chain's live box.
export function nextCheckText(nextCheckAt) {
  const left = Number.isFinite(nextCheckAt) ? nextCheckAt * 1000 - Date.now() : 0;
  if (left <= 0) return uiText('batch.progress.nextCheckVague');
  if (left < 60000) return uiText('batch.progress.nextCheckSeconds', { seconds: Math.ceil(left / 1000) });
  return uiText('batch.progress.nextCheckIn', { time: formatDuration(left) });
}

export function lastCheckedText(checkedAt) {
  return uiText('batch.progress.lastCheckedShort', { checkedAgo: agoText(checkedAt) });
}

export function paintBatchChecks() {
  const box = byId('batch-progress-box');
  if (!record || !box || box.hidden) return;
  const now = Date.now();
  const facts = [];
  if (Number.isFinite(record.counts?.checked_at)) facts.push(lastCheckedText(record.counts.checked_at));
  facts.push(nextCheckText(record.next_check_at));
  if (runDisplay.batchSentAt !== null) facts.push(uiText('batch.progress.sentAgo', { elapsed: formatDuration(now - runDisplay.batchSentAt) }));
  if (runDisplay.batchStartedAt !== null) {
    const left = runDisplay.batchStartedAt + deadlineMs - now;
    if (left <= 0) facts.push(uiText('batch.progress.deadlinePassed'));
    else if (left <= deadlineShownMs) facts.push(uiText('batch.progress.deadlineIn', { time: formatDuration(left) }));
  }
  const checked = byId('batch-progress-checked');
  checked.textContent = facts.join(' · ');
  checked.hidden = facts.length === 0;

  const pollError = byId('batch-progress-poll-error');
  if (record.last_check_error && record.last_check_error !== 'no_api_key') {
    pollError.textContent = uiText('batch.progress.lastCheckFailed', { error: record.last_check_error });
    pollError.hidden = false;
  } else {
    pollError.hidden = true;
  }

  const provider = providerDisplayName(record.provider);
  const stall = byId('batch-progress-stall');
  const sentFor = runDisplay.batchSentAt === null ? 0 : now - runDisplay.batchSentAt;
  if (record.counts?.started === true && (record.counts.completed ?? 0) === 0 && sentFor > stallMs) {
    stall.textContent = uiText('batch.progress.stalled', { provider, elapsed: formatDuration(sentFor), total: record.counts.total ?? 0 });
    stall.hidden = false;
  } else {
    stall.hidden = true;
  }

  const health = byId('batch-progress-health');
  const reading = record.provider_health;
  if (reading?.state === 'overloaded' && Number.isFinite(reading.checked_at) && now - reading.checked_at * 1000 < healthFreshMs) {
    health.textContent = uiText('batch.progress.modelOverloaded', {
      provider,
      model: record.model ? (app.modelLabel(record.model) ?? record.model) : '',
      code: reading.code ?? 503,
      checkedAgo: agoText(reading.checked_at),
    });
    health.hidden = false;
  } else {
    health.hidden = true;
  }
}

let copiedTimer = null;

function renderConsoleRow() {
  const row = byId('batch-progress-console');
  if (!row || !record) return;
  const link = consoleLinks[record.provider];
  const batchId = record.provider_batch_id;
  if (!link && !batchId) {
    row.hidden = true;
    return;
  }
  const idButton = byId('batch-progress-batch-id');
  idButton.textContent = batchId ?? '';
  idButton.title = uiText('batch.console.copyId');
  idButton.hidden = !batchId;
  const linkButton = byId('batch-progress-console-link');
  linkButton.textContent = link ? uiText(link.key) : '';
  linkButton.hidden = !link;
  row.hidden = false;
}

function wireConsoleRow() {
  const idButton = byId('batch-progress-batch-id');
  idButton?.addEventListener('click', () => {
    const batchId = record?.provider_batch_id;
    if (!batchId) return;
    navigator.clipboard?.writeText(batchId).catch(() => {});
    idButton.textContent = uiText('batch.console.copied');
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => {
      idButton.textContent = record?.provider_batch_id ?? '';
    }, 1200);
  });
  byId('batch-progress-console-link')?.addEventListener('click', () => {
    const link = record ? consoleLinks[record.provider] : null;
    if (link) shell.openUrl(link.url).catch(() => {});
  });
}

// ---- Prep box ----

export function renderPrepBox() {
  const box = byId('job-prep-box');
  if (!box) return;
  byId('job-prep-headline').textContent = runDisplay.prepHeadline ?? uiText('phase.working');
  const counts = runDisplay.reviewerCounts;
  const bar = byId('job-prep-bar');
  const detail = byId('job-prep-detail');
  if (counts && counts.total > 0) {
    setBar(bar, Math.min(100, Math.round((counts.done / counts.total) * 100)));
    detail.textContent = uiText('job.prep.detailReviewed', { done: counts.done, total: counts.total });
  } else {
    setBar(bar, null);
    detail.textContent = runDisplay.startedAt
      ? uiText('job.prep.detailElapsed', { elapsed: formatDuration(Date.now() - runDisplay.startedAt) })
      : uiText('job.prep.detail');
  }
  box.hidden = false;
}

export function hidePrepBox() {
  show('job-prep-box', false);
}

wireConsoleRow();

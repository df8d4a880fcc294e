// The run statistics row and the live notes beside the progress bar: spend against the
// quote, remaining time, requests without an answer, the realtime-rescue box, the
// provider's rate-limit readout and the reduced-concurrency note. Every figure comes
// from a progress message or the run's own start; nothing is estimated here.
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatDuration, formatMoney, providerDisplayName } from '../shell/format.js';
import { currentUiLanguage, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { eventPhaseLabel, phaseText } from './engine_messages.js';
import { appendJobLog } from './progress_view.js';
import { runDisplay } from './run_display.js';

export const overEstimateFactor = 1.25;
export const leftUntilFromMs = 5 * 60 * 1000;
export const failingAt = 2;
export const stalledAt = 5;
export const lowHeadroom = 0.2;
export const realtimeTickMs = 1000;

const terminal = new Set(['complete', 'failed', 'cancelled', 'interrupted']);
const runningKinds = new Set(['translating', 'cancelling', 'preview-running', 'polish-preview-running', 'glossary-generating']);
const reviewerPhases = new Set(['reviewing_translation', 'critic_phase']);

let statsEnabled = false;
let realtimeTimer = null;

// The page's amounts without their symbol, which the texts carry: small ones with four places.
const money = (amount) => formatMoney(Number(amount)).replace('$', '');
const localeNumber = (value) => Number(value).toLocaleString(currentUiLanguage());
const clockTime = (ms) => new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });

export function enableRunStats(enabled) {
  statsEnabled = enabled === true;
  if (!statsEnabled) byId('run-stats')?.setAttribute('hidden', '');
}

export function stopRunStatsTick() {
  if (realtimeTimer !== null) clearInterval(realtimeTimer);
  realtimeTimer = null;
}

function realtimeTick() {
  if (!runningKinds.has(page.translateViewState.kind) || runDisplay.firstMessageAt === null || page.runIsBatch) {
    stopRunStatsTick();
    return;
  }
  paintRunStats();
  renderRateLimit();
}

function restartRealtimeTick() {
  stopRunStatsTick();
  realtimeTimer = setInterval(realtimeTick, realtimeTickMs);
}

// ---- Per-message updaters ----

export function updateRunCost(e) {
  const isTerminal = terminal.has(e.status);
  if (isTerminal) stopRunStatsTick();
  if (page.runIsBatch) {
    runDisplay.prepHeadline = phaseText(eventPhaseLabel(e), e.phase);
    if (reviewerPhases.has(e.phase)) {
      if (Number.isFinite(e.critic_done) && Number.isFinite(e.critic_total)) {
        runDisplay.reviewerCounts = { done: e.critic_done, total: e.critic_total };
      }
    } else {
      runDisplay.reviewerCounts = null;
    }
    app.renderPrepBox();
  } else {
    const now = Date.now();
    if (runDisplay.firstMessageAt === null) runDisplay.firstMessageAt = now;
    let done;
    if (Array.isArray(e.done_indices)) done = e.done_indices.length;
    else if (runDisplay.lastDoneCount !== null) done = runDisplay.lastDoneCount;
    else done = Math.max(0, (e.current_chapter ?? 0) - 1);
    if (Array.isArray(e.done_indices)) runDisplay.lastDoneCount = e.done_indices.length;
    if (runDisplay.baselineDone === null) runDisplay.baselineDone = done;
    const total = Number.isFinite(e.total_chapters) ? e.total_chapters : 0;
    if (done !== runDisplay.chaptersDone.done) runDisplay.chaptersDone = { done, tot: total, at: now };
    else if (Number.isFinite(e.total_chapters)) runDisplay.chaptersDone.tot = e.total_chapters;
    if (!isTerminal) restartRealtimeTick();
  }

  const costLine = byId('progress-cost');
  const cost = e.cost_usd;
  if (!isTerminal && Number.isFinite(cost) && cost > 0) {
    const quote = runDisplay.quoteUsd;
    const over = !runDisplay.freePlan && Number.isFinite(quote) && quote > 0 && cost > quote * overEstimateFactor;
    runDisplay.overEstimate = over;
    if (costLine) {
      costLine.textContent = runDisplay.freePlan
        ? uiText('job.spentSoFar.free')
        : over
          ? uiText('job.spentSoFar.overEstimate', { cost: money(cost), estimate: money(quote) })
          : uiText('job.spentSoFar', { cost: money(cost) });
      costLine.classList.toggle('over-estimate', over);
      costLine.hidden = false;
    }
    if (runDisplay.freePlan) runDisplay.spendText = uiText('job.stat.spentFree');
    else if (over) runDisplay.spendText = uiText('job.stat.spentOver', { cost: money(cost), estimate: money(quote) });
    else if (Number.isFinite(quote) && quote > 0) runDisplay.spendText = uiText('job.stat.spentOfQuote', { cost: money(cost), quote: money(quote) });
    else runDisplay.spendText = `$${money(cost)}`;
  } else {
    if (costLine) {
      costLine.hidden = true;
      costLine.classList.remove('over-estimate');
    }
    runDisplay.spendText = '';
    runDisplay.overEstimate = false;
  }

  const reviewer = byId('progress-reviewer');
  const skipped = e.polish_skipped_by_critic ?? 0;
  const polished = e.polish_triggered_by_critic ?? 0;
  if (page.runJobKind === 'polish' && !isTerminal && skipped + polished > 0) {
    if (reviewer) {
      reviewer.textContent = uiText('job.reviewerSoFar', { skipped, polished });
      reviewer.hidden = false;
    }
    runDisplay.reviewerText = uiText('job.stat.reviewerValue', { skipped, polished });
  } else {
    if (reviewer) reviewer.hidden = true;
    runDisplay.reviewerText = '';
  }

  if (Array.isArray(e.failed_indices)) runDisplay.failedCount = e.failed_indices.length;
  if (e.voice_degraded === true) {
    const note = byId('progress-voice-degraded');
    if (note) {
      note.textContent = uiText('job.voiceDegraded');
      note.hidden = false;
    }
  }
  if (isTerminal) byId('run-stats')?.setAttribute('hidden', '');
  else paintRunStats();
}

export function updateRescueBox(e) {
  if (e.rescue_active === null || e.rescue_active === undefined) return;
  const box = byId('rescue-progress-box');
  if (e.rescue_active === false) {
    if (box) box.hidden = true;
    runDisplay.rescueActive = false;
    return;
  }
  runDisplay.rescueActive = true;
  if (!box) return;
  const chapters = e.rescue_chapters_total ?? 0;
  byId('rescue-progress-headline').textContent =
    chapters > 0 ? uiText('rescue.headline.withCount', { chapters, count: chapters }) : uiText('rescue.headline.generic');
  const verb = uiText(page.runJobKind === 'polish' ? 'rescue.verb.polish' : 'rescue.verb.translate');
  const total = e.rescue_blocks_total ?? 0;
  const done = e.rescue_blocks_done ?? 0;
  const bar = byId('rescue-progress-bar');
  let detail;
  if (total > 0) {
    bar.classList.remove('indeterminate');
    bar.style.width = `${Math.min(100, Math.round((done / total) * 100))}%`;
    detail =
      done === 0
        ? uiText('rescue.detail.boundedStart', { verb, total: localeNumber(total) })
        : uiText('rescue.detail.boundedProgress', { verb, done: localeNumber(done), total: localeNumber(total) });
  } else {
    bar.classList.add('indeterminate');
    bar.style.width = '';
    detail =
      done === 0 ? uiText('rescue.detail.unboundedStart', { verb }) : uiText('rescue.detail.unboundedProgress', { verb, done: localeNumber(done) });
  }
  if ((e.rescue_failed ?? 0) > 0) detail += uiText('rescue.detail.failedSuffix', { failed: localeNumber(e.rescue_failed) });
  byId('rescue-progress-detail').textContent = detail;
  box.hidden = false;
}

export function updateConcurrencyNote(e) {
  const note = byId('chapter-concurrency-actual');
  if (!note) return;
  const actual = e.chapter_concurrency;
  const asked = runDisplay.askedConcurrency;
  if (!Number.isFinite(actual) || !Number.isFinite(asked) || actual >= asked) {
    note.hidden = true;
    return;
  }
  const model = runDisplay.askedModel ? (app.modelOptionLabel(runDisplay.askedModel) ?? runDisplay.askedModel) : '';
  note.textContent = uiText('run.chapterConcurrency.reduced', { actual, asked, model });
  note.hidden = false;
}

export function errorName(code) {
  if (!code) return uiText('rateLimit.err.unknown');
  return uiText(`rateLimit.err.${code}`, { defaultValue: code });
}

export function updateRateLimit(e) {
  if (!Object.hasOwn(e, 'rate_limit')) return;
  const before = runDisplay.rateLimit?.consecutive_failures ?? 0;
  const next = e.rate_limit ?? null;
  if (before < failingAt && (next?.consecutive_failures ?? 0) >= failingAt) {
    appendJobLog(uiText('job.log.callsFailing', { provider: providerDisplayName(next.provider), reason: errorName(next.last_error) }));
  }
  runDisplay.rateLimit = next;
  runDisplay.rateLimitAt = Date.now();
  renderRateLimit();
}

export function clearRateLimit() {
  runDisplay.rateLimit = null;
  runDisplay.rateLimitAt = null;
}

export function timeText(seconds) {
  const t = Math.max(0, Math.round(seconds));
  if (t < 60) return uiText('rateLimit.seconds', { seconds: t });
  const minutes = Math.floor(t / 60);
  const rest = t % 60;
  return rest === 0 ? uiText('rateLimit.minutes', { minutes }) : uiText('rateLimit.minutesSeconds', { minutes, seconds: rest });
}

export function renderRateLimit() {
  const readout = byId('job-ratelimit');
  if (!readout) return;
  const record = runDisplay.rateLimit;
  if (!record) {
    readout.hidden = true;
    return;
  }
  const since = (Date.now() - (runDisplay.rateLimitAt ?? Date.now())) / 1000;
  const provider = providerDisplayName(record.provider);
  const failures = record.consecutive_failures ?? 0;
  if (failures >= failingAt) {
    const stalled = failures >= stalledAt;
    readout.textContent = stalled
      ? uiText('rateLimit.stalled', { provider, count: failures })
      : record.last_error
        ? uiText('rateLimit.failingWithReason', { provider, count: failures, reason: errorName(record.last_error) })
        : uiText('rateLimit.failing', { provider, count: failures });
    readout.classList.add('is-waiting');
    readout.classList.toggle('is-tight', stalled);
    readout.hidden = false;
    return;
  }
  const waiting = (record.waiting_seconds ?? 0) - since;
  if (waiting > 0) {
    readout.textContent = uiText(record.waiting_is_rate_limit ? 'rateLimit.waitingQuota' : 'rateLimit.waitingRetry', {
      provider,
      time: timeText(waiting),
    });
    readout.classList.add('is-waiting');
    readout.classList.remove('is-tight');
    readout.hidden = false;
    return;
  }
  readout.classList.remove('is-waiting');
  const tightest = record.tightest === 'tokens' ? 'tokens' : 'requests';
  const window_ = record[tightest];
  if (!window_ || !(window_.limit > 0) || window_.remaining / window_.limit >= lowHeadroom) {
    readout.hidden = true;
    return;
  }
  let line = uiText(tightest === 'tokens' ? 'rateLimit.tokens' : 'rateLimit.requests', {
    provider,
    remaining: localeNumber(window_.remaining),
    limit: localeNumber(window_.limit),
  });
  const refill = (record.reset_in_seconds ?? 0) - since;
  if (refill > 0) line += uiText('rateLimit.refillSuffix', { time: timeText(refill) });
  readout.textContent = line;
  readout.classList.add('is-tight');
  readout.hidden = false;
}

// ---- The statistics row ----

function cell(id, value, over = false) {
  const element = byId(id);
  if (!element) return;
  const valueEl = element.querySelector('.run-stat-value');
  if (value === null || value === '') {
    element.hidden = true;
    return;
  }
  valueEl.textContent = value;
  valueEl.classList.toggle('over-estimate', over);
  element.hidden = false;
}

// The remaining time of a realtime run from the pace since its first message; null
// until a chapter finished after that message.
export function remainingMs(now = Date.now()) {
  const { done, tot, at } = runDisplay.chaptersDone;
  const finished = done - (runDisplay.baselineDone ?? done);
  if (finished < 1 || tot - done <= 0 || runDisplay.firstMessageAt === null) return null;
  const remaining = ((at - runDisplay.firstMessageAt) / finished) * (tot - done) - (now - at);
  return remaining > 0 ? remaining : null;
}

export function paintRunStats() {
  const row = byId('run-stats');
  if (!row) return;
  const reference = page.runIsBatch ? runDisplay.startedAt : runDisplay.firstMessageAt;
  if (!statsEnabled || !reference) {
    row.hidden = true;
    return;
  }
  const now = Date.now();
  cell('run-stat-elapsed', formatDuration(now - reference));
  let left = null;
  if (!page.runIsBatch) {
    const remaining = remainingMs(now);
    if (remaining !== null) {
      const duration = formatDuration(remaining);
      left = remaining >= leftUntilFromMs ? uiText('job.stat.leftUntil', { duration, time: clockTime(now + remaining) }) : duration;
    }
  }
  cell('run-stat-left', left);
  const { done, tot } = runDisplay.chaptersDone;
  const gridStatusShown = byId('grid-status')?.hidden === false;
  cell('run-stat-chapters', tot > 0 && !gridStatusShown ? uiText('job.stat.chaptersValue', { done, total: tot }) : null);
  let spend = runDisplay.spendText;
  const record = runDisplay.rateLimit;
  if (record && record.requests_unanswered > 0 && Number.isFinite(record.requests_sent)) {
    cell('run-stat-requests', uiText('job.stat.requestsValue', { sent: record.requests_sent, answered: record.requests_answered ?? 0 }), true);
    if (Number.isFinite(record.unbilled_high_usd) && spend) {
      const low = Number.isFinite(record.unbilled_low_usd) ? money(record.unbilled_low_usd) : '0.00';
      spend = `${spend} · ${uiText('job.stat.spentUnbilled', { low, high: money(record.unbilled_high_usd) })}`;
    }
  } else {
    cell('run-stat-requests', null);
  }
  cell('run-stat-spend', spend, runDisplay.overEstimate);
  cell('run-stat-reviewer', runDisplay.reviewerText);
  cell('run-stat-failed', runDisplay.failedCount > 0 ? uiText('job.stat.failedValue', { count: runDisplay.failedCount }) : null);
  row.hidden = false;
}

export function rescueActive() {
  return runDisplay.rescueActive === true;
}

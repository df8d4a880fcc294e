// The glossary chain display: while a glossary run works, one timeline station per
// planned step of a chain queued at the provider (from its row, polled every 5 s), or
// local stations advanced by the phases of a realtime glossary run. A chain whose row
// says it ended, or that disappears, is reconciled with the job's own row, so that a
// missed final message cannot leave the screen waiting.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatDuration, providerDisplayName } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { lastCheckedText, nextCheckText } from './batch_box.js';
import { renderJourney, stationBlurb } from './run_grid.js';

export const chainPollMs = 5000;

const chain = { known: false, reconciled: false, fallbackChecked: false, local: null, furthest: -1, timer: null, jobId: '' };

const show = (id, shown) => {
  const element = byId(id);
  if (element) element.hidden = !shown;
};

export function glossaryChainKnown() {
  return chain.known;
}

// A chain restored at start is known before its first record arrives.
export function markGlossaryChainKnown() {
  chain.known = true;
}

export function hasLocalGlossaryStations() {
  return chain.local !== null;
}

export function stopGlossaryChainPoll() {
  if (chain.timer !== null) clearInterval(chain.timer);
  chain.timer = null;
}

export function hideGlossaryChainPanel() {
  show('glossary-chain', false);
}

export function startGlossaryChainPoll(jobId) {
  if (jobId) chain.jobId = jobId;
  if (chain.timer !== null) return;
  chain.timer = setInterval(pollGlossaryChain, chainPollMs);
  pollGlossaryChain();
}

export function resetGlossaryChainDisplay() {
  stopGlossaryChainPoll();
  chain.known = false;
  chain.reconciled = false;
  chain.fallbackChecked = false;
  const fallback = byId('glossary-chain-fallback');
  if (fallback) {
    fallback.hidden = true;
    fallback.textContent = '';
  }
  show('glossary-chain', false);
  show('glossary-chain-live', false);
  const cancel = byId('glossary-chain-cancel-btn');
  if (cancel) {
    cancel.hidden = true;
    cancel.disabled = false;
    cancel.textContent = uiText('glossaryChain.cancelBtn');
  }
  const journey = byId('glossary-journey');
  const liveBox = byId('glossary-chain-live');
  if (journey && liveBox) journey.after(liveBox);
  journey?.replaceChildren();
  chain.local = null;
  chain.furthest = -1;
}

// ---- Poll ----

export async function pollGlossaryChain() {
  if (page.translateViewState.kind !== 'glossary-generating') {
    stopGlossaryChainPoll();
    return;
  }
  const jobId = page.translateViewState.jobId || chain.jobId;
  if (!jobId) return;
  let row;
  try {
    row = await invoke('get_glossary_chain_progress', { jobId });
  } catch {
    return;
  }
  drawChainRecord(row, jobId);
}

export function drawChainRecord(row, jobId) {
  if (!row) {
    if (chain.known && !chain.reconciled) reconcile(jobId);
    else if (!chain.known && !chain.fallbackChecked) checkFallback(jobId);
    return;
  }
  chain.known = true;
  chain.local = null;
  show('glossary-edit-progress', false);
  show('glossary-chain', true);
  const liveBox = byId('glossary-chain-live');
  renderJourney(byId('glossary-journey'), chainStations(row), (item) => (item.status === 'running' ? liveBox : null));
  drawLiveBox(row);
  show('glossary-chain-cancel-btn', row.status === 'submitted' || row.status === 'polling');
  if ((row.status === 'failed' || row.status === 'cancelled') && !chain.reconciled) reconcile(jobId);
}

export function chainStations(row) {
  const plan = Array.isArray(row.stage_plan) && row.stage_plan.length > 0 ? row.stage_plan : row.stage ? [row.stage] : [];
  let index = Number.isInteger(row.stage_index) ? row.stage_index : 0;
  if (!Number.isInteger(row.stage_index)) index = row.stage ? plan.indexOf(row.stage) + 1 : 0;
  return plan.map((id, i) => {
    const p = i + 1;
    const status = p < index ? 'done' : p > index ? 'pending' : row.status === 'failed' ? 'failed' : 'running';
    return {
      kind: 'step',
      id,
      label: uiText(`glossaryChain.station.${id}`, { defaultValue: id }),
      sub: uiText(`glossaryChain.blurb.${id}`, { defaultValue: '' }),
      status,
      doneAt: null,
    };
  });
}

function setBar(percent) {
  const bar = byId('glossary-chain-bar');
  if (!bar) return;
  bar.classList.toggle('indeterminate', percent === null);
  bar.style.width = percent === null ? '' : `${percent}%`;
}

function drawLiveBox(row) {
  const provider = providerDisplayName(row.provider);
  const collecting = row.status === 'ready_to_collect';
  const counts = row.counts;
  const total = counts?.total ?? 0;
  const completed = counts?.completed ?? 0;
  const waitingHeadline = () => {
    if (!Number.isFinite(row.submitted_at)) return uiText('glossaryChain.noPct', { provider });
    const elapsed = formatDuration(Date.now() - row.submitted_at * 1000);
    return completed > 0 ? uiText('glossaryChain.waiting', { provider, elapsed }) : uiText('glossaryChain.waitingQueued', { provider, elapsed });
  };
  let headline;
  if (collecting) {
    setBar(null);
    headline = uiText('glossaryChain.collecting');
  } else if (counts && total > 1) {
    setBar(completed > 0 ? Math.min(100, Math.round((completed / total) * 100)) : null);
    headline = waitingHeadline();
  } else {
    setBar(null);
    headline = waitingHeadline();
  }
  byId('glossary-chain-headline').textContent = headline;

  const parts = [];
  if (counts && total > 1) {
    let slices = uiText('glossaryChain.slices', { completed, total });
    if ((counts.failed ?? 0) > 0) slices += uiText('glossaryChain.slicesFailed', { failed: counts.failed });
    parts.push(slices);
  } else if (counts) {
    parts.push(uiText('glossaryChain.oneRequest'));
  } else if (!collecting) {
    parts.push(uiText('glossaryChain.noPct', { provider }));
  }
  if (Number.isFinite(row.chain_cost_usd)) parts.push(uiText('glossaryChain.spentSoFar', { cost: row.chain_cost_usd.toFixed(4) }));
  const detail = byId('glossary-chain-detail');
  detail.textContent = parts.join(' · ');
  detail.hidden = parts.length === 0;

  const checked = [];
  if (!collecting) {
    const next = nextCheckText(row.next_check_at);
    checked.push(Number.isFinite(counts?.checked_at) ? `${lastCheckedText(counts.checked_at)} · ${next}` : next);
  }
  if (row.last_check_error && row.last_check_error !== 'no_api_key') checked.push(uiText('glossaryChain.stalled', { error: row.last_check_error }));
  const checkedEl = byId('glossary-chain-checked');
  checkedEl.textContent = checked.join(' ');
  checkedEl.hidden = checked.length === 0;
  show('glossary-chain-live', true);
}

async function checkFallback(jobId) {
  chain.fallbackChecked = true;
  try {
    const job = await invoke('get_job_status', { jobId });
    let extra = null;
    try {
      extra = typeof job?.extra === 'string' ? JSON.parse(job.extra) : null;
    } catch {
      extra = null;
    }
    const reason = typeof extra?.batch_fallback_reason === 'string' ? extra.batch_fallback_reason.trim() : '';
    if (!reason) return;
    const note = byId('glossary-chain-fallback');
    if (note) {
      note.textContent = uiText('glossaryChain.realtimeFallback', { reason });
      note.hidden = false;
    }
    debugLog(`[glossary-chain] not queued: ${reason}`);
  } catch {
    // The note is a courtesy; the run goes on without it.
  }
}

async function reconcile(jobId) {
  chain.reconciled = true;
  let job;
  try {
    job = await invoke('get_job_status', { jobId });
  } catch (error) {
    debugLog(`[glossary-chain] reconcile error: ${errorText(error)}`);
    chain.reconciled = false;
    return;
  }
  if (!job?.status) return;
  if (!['complete', 'failed', 'cancelled'].includes(job.status)) {
    chain.reconciled = false;
    return;
  }
  debugLog(`[glossary-chain] reconciling terminal status ${job.status} for ${jobId}`);
  const fields = ['status', 'phase', 'phase_label', 'error', 'epub_id', 'cost_usd'];
  const message = {
    job_id: jobId,
    current_chapter: null,
    total_chapters: null,
    output_path: null,
  };
  for (const field of fields) message[field] = job[field] ?? null;
  app.handleProgressEvent(message);
}

// ---- Local stations of a realtime glossary run ----

export function setLocalGlossaryStations({ namesTerms = false, series = false, voiceStyle = false } = {}) {
  const stations = [];
  const station = (id, key, phases) => ({ kind: 'step', id, label: uiText(key), phases, status: 'pending', doneAt: null });
  if (namesTerms) stations.push(station('glossary_fast', 'grid.step.namesTerms', ['generating_glossary', 'glossary_fast']));
  if (series) stations.push(station('glossary_series', 'grid.step.series', ['glossary_series']));
  if (voiceStyle) stations.push(station('glossary_style', 'grid.step.voiceStyle', ['glossary_style']));
  chain.local = stations;
  chain.furthest = -1;
  renderLocalGlossaryStations();
}

export function advanceLocalGlossaryStations(phase, status) {
  const stations = chain.local;
  if (!stations) return;
  const stamp = (s) => {
    if (s.status === 'running') s.doneAt = Date.now();
    s.status = 'done';
  };
  if (status === 'complete') {
    stations.forEach(stamp);
  } else if (status === 'failed') {
    const running = stations.find((s) => s.status === 'running');
    if (running) running.status = 'failed';
  } else {
    const index = stations.findIndex((s) => s.phases.includes(phase));
    if (index < 0 || index < chain.furthest) return;
    chain.furthest = index;
    stations.forEach((s, i) => {
      if (i < index) stamp(s);
      else s.status = i === index ? 'running' : 'pending';
    });
  }
  renderLocalGlossaryStations();
}

export function renderLocalGlossaryStations() {
  if (chain.known || !chain.local) return;
  show('glossary-edit-progress', false);
  show('glossary-chain', true);
  show('glossary-chain-cancel-btn', chain.local.some((s) => s.status === 'running' || s.status === 'pending'));
  renderJourney(
    byId('glossary-journey'),
    chain.local.map((s) => ({ ...s, sub: stationBlurb(s.id) })),
    () => null,
  );
}

// ---- Cancel ----

export async function cancelGlossaryRun(jobId) {
  if (page.translateViewState.kind !== 'glossary-generating') return;
  const button = byId('glossary-chain-cancel-btn');
  if (button) {
    button.disabled = true;
    button.textContent = uiText('glossaryChain.cancelling');
  }
  try {
    await invoke('cancel_job', { jobId });
    debugLog(`[glossary-chain] cancel sent for ${jobId}`);
  } catch (error) {
    debugLog(`[error] glossary chain cancel failed: ${errorText(error)}`);
    if (button) {
      button.disabled = false;
      button.textContent = uiText('glossaryChain.cancelBtn');
    }
  }
}

byId('glossary-chain-cancel-btn')?.addEventListener('click', () => app.openCancelBatchDialog('glossary'));

export const glossaryChainState = chain;

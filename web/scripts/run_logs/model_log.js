// The Model log: every model request of the focused run as numbers, refreshed while the
// dialog is open, and the progress screen's line that repeats the newest request while
// a run on the user's own endpoint is in progress.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { currentUiLanguage, uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';

export const exchangeRefreshMs = 5000;
export const lastRequestMs = 4000;
// Entries written just before the run's start belong to it (the clocks of page and
// engine are read a moment apart).
const startSlackS = 2;

// The run the logs are read for: its model and when it started (seconds).
export const runLogContext = { model: '', startedAt: 0 };

let exchangeRefreshTimer = null;
let lastRequestTimer = null;

const steps = {
  _request_translations: 'exchange.step.translate',
  _translate_single_block: 'exchange.step.rescue',
  _translate_single_block_self_correct: 'exchange.step.rescue',
  _translate_single_block_plaintext: 'exchange.step.rescue',
  _polish_single_block: 'exchange.step.polish',
  critic_chapter: 'exchange.step.review',
  chapter_detect: 'exchange.step.check',
};

export function stepText(caller) {
  const name = typeof caller === 'string' ? caller : '';
  if (steps[name]) return uiText(steps[name]);
  const lower = name.toLowerCase();
  if (lower.includes('polish')) return uiText('exchange.step.polish');
  if (['gloss', 'schema', 'extract', 'term', 'voice', 'style'].some((w) => lower.includes(w))) return uiText('exchange.step.glossary');
  return name;
}

// What came of one request, and its tone.
export function resultOf(entry) {
  if (entry.outcome === 'error') {
    const status = entry.status != null ? ` (HTTP ${entry.status})` : '';
    return { text: `${entry.error ?? ''}${status}`, tone: 'is-bad' };
  }
  if (entry.finish_reason === 'length') return { text: uiText('exchange.result.cut'), tone: 'is-warn' };
  if (entry.answer_chars) return { text: uiText('exchange.result.done'), tone: '' };
  return { text: uiText('exchange.result.empty'), tone: 'is-warn' };
}

// Grouped in the page's language, not the system's: a C locale would show no grouping.
const grouped = (value) => value.toLocaleString(currentUiLanguage());
const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? grouped(value) : '—');

export async function loadRunExchanges(epubId) {
  const entries = await invoke('get_exchange_log', { epubId });
  const list = Array.isArray(entries) ? entries : [];
  if (!(runLogContext.startedAt > 0)) return list;
  return list.filter((e) => (typeof e.ts === 'number' ? e.ts : 0) >= runLogContext.startedAt - startSlackS);
}

function status(text) {
  const line = byId('exchange-modal-status');
  if (!line) return;
  line.textContent = text;
  line.hidden = false;
}

export function exchangeSummary(entries) {
  const parts = [uiText('exchange.summary', {
    requests: entries.length,
    failed: entries.filter((e) => e.outcome === 'error').length,
    cut: entries.filter((e) => e.finish_reason === 'length').length,
  })];
  const completion = entries.reduce((t, e) => t + (Number(e.completion_tokens) || 0), 0);
  const reasoning = entries.reduce((t, e) => t + (Number(e.reasoning_tokens) || 0), 0);
  if (completion > 0 && reasoning > 0) parts.push(uiText('exchange.summaryThinking', { share: Math.round((reasoning / completion) * 100) }));
  const newest = entries.at(-1);
  if (newest?.model) parts.push(newest.thinking ? `${newest.model} · ${newest.thinking}` : newest.model);
  return parts.join(' · ');
}

function cell(row, text, className = '') {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.append(td);
  return td;
}

function drawExchanges(entries) {
  const table = byId('exchange-table');
  const summary = byId('exchange-modal-summary');
  if (entries.length === 0) {
    if (table) table.hidden = true;
    if (summary) summary.hidden = true;
    status(uiText('exchange.empty'));
    return;
  }
  byId('exchange-modal-status').hidden = true;
  summary.textContent = exchangeSummary(entries);
  summary.hidden = false;
  const rows = [];
  for (const entry of [...entries].reverse()) {
    const failed = entry.outcome === 'error';
    const result = resultOf(entry);
    const row = document.createElement('tr');
    const time = typeof entry.ts === 'number' ? new Date(entry.ts * 1000).toLocaleTimeString(currentUiLanguage()) : '—';
    cell(row, time, 'exchange-time');
    const attempt = Number(entry.attempt);
    cell(row, attempt > 1 ? `${stepText(entry.caller)} · ${uiText('exchange.retry', { n: attempt })}` : stepText(entry.caller));
    cell(row, result.text, `exchange-result ${result.tone}`.trim());
    cell(row, typeof entry.seconds === 'number' ? uiText('exchange.seconds', { value: Math.round(entry.seconds) }) : '—', 'num');
    cell(row, number(entry.max_tokens), 'num exchange-muted');
    cell(row, failed ? '—' : number(entry.prompt_tokens ?? 0), 'num');
    cell(row, failed ? '—' : number(entry.completion_tokens ?? 0), 'num');
    cell(row, failed ? '—' : number(entry.reasoning_tokens ?? 0), 'num');
    cell(row, failed ? '—' : uiText('exchange.chars', { value: grouped(entry.answer_chars ?? 0) }), 'num');
    rows.push(row);
    if (failed && typeof entry.message === 'string' && entry.message !== '') {
      row.classList.add('has-message');
      const message = document.createElement('tr');
      message.className = 'exchange-message';
      const td = cell(message, entry.message);
      td.colSpan = 9;
      rows.push(message);
    }
  }
  byId('exchange-tbody').replaceChildren(...rows);
  table.hidden = false;
}

export async function refreshExchangeModal(epubId) {
  let entries;
  try {
    entries = await loadRunExchanges(epubId);
  } catch (error) {
    status(uiText('exchange.loadError', { error: String(error?.message ?? error) }));
    return;
  }
  drawExchanges(entries);
}

function stopExchangeRefresh() {
  clearInterval(exchangeRefreshTimer);
  exchangeRefreshTimer = null;
}

export async function openExchangeModal() {
  const epubId = page.currentEpubId;
  const dialog = byId('exchange-modal');
  if (!epubId || !dialog) return;
  byId('exchange-table').hidden = true;
  byId('exchange-modal-summary').hidden = true;
  status(uiText('common.loading'));
  openModal(dialog);
  await refreshExchangeModal(epubId);
  stopExchangeRefresh();
  if (dialog.open) exchangeRefreshTimer = setInterval(() => refreshExchangeModal(epubId), exchangeRefreshMs);
}

export function wireExchangeModal() {
  const dialog = byId('exchange-modal');
  if (!dialog) return;
  byId('exchange-modal-close')?.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', stopExchangeRefresh);
}

function lineShown(line) {
  return line.parentElement != null && line.parentElement.offsetParent !== null;
}

export async function refreshLastRequestLine() {
  const line = byId('last-request-line');
  const epubId = page.currentEpubId;
  if (!line || !epubId || !lineShown(line)) return;
  let entries;
  try {
    entries = await loadRunExchanges(epubId);
  } catch {
    return;
  }
  const newest = entries.at(-1);
  if (!newest) return;
  const seconds = Math.round(Number(newest.seconds) || 0);
  let warn;
  if (newest.outcome === 'error') {
    line.textContent = uiText('exchange.last.error', { seconds, error: resultOf(newest).text });
    warn = true;
  } else {
    const cut = newest.finish_reason === 'length';
    const answer = newest.answer_chars
      ? uiText('exchange.last.answer', { value: grouped(newest.answer_chars) })
      : uiText('exchange.last.noAnswer');
    let text = uiText('exchange.last.answered', {
      seconds,
      inTokens: number(newest.prompt_tokens ?? 0),
      outTokens: number(newest.completion_tokens ?? 0),
      thinking: number(newest.reasoning_tokens ?? 0),
      answer,
    });
    if (cut) text += ` · ${uiText('exchange.result.cut')}`;
    line.textContent = text;
    warn = cut || !newest.answer_chars;
  }
  line.classList.toggle('is-warn', warn);
  line.hidden = false;
}

export function stopLastRequestLine() {
  clearInterval(lastRequestTimer);
  lastRequestTimer = null;
}

// Called when a run is prepared: only a run on the user's own endpoint shows the line.
export function startLastRequestLine(model, startedAtMs) {
  runLogContext.model = typeof model === 'string' ? model : '';
  runLogContext.startedAt = Number.isFinite(startedAtMs) ? startedAtMs / 1000 : Date.now() / 1000;
  stopLastRequestLine();
  const line = byId('last-request-line');
  if (line) line.hidden = true;
  if (runLogContext.model.startsWith('custom/')) lastRequestTimer = setInterval(refreshLastRequestLine, lastRequestMs);
}

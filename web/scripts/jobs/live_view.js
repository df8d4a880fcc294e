// The live side-by-side dialog ("Watch it translate") and the run-read panel under the
// chapter grid: both read one finished chapter at a time from the book folder and show
// book markup only after the sanitiser. Chapters arrive whole, as the engine writes a
// chapter file once all of it is done; an unchanged answer leaves the page untouched.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { openModal } from '../shell/modals.js';
import { uiText } from '../shell/i18n.js';
import { chapterHtmlToSafeHtml } from '../shell/sanitize.js';
import { page } from '../shell/state.js';
import { chapterTilesShown, gridState, keptDoneSet, setPinnedChapter } from './run_grid.js';

export const livePollMs = 2000;
export const runReadPollMs = 3000;

// ---- Markup helpers shared with Compare & Edit ----

const blockSelector = 'p, h1, h2, h3, h4, h5, h6, li, blockquote, figcaption, dt, dd, td, th, pre, div[data-tarno-run], span[data-tarno-run]';

export async function safeFragment(xhtml) {
  const holder = document.createElement('div');
  holder.innerHTML = await chapterHtmlToSafeHtml(xhtml);
  return holder;
}

export function innermostBlocks(element) {
  return [...element.querySelectorAll(blockSelector)].filter((block) => !block.querySelector(blockSelector));
}

// ---- Live chapter list ----

let rows = [];

export function clearLiveChapterList() {
  rows = [];
}

export function liveChapterCount() {
  return rows.length;
}

// True when the message yields rows.
function rowsFromMessage(e) {
  if (!Array.isArray(e.chapter_sids) || e.chapter_sids.length === 0) return rows.length > 0;
  const labels = Array.isArray(e.chapter_labels) ? e.chapter_labels : [];
  const c = Number.isFinite(e.current_chapter) ? e.current_chapter - 1 : -1;
  const doneSet = Array.isArray(e.done_indices) ? new Set(e.done_indices) : keptDoneSet();
  const skipped = new Set(Array.isArray(e.skipped_indices) ? e.skipped_indices : []);
  rows = e.chapter_sids.map((sid, index) => {
    let state;
    if (index > c) state = 'pending';
    else if (skipped.has(index)) state = 'skipped';
    else if (doneSet) state = doneSet.has(index) ? 'done' : 'running';
    else state = index === c ? 'running' : 'done';
    return { index, sid, label: labels[index] ?? '', state };
  });
  return true;
}

function followTarget() {
  for (let i = rows.length - 1; i >= 0; i -= 1) if (rows[i].state === 'done' || rows[i].state === 'skipped') return i;
  const running = rows.findIndex((row) => row.state === 'running');
  return running;
}

// ---- Live dialog ----

const live = { selected: -1, signature: null, timer: null, coupled: false };

const dialog = () => byId('live-dialog');
const dialogOpen = () => dialog()?.open === true;
const followChecked = () => byId('live-follow')?.checked === true;

function rowName(row) {
  return row.label || uiText('grid.chapterLabel', { num: row.index + 1 });
}

export function feedLiveDialog(e) {
  if (!dialogOpen()) return;
  if (!rowsFromMessage(e)) {
    showEmpty(uiText('live.notStartedYet'));
    return;
  }
  const status = byId('live-status');
  const running = rows.find((row) => row.state === 'running');
  if (status) {
    const name = running?.label.trim();
    const values = { num: (running?.index ?? 0) + 1, total: rows.length, name };
    status.textContent = running
      ? uiText(name ? 'live.status.translating' : 'live.status.translatingNoName', values)
      : uiText('live.status.idle');
  }
  const target = followTarget();
  if (followChecked() && target !== live.selected) {
    live.selected = target;
    live.signature = null;
  }
  drawRail();
  loadLive(false);
}

function drawRail() {
  const list = byId('live-rail-list');
  if (!list) return;
  const buttons = rows.map((row) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = `live-rail-row is-${row.state}`;
    button.setAttribute('role', 'option');
    button.setAttribute('aria-selected', String(row.index === live.selected));
    button.dataset.index = String(row.index);
    const name = rowName(row);
    button.title = name;
    const dot = document.createElement('span');
    dot.className = 'live-rail-dot';
    const num = document.createElement('span');
    num.className = 'live-rail-num';
    num.textContent = String(row.index + 1);
    const label = document.createElement('span');
    label.className = 'live-rail-name';
    label.textContent = name;
    button.append(dot, num, label);
    button.addEventListener('click', () => {
      if (row.index === live.selected) return;
      const follow = byId('live-follow');
      if (follow) follow.checked = false;
      live.selected = row.index;
      live.signature = null;
      drawRail();
      loadLive(true);
    });
    return button;
  });
  list.replaceChildren(...buttons);
  list.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
}

function showEmpty(text) {
  const empty = byId('live-empty');
  if (empty) {
    empty.textContent = text;
    empty.hidden = false;
  }
  for (const id of ['live-col-source', 'live-col-target']) {
    const column = byId(id);
    if (!column) continue;
    column.replaceChildren();
    column.classList.remove('is-waiting');
  }
}

function columnHead(key) {
  const head = document.createElement('div');
  head.className = 'live-col-head';
  head.textContent = uiText(key);
  return head;
}

// The caller has filtered both sides.
function drawColumns(source, target) {
  byId('live-empty').hidden = true;
  const sourceCol = byId('live-col-source');
  const targetCol = byId('live-col-target');
  if (target === null) {
    targetCol.classList.add('is-waiting');
    const waiting = document.createElement('p');
    waiting.className = 'live-waiting';
    waiting.textContent = uiText('live.waiting');
    targetCol.replaceChildren(waiting);
    sourceCol.replaceChildren(columnHead('live.col.source'), ...source.childNodes);
  } else {
    targetCol.classList.remove('is-waiting');
    const sourceBlocks = innermostBlocks(source);
    const targetBlocks = innermostBlocks(target);
    if (sourceBlocks.length > 0 && sourceBlocks.length === targetBlocks.length) {
      const left = [columnHead('live.col.source')];
      const right = [columnHead('live.col.target')];
      sourceBlocks.forEach((block, i) => {
        const a = block.cloneNode(true);
        a.classList.add('live-row');
        const b = targetBlocks[i].cloneNode(true);
        b.classList.add('live-row');
        if (targetBlocks[i].getAttribute('data-morv-untranslated') === 'true') {
          b.classList.add('is-untranslated');
          b.title = uiText('live.untranslatedBlock');
        }
        left.push(a);
        right.push(b);
      });
      sourceCol.replaceChildren(...left);
      targetCol.replaceChildren(...right);
      alignRows(left.slice(1), right.slice(1));
    } else {
      sourceCol.replaceChildren(columnHead('live.col.source'), ...source.childNodes);
      targetCol.replaceChildren(columnHead('live.col.target'), ...target.childNodes);
    }
  }
  sourceCol.scrollTop = 0;
  targetCol.scrollTop = 0;
}

// A pair of blocks starts at the same height in both columns.
function alignRows(left, right) {
  left.forEach((a, i) => {
    const b = right[i];
    const height = Math.max(a.offsetHeight, b.offsetHeight);
    a.style.minHeight = `${height}px`;
    b.style.minHeight = `${height}px`;
  });
}

async function loadLive(force) {
  if (!dialogOpen() || !page.currentEpubId || live.selected < 0) return;
  const row = rows[live.selected];
  if (!row) return;
  let pair;
  try {
    pair = await invoke('get_live_chapter_pair', { epubId: page.currentEpubId, sid: row.sid });
  } catch (error) {
    showEmpty(uiText('live.loadFailed', { error: errorText(error) }));
    return;
  }
  if (rows[live.selected]?.sid !== row.sid) return;
  const signature = `${row.sid}|${pair.translated_html != null}`;
  if (signature === live.signature && !force) return;
  live.signature = signature;
  if (pair.source_html == null) {
    showEmpty(uiText('live.noSourceYet'));
    return;
  }
  const [source, target] = await Promise.all([
    safeFragment(pair.source_html),
    pair.translated_html == null ? null : safeFragment(pair.translated_html),
  ]);
  if (live.signature !== signature) return;
  drawColumns(source, target);
}

function coupleScroll() {
  if (live.coupled) return;
  const a = byId('live-col-source');
  const b = byId('live-col-target');
  if (!a || !b) return;
  live.coupled = true;
  let ignoreUntil = null;
  const follow = (from, to) => () => {
    if (ignoreUntil === to) return;
    ignoreUntil = from;
    const fraction = from.scrollTop / Math.max(1, from.scrollHeight - from.clientHeight);
    to.scrollTop = fraction * Math.max(0, to.scrollHeight - to.clientHeight);
    requestAnimationFrame(() => requestAnimationFrame(() => (ignoreUntil = null)));
  };
  a.addEventListener('scroll', follow(a, b));
  b.addEventListener('scroll', follow(b, a));
}

export function openLiveDialog(index) {
  const element = dialog();
  if (!element) return;
  live.signature = null;
  live.selected = -1;
  rows = [];
  const sub = byId('live-sub');
  if (sub) sub.textContent = byId('progress-filename')?.textContent ?? '';
  const follow = byId('live-follow');
  if (follow) follow.checked = index === undefined || index === null;
  showEmpty(uiText('live.notStartedYet'));
  byId('live-rail-list')?.replaceChildren();
  openModal(element);
  coupleScroll();
  if (page.lastProgressEvent) feedLiveDialog(page.lastProgressEvent);
  if (Number.isInteger(index) && index >= 0 && index < rows.length) {
    live.selected = index;
    live.signature = null;
    drawRail();
    loadLive(true);
  }
  if (live.timer === null) live.timer = setInterval(() => loadLive(false), livePollMs);
}

function stopLivePoll() {
  if (live.timer !== null) clearInterval(live.timer);
  live.timer = null;
}

export function closeLiveView() {
  stopLivePoll();
  if (dialogOpen()) dialog().close();
}

function wireLiveDialog() {
  const element = dialog();
  if (!element) return;
  element.addEventListener('close', stopLivePoll);
  byId('live-close')?.addEventListener('click', closeLiveView);
  element.addEventListener('click', (event) => {
    if (event.target === element) closeLiveView();
  });
  byId('live-follow')?.addEventListener('change', (event) => {
    if (event.target.checked && page.lastProgressEvent) feedLiveDialog(page.lastProgressEvent);
  });
}

// ---- Run-read panel ----

const read = { row: -1, sourceMode: false, signature: null, summary: null, mtime: null, pinned: null, timer: null };

const polishRun = () => page.runJobKind === 'polish';

export function resetRunRead() {
  if (read.timer !== null) clearInterval(read.timer);
  read.timer = null;
  read.row = -1;
  read.sourceMode = false;
  read.signature = null;
  read.summary = null;
  read.mtime = null;
  read.pinned = null;
  const panel = byId('run-read');
  if (panel) panel.hidden = true;
  byId('run-read-body')?.replaceChildren();
}

export function feedRunRead(e) {
  const panel = byId('run-read');
  if (!panel) return;
  if (page.runIsBatch || !chapterTilesShown() || !rowsFromMessage(e) || rows.length === 0) {
    if (!panel.hidden || read.timer !== null) resetRunRead();
    return;
  }
  panel.hidden = false;
  let row = -1;
  let sourceMode = false;
  if (read.pinned !== null && rows[read.pinned]) row = read.pinned;
  else {
    for (let i = rows.length - 1; i >= 0; i -= 1) {
      if (rows[i].state === 'done') {
        row = i;
        break;
      }
    }
    if (row < 0 && !polishRun()) {
      row = rows.findIndex((r) => r.state === 'running');
      sourceMode = row >= 0;
    }
  }
  if (row !== read.row || sourceMode !== read.sourceMode) {
    read.row = row;
    read.sourceMode = sourceMode;
    read.signature = null;
    read.summary = null;
    read.mtime = null;
  }
  drawReadTitle();
  loadRead();
  if (read.timer === null) {
    read.timer = setInterval(() => {
      const kind = page.translateViewState.kind;
      if (kind !== 'translating' && kind !== 'cancelling') {
        clearInterval(read.timer);
        read.timer = null;
        return;
      }
      loadRead();
    }, runReadPollMs);
  }
}

export function ageText(seconds) {
  if (seconds < 45) return uiText('job.read.ageJustNow');
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return uiText('job.read.ageMinutes', { count: minutes });
  return uiText('job.read.ageHours', { count: Math.round(minutes / 60) });
}

function drawReadTitle() {
  const title = byId('run-read-title');
  const open = byId('run-read-open');
  const row = rows[read.row];
  if (open) open.hidden = !row || polishRun();
  if (!title) return;
  if (!row) {
    title.textContent = '';
    return;
  }
  const num = row.index + 1;
  const total = rows.length;
  const heading = row.label
    ? uiText('job.read.heading', { num, total, label: row.label })
    : uiText('job.read.headingNoLabel', { num, total });
  let suffix = null;
  if (read.sourceMode) suffix = uiText('job.read.sourceTail');
  else if (read.summary) suffix = read.summary;
  else if (Number.isFinite(read.mtime)) suffix = ageText(Date.now() / 1000 - read.mtime);
  title.textContent = suffix ? `${heading} · ${suffix}` : heading;
}

function showReadWaiting() {
  const body = byId('run-read-body');
  if (!body) return;
  const waiting = document.createElement('p');
  waiting.className = 'run-read-waiting';
  waiting.textContent = uiText(polishRun() ? 'job.read.waitingPolish' : 'job.read.waiting');
  body.replaceChildren(waiting);
  body.classList.remove('is-source');
}

function freshen(body) {
  body.scrollTop = 0;
  body.classList.remove('is-fresh');
  void body.offsetWidth;
  body.classList.add('is-fresh');
}

async function loadRead() {
  const row = rows[read.row];
  const body = byId('run-read-body');
  if (!body) return;
  if (!row || !page.currentEpubId) {
    if (read.signature !== 'waiting') {
      read.signature = 'waiting';
      showReadWaiting();
    }
    return;
  }
  if (polishRun()) {
    await loadPolishDiff(row, body);
    return;
  }
  let pair;
  try {
    pair = await invoke('get_live_chapter_pair', { epubId: page.currentEpubId, sid: row.sid });
  } catch (error) {
    debugLog(`[run-read] ${row.sid}: ${errorText(error)}`);
    return;
  }
  if (rows[read.row]?.sid !== row.sid) return;
  const text = read.sourceMode ? pair.source_html : pair.translated_html;
  const signature = `${read.sourceMode ? 's' : 't'}|${row.sid}|${text != null}`;
  if (signature === read.signature) return;
  read.signature = signature;
  if (text == null) {
    showReadWaiting();
    return;
  }
  const fragment = await safeFragment(text);
  if (read.signature !== signature) return;
  read.mtime = read.sourceMode ? null : pair.translated_mtime;
  drawReadTitle();
  body.replaceChildren(...fragment.childNodes);
  body.classList.toggle('is-source', read.sourceMode);
  freshen(body);
}

async function loadPolishDiff(row, body) {
  let diff;
  try {
    diff = await invoke('get_live_polish_diff', { epubId: page.currentEpubId, sid: row.sid });
  } catch (error) {
    debugLog(`[run-read] polish ${row.sid}: ${errorText(error)}`);
    return;
  }
  const changes = Array.isArray(diff.changes) ? diff.changes : [];
  const signature = `p|${row.sid}|${diff.done}|${diff.failed}|${changes.length}`;
  if (signature === read.signature) return;
  read.signature = signature;
  const line = (text) => {
    const p = document.createElement('p');
    p.className = 'run-read-waiting';
    p.textContent = text;
    return p;
  };
  if (!diff.done) {
    read.summary = null;
    showReadWaiting();
  } else if (diff.failed) {
    read.summary = null;
    body.replaceChildren(line(uiText('job.read.polishFailed')));
  } else if (changes.length === 0) {
    read.summary = uiText('job.read.untouchedShort');
    body.replaceChildren(line(uiText('job.read.untouched')));
  } else {
    const fragments = await Promise.all(
      changes.map((change) => Promise.all([change?.before, change?.after].map((html) => safeFragment(typeof html === 'string' ? html : '')))),
    );
    if (read.signature !== signature) return;
    read.summary = uiText('job.read.changed', { count: changes.length });
    body.replaceChildren(
      ...fragments.map(([before, after]) => {
        const item = document.createElement('div');
        item.className = 'run-read-change';
        for (const [side, key, fragment] of [
          ['run-read-before', 'job.read.before', before],
          ['run-read-after', 'job.read.after', after],
        ]) {
          const part = document.createElement('div');
          part.className = side;
          const label = document.createElement('span');
          label.className = 'run-read-side-label';
          label.textContent = uiText(key);
          part.append(label, ...fragment.childNodes);
          item.append(part);
        }
        return item;
      }),
    );
    freshen(body);
  }
  drawReadTitle();
}

export function openChapterFromGrid(index) {
  const panel = byId('run-read');
  if (!panel || panel.hidden || polishRun()) {
    openLiveDialog(index);
    return;
  }
  read.pinned = read.pinned === index ? null : index;
  setPinnedChapter(read.pinned);
  if (page.lastProgressEvent) feedRunRead(page.lastProgressEvent);
}

function wireRunRead() {
  byId('run-read-open')?.addEventListener('click', () => {
    if (read.row >= 0) openLiveDialog(read.row);
  });
}

wireLiveDialog();
wireRunRead();

export const liveViewState = { live, read, rows: () => rows, grid: gridState };

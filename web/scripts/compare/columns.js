// The two columns kept level (row padding, synchronised scrolling, jumps that centre a
// row in both), the strip of marks, the condensing header and the chapter rail.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { echoRowsOf, rewrittenLabel } from './measures.js';
import { chapterStateTexts } from './render.js';
import { bookEditCounts, chapterEdits, cmp, entryCount, isSourcePairing, stateOf, unchangedStates, views } from './state.js';

export const railWidthDefault = 260;
const railMin = 170;
const railMax = 520;
const railStep = 16;
const tipDelayMs = 300;
const focusMarkMs = 2200;
const condenseRange = 200;
const condenseAt = 56;
const expandAt = 8;

export const clampRailWidth = (value) => Math.round(Math.min(railMax, Math.max(railMin, Number.isFinite(value) ? value : railWidthDefault)));

const left = () => byId('compare-left');
const right = () => byId('compare-right');
const visibleBlocks = (column) => [...column.querySelectorAll('.cmp-flow [data-cmp-block]')].filter((b) => !b.classList.contains('cmp-row-filtered'));

// Offset of an element's top within its scrolling column.
const topIn = (column, el) => el.getBoundingClientRect().top - column.getBoundingClientRect().top + column.scrollTop;

// Pads the shorter block of every row so that each row starts level on both sides,
// then rebuilds the row-position map, the strip and the gutter.
export function alignRows() {
  const l = left();
  const r = right();
  for (const block of document.querySelectorAll('#compare-columns [data-cmp-block]')) block.style.removeProperty('--cmp-fill');
  const lb = visibleBlocks(l);
  const rb = visibleBlocks(r);
  cmp.positions = null;
  if (cmp.aligned && lb.length === rb.length && lb.length > 0) {
    const lt = lb.map((b) => topIn(l, b));
    const rt = rb.map((b) => topIn(r, b));
    const heights = (tops, blocks) => tops.map((top, i) => (i + 1 < tops.length ? tops[i + 1] - top : blocks[i].getBoundingClientRect().height));
    const lh = heights(lt, lb);
    const rh = heights(rt, rb);
    lh.forEach((h, i) => {
      const d = h - rh[i];
      if (Math.abs(d) < 0.5) return;
      (d > 0 ? rb[i] : lb[i]).style.setProperty('--cmp-fill', `${Math.abs(d)}px`);
    });
    cmp.positions = { left: lb.map((b) => topIn(l, b)), right: rb.map((b) => topIn(r, b)), leftBlocks: lb, rightBlocks: rb };
  }
  drawStrip();
  views.drawGutter();
}

// Maps a scroll offset of one column onto the other through the row tops.
export function mapScroll(offset, fromTops, toTops, fromHeight, toHeight) {
  let i = -1;
  for (let k = 0; k < fromTops.length && fromTops[k] <= offset; k += 1) i = k;
  if (i < 0) return fromTops.length && fromTops[0] > 0 ? (offset / fromTops[0]) * toTops[0] : offset;
  const fromNext = i + 1 < fromTops.length ? fromTops[i + 1] : fromHeight;
  const toNext = i + 1 < toTops.length ? toTops[i + 1] : toHeight;
  const span = fromNext - fromTops[i];
  const t = span > 0 ? (offset - fromTops[i]) / span : 0;
  return toTops[i] + t * (toNext - toTops[i]);
}

let ignoring = null;
let guardFrames = 0;

function follow(from) {
  if (ignoring === from) return;
  const to = from === left() ? right() : left();
  const p = cmp.positions;
  let target;
  if (p) {
    const [ft, tt] = from === left() ? [p.left, p.right] : [p.right, p.left];
    target = mapScroll(from.scrollTop, ft, tt, from.scrollHeight, to.scrollHeight);
  } else {
    const range = from.scrollHeight - from.clientHeight;
    target = range > 0 ? (from.scrollTop / range) * (to.scrollHeight - to.clientHeight) : 0;
  }
  ignoring = to;
  guardFrames += 1;
  to.scrollTop = target;
  const mine = guardFrames;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (mine === guardFrames) ignoring = null;
  }));
}

function condense() {
  const r = right();
  const content = byId('compare-content');
  if (r.scrollHeight - r.clientHeight < condenseRange) {
    content.classList.remove('cmp-condensed');
    return;
  }
  if (r.scrollTop > condenseAt) content.classList.add('cmp-condensed');
  else if (r.scrollTop <= expandAt) content.classList.remove('cmp-condensed');
}

export function attachScrolling() {
  for (const column of [left(), right()]) {
    column.addEventListener('scroll', () => {
      follow(column);
      condense();
      hideTip();
    }, { passive: true });
  }
  window.addEventListener('resize', () => {
    if (byId('compare-modal').open) alignRows();
  });
}

// Scrolls both columns so that row `index` stands in their middle, and marks it.
export function centreRow(index, markClass = 'cmp-find-target') {
  const p = cmp.positions;
  for (const block of document.querySelectorAll(`#compare-columns .${markClass}`)) block.classList.remove(markClass);
  const marks = [...document.querySelectorAll(`#compare-columns [data-cmp-block="${index}"]`)];
  for (const block of marks) block.classList.add(markClass);
  if (markClass === 'cmp-block-focus') setTimeout(() => marks.forEach((b) => b.classList.remove(markClass)), focusMarkMs);
  if (!p) return;
  const at = p.rightBlocks.findIndex((b) => b.dataset.cmpBlock === String(index));
  if (at < 0) return;
  ignoring = null;
  for (const [column, tops, blocks] of [[left(), p.left, p.leftBlocks], [right(), p.right, p.rightBlocks]]) {
    const height = blocks[at].getBoundingClientRect().height;
    column.scrollTop = Math.max(0, tops[at] - (column.clientHeight - height) / 2);
  }
  ignoring = left();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    ignoring = null;
  }));
}

// Opens chapter `chapterIndex` when needed (through the leave guard), turns the row
// filters off and centres the row.
export async function jumpTo(chapterIndex, row, markClass = 'cmp-find-target') {
  if (chapterIndex !== cmp.index) {
    if (!(await views.selectChapter(chapterIndex))) return;
  }
  await views.setFiltersOff();
  centreRow(row, markClass);
}

// Strip of marks: echo rows in source pairings, changed rows in the polish pairing.
export function drawStrip() {
  const strip = byId('compare-strip');
  const columns = byId('compare-columns');
  const rows = cmp.lastPair?.marked ?? [];
  const p = cmp.positions;
  const shown = p && rows.length > 0 && (!isSourcePairing() || !unchangedStates.has(stateOf(cmp.chapters[cmp.index])));
  strip.replaceChildren();
  strip.hidden = !shown;
  columns.classList.toggle('has-strip', Boolean(shown));
  if (!shown) return;
  const height = right().scrollHeight || 1;
  for (const row of rows) {
    const at = p.rightBlocks.findIndex((b) => b.dataset.cmpBlock === String(row));
    if (at < 0) continue;
    const mark = document.createElement('button');
    mark.type = 'button';
    mark.className = 'cmp-strip-mark';
    mark.title = uiText('compare.strip.jump');
    mark.setAttribute('aria-label', uiText('compare.strip.jump'));
    mark.style.top = `${(p.right[at] / height) * 100}%`;
    mark.addEventListener('click', () => centreRow(row));
    strip.append(mark);
  }
}

// Paired-row highlight: the block of the same index in both columns.
export function attachPairedRows() {
  const columns = byId('compare-columns');
  const mark = (index) => {
    for (const b of columns.querySelectorAll('.cmp-row-paired')) b.classList.remove('cmp-row-paired');
    if (index == null) return;
    for (const b of columns.querySelectorAll(`[data-cmp-block="${index}"]`)) b.classList.add('cmp-row-paired');
  };
  columns.addEventListener('mouseover', (event) => mark(event.target.closest?.('[data-cmp-block]')?.dataset.cmpBlock ?? null));
  columns.addEventListener('mouseleave', () => mark(null));
  right().addEventListener('focusin', (event) => mark(event.target.closest?.('[data-cmp-block]')?.dataset.cmpBlock ?? null));
  left().addEventListener('click', (event) => {
    if (!cmp.editMode || String(window.getSelection() ?? '') !== '') return;
    const index = event.target.closest?.('[data-cmp-block]')?.dataset.cmpBlock;
    const target = index == null ? null : right().querySelector(`[data-cmp-block="${index}"]`);
    if (target) target.focus({ preventScroll: true });
  });
}

// ---- The chapter rail ----

export function applyRailWidth(width) {
  byId('compare-body').style.setProperty('--cmp-rail-w', `${clampRailWidth(width)}px`);
}

const railWidthNow = () => parseFloat(byId('compare-body').style.getPropertyValue('--cmp-rail-w')) || railWidthDefault;

function storeRailWidth() {
  invoke('ui_pref_set_num', { name: 'compareRailWidth', value: railWidthNow() }).catch(() => {});
}

export function attachRailGrip() {
  const grip = byId('compare-grip');
  grip.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = railWidthNow();
    grip.setPointerCapture(event.pointerId);
    grip.classList.add('is-dragging');
    document.body.classList.add('cmp-resizing');
    const move = (e) => {
      applyRailWidth(startWidth + (e.clientX - startX));
      alignRows();
    };
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.classList.remove('is-dragging');
      document.body.classList.remove('cmp-resizing');
      storeRailWidth();
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up, { once: true });
    grip.addEventListener('pointercancel', up, { once: true });
  });
  grip.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    event.stopPropagation();
    applyRailWidth(railWidthNow() + (event.key === 'ArrowLeft' ? -railStep : railStep));
    storeRailWidth();
    alignRows();
  });
}

const dotKinds = {
  translated: 'done', gaps: 'fault', missing: 'fault', unchanged_selected: 'hollow dashed', unchanged_skipped: 'hollow', unchanged_unknown: 'hollow', no_text: 'hollow', unknown: 'hollow',
};

function railFigure(i) {
  const chapter = cmp.chapters[i];
  const state = stateOf(chapter);
  if (isSourcePairing()) {
    if (state === 'gaps') return { mark: '⚠', text: uiText('compare.rail.gaps'), title: chapterStateTexts(chapter).title, kind: 'fault' };
    if (unchangedStates.has(state)) return null;
    const n = echoRowsOf(i);
    return n > 0 ? { mark: '≡', text: String(n), title: uiText('compare.rail.echoed.title', { count: n }), kind: 'echo' } : null;
  }
  const m = cmp.measures?.[i];
  if (!m || !m.aligned || m.blocksChanged <= 0) return null;
  const label = rewrittenLabel(m);
  return label ? { mark: '', text: label, title: uiText('compare.rail.rewritten.title'), kind: 'rewritten' } : null;
}

// The marked share of a chapter for its density bar.
export function markedShare(i) {
  const edits = entryCount(chapterEdits(cmp.chapters[i]));
  let share = 0;
  if (isSourcePairing()) {
    const rows = cmp.echo?.[i]?.rows ?? 0;
    share = rows > 0 ? (echoRowsOf(i) + edits) / rows : 0;
  } else {
    const total = cmp.measures?.[i]?.blocksTotal ?? 0;
    share = total > 0 ? edits / total : 0;
  }
  return Math.min(1, share);
}

// The rail's label of a chapter option (also the narrow-window select's).
export function chapterFigureText(i) {
  const chapter = cmp.chapters[i];
  if (isSourcePairing()) return chapterStateTexts(chapter).label;
  const m = cmp.measures?.[i];
  return m && m.aligned && m.blocksChanged > 0 ? rewrittenLabel(m) : '';
}

let tipTimer = null;

function showTip(anchor, text, now) {
  clearTimeout(tipTimer);
  const tip = byId('compare-rail-tip');
  const place = () => {
    tip.textContent = text;
    tip.hidden = false;
    const rail = byId('compare-rail-list').getBoundingClientRect();
    const a = anchor.getBoundingClientRect();
    const t = tip.getBoundingClientRect();
    const x = Math.min(rail.right + 8, window.innerWidth - t.width - 8);
    const y = Math.min(Math.max(8, a.top + a.height / 2 - t.height / 2), window.innerHeight - t.height - 8);
    tip.style.left = `${Math.max(8, x)}px`;
    tip.style.top = `${y}px`;
  };
  if (now) place();
  else tipTimer = setTimeout(place, tipDelayMs);
}

export function hideTip() {
  clearTimeout(tipTimer);
  const tip = byId('compare-rail-tip');
  if (tip) tip.hidden = true;
}

export function attachRail() {
  const list = byId('compare-rail-list');
  list.addEventListener('pointerover', (event) => {
    const part = event.target.closest?.('[data-tip]');
    if (part) showTip(part, part.dataset.tip, false);
  });
  list.addEventListener('pointerout', hideTip);
  list.addEventListener('focusin', (event) => {
    const part = event.target.closest?.('[data-tip]');
    if (part) showTip(part, part.dataset.tip, true);
  });
  list.addEventListener('focusout', hideTip);
  list.addEventListener('scroll', hideTip, { passive: true });
  list.addEventListener('click', async (event) => {
    hideTip();
    const row = event.target.closest?.('.cmp-rail-row');
    if (!row) return;
    const index = Number(row.dataset.index);
    if (event.target.closest('.cmp-rail-edits')) {
      if (await views.selectChapter(index)) views.setEditedOnly(true);
      return;
    }
    views.selectChapter(index);
  });
  list.addEventListener('keydown', async (event) => {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    event.stopPropagation();
    views.selectChapter(cmp.index + (event.key === 'ArrowUp' ? -1 : 1));
  });
}

const span = (className, text) => {
  const el = document.createElement('span');
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
};

export function renderRail() {
  const list = byId('compare-rail-list');
  const rows = cmp.chapters.map((chapter, i) => {
    const state = stateOf(chapter);
    const { label, title } = chapterStateTexts(chapter);
    const row = document.createElement('li');
    row.className = 'cmp-rail-row';
    row.role = 'option';
    row.dataset.index = String(i);
    row.setAttribute('aria-selected', String(i === cmp.index));
    row.classList.toggle('is-selected', i === cmp.index);
    row.classList.toggle('is-muted', unchangedStates.has(state) || state === 'missing');
    row.dataset.tip = `${chapter.name} — ${label}`;
    row.setAttribute('aria-label', `${i + 1}. ${chapter.name} — ${label}`);
    const dot = span(`cmp-dot is-${dotKinds[state].replace(' ', ' is-')}`);
    dot.dataset.tip = title;
    row.append(dot, span('cmp-rail-num', String(i + 1)), span('cmp-rail-name', chapter.name));
    const figure = railFigure(i);
    if (figure) {
      const fig = span(`cmp-rail-fig is-${figure.kind}`, figure.mark ? `${figure.mark} ${figure.text}` : figure.text);
      fig.dataset.tip = figure.title;
      row.append(fig);
    }
    const edits = entryCount(chapterEdits(chapter));
    if (edits > 0) {
      const mark = span('cmp-rail-edits', `✎ ${edits}`);
      mark.dataset.tip = uiText('compare.edit.railTitle', { count: edits });
      row.append(mark);
    }
    const share = markedShare(i);
    if (share > 0) {
      const pct = Math.max(1, Math.round(share * 100));
      const bar = span('cmp-rail-density');
      bar.style.setProperty('--share', `${pct}%`);
      bar.dataset.tip = uiText('compare.rail.density', { pct });
      row.append(bar);
    }
    return row;
  });
  list.replaceChildren(...rows);
  list.querySelector('.is-selected')?.scrollIntoView({ block: 'nearest' });
}


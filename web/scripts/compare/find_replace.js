// The find panel: the whole book searched in either column, a word replaced everywhere
// in the translation as one book-wide save that one Undo takes back, and the way into
// the term sweep when the original is searched.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { applyOverlays, chapterBlocks, compareBlockHtml, mergeChapterList } from './blocks.js';
import { adaptCase, comparePattern, countMatches, snippetParts } from './find_text.js';
import { chapterEdits, cmp, isSourcePairing, leftHtml, passKind, rightHtml, views } from './state.js';
import { clearSweep, startSweep, sweepRunning } from './term_sweep.js';

const debounceMs = 180;
const listMax = 300;
const snippetBefore = 45;
const snippetAfter = 75;
const plainSnippet = 140;
const lookupMin = 2;
const lookupMax = 60;
// Work on the book is cut into slices of about this long, so that the window answers
// between them.
const sliceMs = 12;

const find = {
  open: false,
  hits: [],
  matches: 0,
  pos: -1,
  seq: 0,
  timer: null,
  undo: null, // {pass, chapters: [{chapter_id, blocks}], count}
  busy: false,
};

// Per chapter and column, the block texts last searched, and what they were built from.
const textCache = new Map();

const panel = () => byId('compare-find');
const side = () => byId('compare-find-side').value;
const query = () => byId('compare-find-q').value.trim();
const replacement = () => byId('compare-find-r').value.trim();
const target = () => byId('compare-term-target').value.trim();
const matchCase = () => byId('compare-find-case').checked;
const wholeWord = () => byId('compare-find-whole').checked;
const searchingSource = () => side() === 'left' && isSourcePairing();

export const findIsOpen = () => find.open;
export const currentPattern = () => comparePattern(query(), { matchCase: matchCase(), wholeWord: wholeWord() });

let sliceStart = 0;
async function yieldNow() {
  if (performance.now() - sliceStart < sliceMs) return;
  await new Promise((resolve) => setTimeout(resolve, 0));
  sliceStart = performance.now();
}

function setBusy(on) {
  find.busy = on;
  panel().setAttribute('aria-busy', String(on));
}

// ---- the texts searched ----

async function blockTexts(index, column) {
  const chapter = cmp.chapters[index];
  const html = column === 'left' ? leftHtml(chapter) : rightHtml(chapter);
  if (typeof html !== 'string') return [];
  const saved = column === 'right' ? JSON.stringify(chapterEdits(chapter)) : '';
  const key = `${cmp.pairing}|${column}|${index}`;
  const cached = textCache.get(key);
  if (cached && cached.html === html && cached.saved === saved) return cached.texts;
  const blocks = column === 'left' ? await chapterBlocks(html) : await applyOverlays(html, chapterEdits(chapter));
  const texts = blocks.map(({ block }) => (block.textContent ?? '').trim());
  textCache.set(key, { html, saved, texts });
  return texts;
}

// ---- search ----

export async function compareFind() {
  clearTimeout(find.timer);
  const seq = ++find.seq;
  const remembered = find.hits[find.pos] ?? null;
  const re = currentPattern();
  if (!re) {
    setBusy(false);
    find.hits = [];
    find.matches = 0;
    find.pos = -1;
    refreshControls();
    highlightShown();
    return;
  }
  setBusy(true);
  sliceStart = performance.now();
  const hits = [];
  let matches = 0;
  const column = side();
  for (let i = 0; i < cmp.chapters.length; i += 1) {
    const texts = await blockTexts(i, column);
    if (seq !== find.seq) return;
    texts.forEach((text, block) => {
      if (!text) return;
      const count = countMatches(text, re);
      if (count === 0) return;
      re.lastIndex = 0;
      const first = re.exec(text);
      hits.push({ chapter: i, block, count, text, at: first.index, length: first[0].length });
      matches += count;
    });
    await yieldNow();
    if (seq !== find.seq) return;
  }
  setBusy(false);
  find.hits = hits;
  find.matches = matches;
  find.pos = remembered ? hits.findIndex((h) => h.chapter === remembered.chapter && h.block === remembered.block) : -1;
  refreshControls();
  highlightShown();
}

function searchSoon() {
  clearTimeout(find.timer);
  // Until the search runs, the count and list belong to the text typed before.
  setBusy(true);
  find.timer = setTimeout(compareFind, debounceMs);
}

// ---- controls ----

function hitChapters() {
  return new Set(find.hits.map((h) => h.chapter)).size;
}

function refreshControls() {
  const count = byId('compare-find-count');
  count.textContent = !query() ? '' : find.hits.length === 0 ? uiText('compare.find.none') : uiText('compare.find.count', { matches: find.matches, chapters: hitChapters() });
  byId('compare-find-stepper').hidden = find.hits.length === 0;
  byId('compare-find-pos').textContent = find.pos < 0
    ? uiText('compare.find.stepReady', { count: find.hits.length })
    : uiText('compare.find.stepAt', { i: find.pos + 1, count: find.hits.length });
  const right = side() === 'right';
  byId('compare-find-replace-row').hidden = !right;
  const replaceAll = byId('compare-find-replace-all');
  const canReplace = find.matches > 0 && replacement() !== '';
  replaceAll.disabled = !canReplace || find.busy;
  replaceAll.textContent = canReplace ? uiText('compare.find.replaceAllN', { count: find.matches }) : uiText('compare.find.replaceAll');
  const undo = byId('compare-find-undo');
  undo.hidden = !find.undo || !right;
  if (find.undo) undo.textContent = uiText('compare.find.undo', { count: find.undo.count });
  byId('compare-term-row').hidden = !searchingSource();
  byId('compare-term-apply').disabled = find.matches === 0 || target() === '' || sweepRunning();
  // The read-only note stands while the original is searched; other notes belong to the
  // translation's replace row.
  if (searchingSource()) note(uiText('compare.find.originalReadOnly'));
  else if (byId('compare-find-note').dataset.kind === 'readonly') note('');
  byId('compare-find-note').dataset.kind = searchingSource() ? 'readonly' : '';
  renderList();
}

function note(text, warning = false) {
  const el = byId('compare-find-note');
  el.textContent = text;
  el.hidden = !text;
  el.classList.toggle('is-warning', warning);
  el.dataset.kind = '';
}

function snippet(hit) {
  const wrap = document.createElement('span');
  wrap.className = 'cmp-find-snippet';
  if (hit.length === 0) {
    wrap.textContent = hit.text.length > plainSnippet ? `${hit.text.slice(0, plainSnippet)}…` : hit.text;
    return wrap;
  }
  const { head, match, tail } = snippetParts(hit.text, hit.at, hit.length, snippetBefore, snippetAfter);
  wrap.append(head, Object.assign(document.createElement('mark'), { textContent: match }), tail);
  return wrap;
}

function renderList() {
  const list = byId('compare-find-list');
  const shown = find.hits.slice(0, listMax);
  list.replaceChildren(...shown.map((hit, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'cmp-find-hit';
    button.classList.toggle('is-current', i === find.pos);
    const place = Object.assign(document.createElement('span'), { className: 'cmp-find-place', textContent: `${hit.chapter + 1}. ${cmp.chapters[hit.chapter]?.name ?? ''}` });
    button.append(place, snippet(hit));
    button.addEventListener('click', () => {
      find.pos = i;
      refreshControls();
      views.jumpTo(hit.chapter, hit.block);
    });
    return button;
  }));
  const truncated = byId('compare-find-truncated');
  truncated.hidden = find.hits.length <= listMax;
  truncated.textContent = uiText('compare.find.listTruncated', { shown: listMax });
  list.hidden = shown.length === 0;
}

async function step(direction) {
  if (find.hits.length === 0) return;
  if (find.pos < 0) find.pos = direction > 0 ? 0 : find.hits.length - 1;
  else find.pos = (find.pos + direction + find.hits.length) % find.hits.length;
  refreshControls();
  const hit = find.hits[find.pos];
  await views.jumpTo(hit.chapter, hit.block);
}

// ---- highlights in the shown chapter ----

const highlightsSupported = () => typeof CSS !== 'undefined' && CSS.highlights && typeof Highlight === 'function';

export function clearFindHighlights() {
  if (highlightsSupported()) CSS.highlights.delete('cmp-find');
}

// Marks the matches in the searched column of the chapter on screen, one range per
// match inside a single text node.
export function highlightShown() {
  if (!highlightsSupported()) return;
  const re = find.open ? currentPattern() : null;
  if (!re) {
    clearFindHighlights();
    return;
  }
  const ranges = [];
  const column = byId(side() === 'left' ? 'compare-left' : 'compare-right');
  for (const block of column.querySelectorAll('.cmp-flow [data-cmp-block]')) {
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (node.parentElement?.closest('.cmp-echo-badge, .cmp-gloss-warn') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      re.lastIndex = 0;
      for (const m of node.data.matchAll(re)) {
        if (!m[0].length) continue;
        const range = new Range();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        ranges.push(range);
      }
    }
  }
  CSS.highlights.set('cmp-find', new Highlight(...ranges));
}

// ---- replace everywhere ----

// Replaces every match inside each text node of `block`; answers how many.
function replaceInBlock(block, re, to, exact) {
  let n = 0;
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    re.lastIndex = 0;
    const next = node.data.replace(re, (found) => {
      if (!found) return found;
      n += 1;
      return adaptCase(found, to, exact);
    });
    if (next !== node.data) node.data = next;
  }
  return n;
}

const failureOf = (reply) => (reply && typeof reply.error === 'string' && reply.error ? reply.error : 'unknown');

async function saveBook(chapters) {
  try {
    const reply = await invoke('save_book_edits', { epubId: cmp.book.epub_id, passKind: passKind(), editsJson: JSON.stringify({ chapters }) });
    return !reply || reply.ok === false ? failureOf(reply) : null;
  } catch (error) {
    return errorText(error);
  }
}

async function redraw() {
  await views.refreshEdits();
  views.renderRail();
  views.refreshChapterSelect();
  await views.renderChapter({ keepScroll: true });
  views.renderFindings();
}

export async function compareReplaceAll() {
  const from = query();
  const to = replacement();
  if (!cmp.book || find.matches === 0 || !to) return;
  let ok = false;
  try {
    ok = await shell.confirm(uiText('compare.find.confirmBody', { from, to, count: find.matches, chapters: hitChapters() }), { title: uiText('compare.find.confirmTitle'), kind: 'warning' });
  } catch (error) {
    debugLog(`[compare] ${errorText(error)}`);
  }
  if (!ok || !(await views.leaveGuard())) return;
  const re = currentPattern();
  if (!re) return;
  const exact = matchCase();
  setBusy(true);
  byId('compare-find-replace-all').disabled = true;
  note(uiText('compare.find.replacing'));
  sliceStart = performance.now();
  const chapters = [];
  const before = [];
  let paragraphs = 0;
  let replacements = 0;
  for (const chapter of cmp.chapters) {
    const html = rightHtml(chapter);
    if (typeof html !== 'string') continue;
    const saved = chapterEdits(chapter);
    const fresh = [];
    for (const b of await applyOverlays(html, saved)) {
      const n = replaceInBlock(b.block, re, to, exact);
      if (n === 0) continue;
      fresh.push({ was: b.was, html: compareBlockHtml(b.block), occurrence: b.occurrence });
      paragraphs += 1;
      replacements += n;
    }
    if (fresh.length) {
      chapters.push({ chapter_id: chapter.chapter_id, blocks: mergeChapterList(saved, fresh) });
      before.push({ chapter_id: chapter.chapter_id, blocks: mergeChapterList(saved, []) });
    }
    await yieldNow();
  }
  if (replacements === 0) {
    setBusy(false);
    note('');
    refreshControls();
    return;
  }
  const kind = passKind();
  const failed = await saveBook(chapters);
  setBusy(false);
  if (failed) {
    note(uiText('compare.find.failed', { error: failed }), true);
    refreshControls();
    return;
  }
  await redraw();
  find.undo = { pass: kind, chapters: before, count: replacements };
  await compareFind();
  note(uiText('compare.find.replaced', { replacements, paragraphs }));
  refreshControls();
}

async function undoReplace() {
  const undo = find.undo;
  if (!undo) return;
  if (undo.pass !== passKind()) {
    withdrawReplaceUndo();
    return;
  }
  const button = byId('compare-find-undo');
  button.disabled = true;
  note(uiText('compare.find.undoing'));
  const failed = await saveBook(undo.chapters);
  button.disabled = false;
  if (failed) {
    note(uiText('compare.find.failed', { error: failed }), true);
    return;
  }
  find.undo = null;
  await redraw();
  await compareFind();
  note(uiText('compare.find.undone', { count: undo.count }));
  refreshControls();
}

// Searches again when the panel is open: the edits it searched have changed.
export function refreshFind() {
  if (find.open) compareFind();
}

// Anything else that changes an edit ends the chance to undo a replacement.
export function withdrawReplaceUndo() {
  if (!find.undo) return;
  find.undo = null;
  byId('compare-find-undo').hidden = true;
}

// ---- opening and closing ----

function setExpanded(on) {
  byId('compare-find-btn').setAttribute('aria-expanded', String(on));
}

export async function openFind({ focus = true } = {}) {
  if (!find.open) {
    find.open = true;
    panel().hidden = false;
    setExpanded(true);
    await compareFind();
  }
  if (focus) {
    const field = byId('compare-find-q');
    field.focus();
    field.select();
  }
}

export function closeFind() {
  if (!find.open) return;
  find.open = false;
  clearTimeout(find.timer);
  find.seq += 1;
  find.pos = -1;
  panel().hidden = true;
  setExpanded(false);
  clearFindHighlights();
  byId('compare-find-btn').focus();
}

// The accelerator: open, close from the search field, else back to the search field.
export function findKey() {
  const field = byId('compare-find-q');
  if (!find.open) openFind();
  else if (document.activeElement === field) closeFind();
  else {
    field.focus();
    field.select();
  }
}

// On the source side with whole words (when nothing was typed yet), searched.
async function openDoor() {
  byId('compare-find-side').value = 'left';
  if (!byId('compare-find-q').value.trim()) byId('compare-find-whole').checked = true;
  if (!find.open) await openFind({ focus: false });
  else await compareFind();
  const field = byId('compare-find-q');
  field.focus();
  field.select();
}

// The glossary panel's way in: the original searched for `source`, `target` put in the
// term field, nothing spent yet.
export async function prepareTermSweep(source, targetTerm) {
  byId('compare-find-side').value = 'left';
  byId('compare-find-q').value = source;
  if (!/\s/.test(source)) byId('compare-find-whole').checked = true;
  byId('compare-term-target').value = targetTerm;
  if (!find.open) await openFind({ focus: false });
  else await compareFind();
  termNote(uiText('compare.gloss.fixBook.ready', { source, target: targetTerm }));
  byId('compare-term-target').focus();
}

function termNote(text, warning = false) {
  const el = byId('compare-term-note');
  el.replaceChildren(text);
  el.hidden = !text;
  el.classList.toggle('is-warning', warning);
}

// Every open starts from an empty panel.
export function resetFind() {
  closeFind();
  find.hits = [];
  find.matches = 0;
  find.undo = null;
  textCache.clear();
  for (const id of ['compare-find-q', 'compare-find-r', 'compare-term-target']) byId(id).value = '';
  byId('compare-find-side').value = 'right';
  byId('compare-find-case').checked = false;
  byId('compare-find-whole').checked = true;
  note('');
  termNote('');
  clearSweep();
  byId('compare-find-lookup').hidden = true;
  refreshControls();
}

// After a pairing is drawn: the door only where the original is on the left, the panel's
// rows and results for the new columns.
export function onPairingShown() {
  byId('compare-term-door').hidden = !isSourcePairing();
  withdrawReplaceUndo();
  clearSweep();
  if (find.open) compareFind();
  else refreshControls();
}

// ---- selection lookup ----

function selectionInColumns() {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const node = range.commonAncestorContainer;
  const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
  const column = el?.closest?.('#compare-left, #compare-right');
  if (!column || !el.closest('.cmp-flow')) return null;
  const text = selection.toString().trim();
  if (text.length < lookupMin || text.length > lookupMax) return null;
  return { text, column: column.id === 'compare-left' ? 'left' : 'right', rect: range.getBoundingClientRect() };
}

let lookupFor = null;
function onSelection() {
  const button = byId('compare-find-lookup');
  if (!byId('compare-modal').open) return;
  lookupFor = selectionInColumns();
  if (!lookupFor) {
    button.hidden = true;
    return;
  }
  button.style.left = `${Math.round(lookupFor.rect.left)}px`;
  button.style.top = `${Math.round(lookupFor.rect.bottom + 6)}px`;
  button.hidden = false;
}

async function lookUp(event) {
  event.preventDefault();
  const found = lookupFor;
  byId('compare-find-lookup').hidden = true;
  if (!found) return;
  byId('compare-find-side').value = found.column;
  byId('compare-find-q').value = found.text;
  if (!/\s/.test(found.text)) byId('compare-find-whole').checked = true;
  if (!find.open) await openFind({ focus: false });
  else await compareFind();
}

// ---- the sweep ----

async function sweep() {
  const re = currentPattern();
  if (!re || !searchingSource()) return;
  termNote('');
  refreshControls();
  await startSweep({
    sourceTerm: query(),
    targetTerm: target(),
    pattern: re,
    note: termNote,
    onBusy: () => refreshControls(),
    onApplied: async () => {
      withdrawReplaceUndo();
      await redraw();
      await compareFind();
    },
  });
  refreshControls();
}

export function attachFind() {
  byId('compare-find-btn').addEventListener('click', () => (find.open ? closeFind() : openFind()));
  byId('compare-term-door').addEventListener('click', openDoor);
  byId('compare-find-q').addEventListener('input', () => {
    refreshControls();
    searchSoon();
  });
  for (const id of ['compare-find-side', 'compare-find-case', 'compare-find-whole']) byId(id).addEventListener('change', compareFind);
  byId('compare-find-r').addEventListener('input', refreshControls);
  byId('compare-term-target').addEventListener('input', refreshControls);
  byId('compare-find-prev').addEventListener('click', () => step(-1));
  byId('compare-find-next').addEventListener('click', () => step(1));
  byId('compare-find-replace-all').addEventListener('click', compareReplaceAll);
  byId('compare-find-undo').addEventListener('click', undoReplace);
  byId('compare-term-apply').addEventListener('click', sweep);
  byId('compare-find-lookup').addEventListener('mousedown', lookUp);
  document.addEventListener('selectionchange', onSelection);
}

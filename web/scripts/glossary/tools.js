// The tools around the editor's lists: badges, folded tails, removal with undo, the
// filter boxes, the summary bar, the clash marks and the sizing of text areas.
import { uiText } from '../shell/i18n.js';
import { byId } from '../shell/elements.js';
import { findClashes, reaches, sentTermsCap } from './model.js';
import { button, ed, el, showStatus, withCounts } from './parts.js';

const undoMs = 6000;
const clashDelayMs = 250;
const resizeDelayMs = 120;

// ---- Occurrence badges ----

export function badge(count, authored) {
  const node = el('span', 'ge-badge', `×${count}`);
  if (authored) {
    node.classList.add('is-authored');
    node.textContent += ' ✎';
    node.title = uiText('glossaryEdit.occ.authoredTitle', { count });
  } else if (count <= 1) {
    node.classList.add('is-rare');
    node.title = uiText('glossaryEdit.occ.rareTitle');
  } else {
    node.classList.add(count >= 20 ? 'is-high' : count >= 5 ? 'is-mid' : 'is-low');
    node.title = uiText('glossaryEdit.occ.title', { count });
  }
  return node;
}

// ---- Folded tails of rare entries ----

export function tail(kind) {
  const details = el('details', 'ge-tail');
  details.dataset.geTail = kind;
  details.append(el('summary', 'ge-tail-summary'));
  details.addEventListener('toggle', () => {
    if (details.open) sizeAreas(details);
    refreshSummary();
  });
  return details;
}

export function tailItems(details) {
  return details.querySelectorAll(details.dataset.geTail === 'names' ? '.ge-name-chip' : '[data-ge-term-row]');
}

// The tail's summary counts what it holds; an empty tail is hidden.
export function updateTail(details) {
  if (!details) return;
  const count = tailItems(details).length;
  details.hidden = count === 0;
  details.querySelector('summary').textContent = uiText(details.dataset.geTail === 'names' ? 'glossaryEdit.rare.names' : 'glossaryEdit.rare.terms', { count });
}

// ---- Removal with undo ----

let pendingUndo = null;

export function cancelUndo() {
  if (pendingUndo) clearTimeout(pendingUndo.timer);
  pendingUndo = null;
}

export function removeWithUndo(element, label) {
  cancelUndo();
  const entry = { element, parent: element.parentNode, next: element.nextSibling };
  element.remove();
  afterListChange();
  const undo = button('ge-undo-btn', 'glossaryEdit.undo.action', () => {
    if (pendingUndo !== entry) return;
    cancelUndo();
    const before = entry.next && entry.next.parentNode === entry.parent ? entry.next : null;
    entry.parent.insertBefore(entry.element, before);
    afterListChange();
    sizeAreas(entry.element);
    showStatus(uiText('glossaryEdit.undo.restored'));
  });
  const text = label ? uiText('glossaryEdit.undo.removedNamed', { label }) : uiText('glossaryEdit.undo.removed');
  showStatus(text, 'ok', undo);
  entry.timer = setTimeout(() => {
    if (pendingUndo !== entry) return;
    pendingUndo = null;
    if (byId('glossary-edit-status')?.querySelector('.ge-undo-btn')) showStatus('');
  }, undoMs);
  pendingUndo = entry;
}

// After rows or chips come or go: tails, the blanks label and the summary follow.
export function afterListChange() {
  for (const details of document.querySelectorAll('#glossary-edit-body .ge-tail')) updateTail(details);
  refreshBlanksLabel();
  refreshSummary();
}

// ---- Filter boxes ----

export function filterBox(entriesOf) {
  const box = el('div', 'ge-filter');
  const field = el('input', 'ge-filter-input');
  field.type = 'search';
  field.placeholder = uiText('glossaryEdit.filter.placeholder');
  const count = el('span', 'ge-filter-count');
  field.addEventListener('input', () => {
    const query = field.value.trim().toLowerCase();
    const entries = entriesOf();
    let shown = 0;
    const opened = new Set();
    for (const entry of entries) {
      const match = query === '' || entryText(entry).includes(query);
      entry.classList.toggle('ge-filtered-out', !match);
      if (match) {
        shown += 1;
        const inTail = query !== '' && entry.closest('.ge-tail');
        if (inTail && !inTail.open) opened.add(inTail);
      }
    }
    for (const details of opened) details.open = true;
    count.textContent = query === '' ? '' : uiText('glossaryEdit.filter.count', { shown, total: entries.length });
  });
  box.append(field, count);
  return box;
}

function entryText(entry) {
  return [...entry.querySelectorAll('input:not([type=checkbox]), textarea')]
    .map((f) => f.value)
    .join(' ')
    .toLowerCase();
}

// ---- Terms: what reaches the model ----

export function termRows() {
  return [...(ed.panels.terms?.querySelectorAll('[data-ge-term-row]') ?? [])];
}

const termKey = (row) => row.querySelector('input[data-ge-term="term"]').value;
const termTranslation = (row) => row.querySelector('input[data-ge-term="suggested_translation"]').value.trim();

export function selectedThreshold() {
  const select = byId('ge-min-term-occurrences');
  return select ? Number(select.value) : 2;
}

// Rows that reach the model at `min`; unknown counts count as 0 here.
export function rowReaches(row, min) {
  if (!withCounts()) return true;
  const key = termKey(row).trim();
  return reaches(ed.termCount(key), ed.authored.terms.has(key), min, false);
}

export function refreshBlanksLabel() {
  const label = ed.panels.blanksLabel;
  if (!label) return;
  const blanks = termRows().filter((row) => termTranslation(row) === '');
  label.hidden = blanks.length === 0;
  const text = label.querySelector('.ge-blanks-text');
  if (withCounts()) {
    const sent = blanks.filter((row) => rowReaches(row, selectedThreshold())).length;
    text.textContent = uiText('glossaryEdit.blanks.labelSent', { total: blanks.length, sent });
  } else {
    text.textContent = uiText('glossaryEdit.blanks.label', { total: blanks.length });
  }
}

// ---- The summary bar ----

export function refreshSummary() {
  ed.refreshSummary?.();
}

export function summaryBar(actions) {
  const bar = el('div', 'ge-summary');
  bar.id = 'ge-summary';
  const segment = (number, key, values, style, onClick) => {
    const part = el('button', 'ge-summary-seg');
    part.type = 'button';
    const figure = el('strong', 'ge-summary-num', String(number));
    part.append(figure, el('span', 'ge-summary-text', uiText(key, values)));
    if (style && number > 0) part.classList.add(style);
    part.addEventListener('click', onClick);
    return part;
  };
  ed.refreshSummary = () => {
    const rows = termRows();
    const min = withCounts() ? selectedThreshold() : 2;
    const sent = Math.min(rows.filter((row) => rowReaches(row, min)).length, withCounts() ? sentTermsCap : Infinity);
    const parts = [segment(sent, 'glossaryEdit.summary.sent', { total: rows.length }, null, actions.toThreshold)];
    const blanks = rows.filter((row) => termTranslation(row) === '').length;
    if (blanks > 0) parts.push(segment(blanks, 'glossaryEdit.summary.blanks', {}, 'is-warn', actions.toBlanks));
    const dups = document.querySelectorAll('#glossary-edit-body .ge-dup').length;
    if (dups > 0) parts.push(segment(dups, 'glossaryEdit.summary.dups', {}, 'is-danger', actions.toFirstDup));
    let folded = 0;
    for (const details of document.querySelectorAll('#glossary-edit-body .ge-tail')) if (!details.open) folded += tailItems(details).length;
    if (folded > 0) parts.push(segment(folded, 'glossaryEdit.summary.folded', {}, null, actions.openTails));
    const children = [];
    parts.forEach((part, at) => {
      if (at > 0) children.push(el('span', 'ge-summary-sep', '·'));
      children.push(part);
    });
    bar.replaceChildren(...children);
  };
  return bar;
}

// ---- Clash marks ----

let clashTimer = null;

export function scheduleClashCheck() {
  clearTimeout(clashTimer);
  clashTimer = setTimeout(runClashCheck, clashDelayMs);
}

const kindTitles = { term: 'glossaryEdit.terms.title', rendering: 'glossaryEdit.nameRenderings.title', phrase: 'glossaryEdit.idioms.title' };

export function runClashCheck() {
  clearTimeout(clashTimer);
  const body = byId('glossary-edit-body');
  if (!body) return;
  const entries = [];
  const gather = (selector, kind, keyField, formField, attr) => {
    for (const node of body.querySelectorAll(selector)) {
      entries.push({
        kind,
        key: node.querySelector(`[${attr}="${keyField}"]`)?.value ?? '',
        form: node.querySelector(`[${attr}="${formField}"]`)?.value ?? '',
        ref: node,
      });
    }
  };
  gather('[data-ge-term-row]', 'term', 'term', 'suggested_translation', 'data-ge-term');
  gather('[data-ge-nr-card]', 'rendering', 'source', 'target_rendering', 'data-ge-nr');
  gather('[data-ge-idiom-row]', 'phrase', 'phrase', 'suggested_translation', 'data-ge-idiom');
  for (const marked of body.querySelectorAll('.ge-clash')) {
    marked.classList.remove('ge-clash');
    if (marked.dataset.geClashTitle) marked.removeAttribute('title');
    delete marked.dataset.geClashTitle;
  }
  const { marks, groups } = findClashes(entries);
  for (const { ref, other } of marks) {
    ref.classList.add('ge-clash');
    ref.title = uiText('glossaryEdit.clash.title', { section: uiText(kindTitles[other.kind]), form: other.form.trim() });
    ref.dataset.geClashTitle = '1';
  }
  let note = byId('ge-clash-note');
  if (groups === 0) {
    note?.remove();
    return;
  }
  if (!note) {
    note = el('p', 'ge-clash-note');
    note.id = 'ge-clash-note';
    body.prepend(note);
  }
  note.textContent = uiText('glossaryEdit.clash.note', { count: groups });
}

// ---- Sizing ----

export function sizeChip(field) {
  const length = Math.min(34, Math.max(5, field.value.length + 1));
  field.style.width = `${length}ch`;
}

// Text areas grow to their content, but only while visible: all heights are read in one
// pass and written in the next, so a long list costs one layout, not one per area.
export function sizeAreas(root) {
  if (!root) return;
  const areas = [...(root.matches?.('textarea') ? [root] : []), ...root.querySelectorAll('textarea.ge-area')].filter((a) => a.value !== '');
  for (const a of areas) a.style.height = '';
  const heights = areas.map((a) => (a.offsetParent === null ? null : a.scrollHeight));
  areas.forEach((a, at) => {
    if (heights[at] !== null) a.style.height = `${Math.max(24, heights[at] + 2)}px`;
  });
}

export function sizeOneArea(areaElement) {
  areaElement.style.height = '';
  areaElement.style.height = `${Math.max(24, areaElement.scrollHeight + 2)}px`;
}

let resizeTimer = null;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    const shown = document.querySelector('#glossary-edit-body .ge-panel:not([hidden])');
    if (shown && !byId('glossary-edit-body').hidden) sizeAreas(shown);
  }, resizeDelayMs);
});

// The findings bar over the whole book: chips, the focused finding with its stepper and
// the edits panel.
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { fillGlossaryPanel, glossaryChips, glossaryPanelOpen } from './adherence.js';
import { centreRow, jumpTo } from './columns.js';
import { revertBook, revertChapter } from './editing.js';
import { echoDone, echoRowsOf, isReliable, lengthChange, measuresDone, rewrittenLabel, rewrittenShare, sumMeasures } from './measures.js';
import { setOnlyMarked } from './render.js';
import { bookEditCounts, cmp, isSourcePairing, stateOf, unchangedStates, views } from './state.js';

function chip({ value, label, tone = null, title = '', action = null, pressed = false, mark = '' }) {
  const el = document.createElement(action ? 'button' : 'span');
  el.className = `cmp-chip${tone ? ` is-${tone}` : ''}`;
  if (action) {
    el.type = 'button';
    el.setAttribute('aria-pressed', String(pressed));
    el.addEventListener('click', action);
  }
  if (title) el.title = title;
  if (mark) el.append(Object.assign(document.createElement('span'), { className: 'cmp-chip-mark', textContent: mark }));
  el.append(Object.assign(document.createElement('span'), { className: 'cmp-chip-value', textContent: value }));
  el.append(Object.assign(document.createElement('span'), { className: 'cmp-chip-label', textContent: label }));
  return el;
}

function editedChip() {
  const { blocks, chapters } = bookEditCounts();
  if (blocks === 0) return [];
  return [chip({
    value: String(blocks), label: uiText('compare.chip.edited'), tone: 'edited', mark: '✎',
    title: uiText('compare.edit.count', { book: blocks, chapters }),
    action: () => toggleFindingPanel('edits'), pressed: cmp.findingPanel === 'edits',
  })];
}

function sourceChips() {
  if (!echoDone()) return [];
  const counted = cmp.echo.map((s, i) => ({ s, i })).filter(({ s }) => s.counts);
  const rows = counted.reduce((n, { s }) => n + s.rows, 0);
  if (rows === 0) {
    const note = document.createElement('span');
    note.className = 'cmp-note';
    note.textContent = uiText('compare.cross.nothingTranslated');
    return [note];
  }
  const echo = counted.reduce((n, { i }) => n + echoRowsOf(i), 0);
  const out = [chip({
    value: `${echo} / ${rows}`, label: uiText('compare.chip.rowsEcho'), tone: echo === 0 ? 'ok' : 'attention', mark: '≡',
    title: echo === 0 ? uiText('compare.cross.allTranslated', { count: counted.length }) : uiText('compare.cross.identicalRows', { count: echo, total: rows }),
    action: echo > 0 ? () => toggleSignal('echo') : null, pressed: cmp.signal === 'echo',
  })];
  const length = lengthChange(counted.reduce((n, { s }) => n + s.srcWords, 0), counted.reduce((n, { s }) => n + s.outWords, 0));
  if (length) out.push(chip({ value: length.value, label: uiText('compare.chip.length'), title: length.sentence }));
  const count = (state) => cmp.chapters.filter((c) => stateOf(c) === state).length;
  const missing = cmp.echo.filter((s) => s.missing).length;
  const states = [
    ['unchanged_selected', 'compare.chip.unchangedSelected', 'compare.cross.unchangedSelected', null, () => toggleSignal('untranslated')],
    ['unchanged_skipped', 'compare.chip.skipped', 'compare.cross.skipped', null, null],
    ['unchanged_unknown', 'compare.chip.unchangedUnknown', 'compare.cross.unchangedUnknown', null, null],
    ['gaps', 'compare.chip.gaps', 'compare.cross.gaps', 'problem', null],
  ];
  for (const [state, label, title, tone, action] of states) {
    const n = count(state);
    if (n > 0) out.push(chip({ value: String(n), label: uiText(label), title: uiText(title, { count: n }), tone, action, pressed: action && cmp.signal === 'untranslated' }));
  }
  if (missing > 0) out.push(chip({ value: String(missing), label: uiText('compare.chip.missing'), title: uiText('compare.cross.missing', { count: missing }), tone: 'problem' }));
  return out;
}

function polishChips() {
  if (!measuresDone()) return [];
  const out = [];
  const both = cmp.measures.map((m, i) => ({ m, i })).filter(({ i }) => cmp.chapters[i].translated_html != null && cmp.chapters[i].polished_html != null);
  const notPolished = cmp.chapters.length - both.length;
  const aligned = both.filter(({ m }) => m.aligned);
  const notAligned = both.length - aligned.length;
  const total = sumMeasures(aligned.map(({ m }) => m));
  const label = rewrittenLabel(total);
  if (label) out.push(chip({ value: label, label: uiText('compare.chip.wordsRewritten'), title: uiText('compare.summaryLead', { pct: label }) }));
  out.push(chip({
    value: `${total.blocksChanged} / ${total.blocksTotal}`, label: uiText('compare.chip.paragraphsTouched'),
    title: uiText('compare.paragraphsTouched', { count: total.blocksChanged, total: total.blocksTotal }),
    action: total.blocksChanged > 0 && !cmp.editMode ? () => setOnlyMarked(true) : null,
  }));
  const words = sumMeasures(both.map(({ m }) => m));
  const length = lengthChange(words.baseWords, words.polWords);
  if (length) out.push(chip({ value: length.value, label: uiText('compare.chip.length'), title: length.sentence }));
  if (total.unmeasuredBlocks) out.push(chip({ value: String(total.unmeasuredBlocks), label: uiText('compare.chip.unmeasured'), title: uiText('compare.unmeasured', { count: total.unmeasuredBlocks }) }));
  if (notAligned) out.push(chip({ value: String(notAligned), label: uiText('compare.chip.notAligned'), title: uiText('compare.chaptersNotAligned', { count: notAligned }) }));
  if (notPolished) out.push(chip({ value: String(notPolished), label: uiText('compare.chip.notPolished'), title: uiText('compare.chaptersNotPolished', { count: notPolished }), tone: 'problem' }));
  let most = null;
  for (const { m, i } of aligned) {
    if (!isReliable(m) || m.measuredBase + m.measuredPol === 0) continue;
    const share = rewrittenShare(m.measuredBase, m.measuredPol, m.keptWords);
    if (!most || share > most.share) most = { i, share };
  }
  if (most && total.blocksChanged > 0) {
    const link = document.createElement('button');
    link.type = 'button';
    link.className = 'cmp-link cmp-most';
    link.textContent = uiText('compare.mostChanged', { name: cmp.chapters[most.i].name, pct: Math.round(most.share * 100) });
    link.addEventListener('click', () => views.selectChapter(most.i));
    out.push(link);
  }
  return out;
}

export function renderFindings() {
  const bar = byId('compare-quality');
  if (!cmp.book) return;
  const items = [...(isSourcePairing() ? sourceChips() : polishChips()), ...glossaryChips(chip), ...editedChip()];
  byId('compare-summary').replaceChildren(...items);
  bar.hidden = items.length === 0;
  renderFindingPanel();
  renderSignal();
}

// ---- the shared panel below the bar ----

export function toggleFindingPanel(name) {
  cmp.findingPanel = cmp.findingPanel === name ? null : name;
  renderFindings();
}

function renderFindingPanel() {
  const panel = byId('compare-finding-panel');
  const collapsed = byId('compare-quality').classList.contains('is-collapsed');
  if (cmp.findingPanel === 'glossary' && !collapsed && glossaryPanelOpen()) {
    fillGlossaryPanel(panel);
    panel.hidden = false;
    return;
  }
  if (cmp.findingPanel !== 'edits' || collapsed || bookEditCounts().blocks === 0) {
    if (cmp.findingPanel === 'edits' && bookEditCounts().blocks === 0) cmp.findingPanel = null;
    panel.hidden = true;
    panel.replaceChildren();
    return;
  }
  const { blocks, chapters } = bookEditCounts();
  const line = document.createElement('p');
  line.textContent = uiText('compare.edit.count', { book: blocks, chapters });
  const one = Object.assign(document.createElement('button'), { type: 'button', className: 'cmp-btn', textContent: uiText('compare.edit.revertChapter') });
  one.addEventListener('click', () => revertChapter());
  const all = Object.assign(document.createElement('button'), { type: 'button', className: 'cmp-btn', textContent: uiText('compare.edit.revertBook') });
  all.addEventListener('click', () => revertBook());
  panel.replaceChildren(line, one, all);
  panel.hidden = false;
}

export function setCollapsed(on) {
  byId('compare-quality').classList.toggle('is-collapsed', on);
  byId('compare-quality-collapse').setAttribute('aria-expanded', String(!on));
  if (on) cmp.findingPanel = null;
  renderFindings();
}

// ---- focused findings ----

function signalItems() {
  if (cmp.signal === 'echo') {
    if (!echoDone()) return [];
    return cmp.echo.flatMap((s, i) => (unchangedStates.has(stateOf(cmp.chapters[i])) ? [] : s.identicalBlocks.map((row) => ({ chapter: i, row }))));
  }
  if (cmp.signal === 'untranslated') return cmp.chapters.flatMap((c, i) => (stateOf(c) === 'unchanged_selected' ? [{ chapter: i, row: null }] : []));
  return [];
}

export async function toggleSignal(name) {
  if (cmp.signal === name) {
    cmp.signal = null;
    cmp.signalPos = -1;
    if (byId('compare-only-changes').checked) setOnlyMarked(false);
    renderFindings();
    return;
  }
  cmp.signal = name;
  cmp.signalPos = -1;
  renderFindings();
  await stepSignal(1);
}

export function clearSignal() {
  cmp.signal = null;
  cmp.signalPos = -1;
}

export async function stepSignal(direction) {
  const items = signalItems();
  if (items.length === 0) return;
  if (cmp.signalPos < 0) cmp.signalPos = direction > 0 ? 0 : items.length - 1;
  else cmp.signalPos = (cmp.signalPos + direction + items.length) % items.length;
  const item = items[cmp.signalPos];
  renderSignal();
  if (item.row === null) await views.selectChapter(item.chapter);
  else if (item.chapter === cmp.index) {
    await views.setFiltersOff();
    centreRow(item.row);
  } else await jumpTo(item.chapter, item.row);
}

function renderSignal() {
  const box = byId('compare-signal');
  const items = cmp.signal ? signalItems() : [];
  if (!cmp.signal || items.length === 0) {
    box.hidden = true;
    return;
  }
  const key = cmp.signal === 'echo' ? 'compare.signal.echo' : 'compare.signal.untranslated';
  byId('compare-signal-text').textContent = uiText(key, { i: Math.max(1, cmp.signalPos + 1), count: items.length });
  box.hidden = false;
}

export function attachFindings() {
  byId('compare-signal-prev').addEventListener('click', () => stepSignal(-1));
  byId('compare-signal-next').addEventListener('click', () => stepSignal(1));
  byId('compare-signal-clear').addEventListener('click', () => toggleSignal(cmp.signal));
}

// The Compare & Edit dialog's shell: opening a book, the pairing, the chapter choice,
// the header line, the persisted layout settings, the legend and the keyboard.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { formatMoney } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { openModal, wireInfoPopover } from '../shell/modals.js';
import { app } from '../shell/wiring.js';
import { applyRailWidth, attachPairedRows, attachRail, attachRailGrip, attachScrolling, alignRows, centreRow, chapterFigureText, hideTip, jumpTo, railWidthDefault, renderRail } from './columns.js';
import { attachBuildExport, resetBuildExport, showBuildButton } from './build_export.js';
import {
  applyEdits, attachEditing, attachUnsavedDialog, compareStatus, drawGutter, hideBlockBar, leaveGuard, overlaysSettled, refreshEditControls, refreshEdits, refreshGlossaryWarnings, revertBook,
  revertChapter, revertTyping, saveChapter, setEditedOnly, setEditMode,
} from './editing.js';
import { loadAdherence } from './adherence.js';
import { attachFind, closeFind, findIsOpen, findKey, onPairingShown, resetFind } from './find_replace.js';
import { attachFindings, clearSignal, renderFindings, setCollapsed, toggleFindingPanel, toggleSignal } from './findings.js';
import { dropMeasureCaches, echoForPairing, measureBook } from './measures.js';
import { fillModelChoice, chosenModel } from './model_choice.js';
import { closeParagraphPanel } from './paragraph_panel.js';
import { columnHeadingTexts, refreshStatLine, renderChapter, setOnlyMarked } from './render.js';
import { page } from '../shell/state.js';
import { cmp, pairingKeys, views } from './state.js';

const proofStatuses = new Set(['preview', 'glossary', 'draft', 'in_progress']);
const modeKeys = {
  standard: 'bookdetails.mode.realtime',
  batch: 'bookdetails.mode.batch',
  polish: 'bookdetails.mode.standalone_polish',
  'polish-source-aware': 'bookdetails.mode.source_aware_polish',
  'polish-batch': 'bookdetails.mode.batch_polish',
};
const intensityKeys = { light: 'bookdetails.intensity.light', standard: 'bookdetails.intensity.standard', strong: 'bookdetails.intensity.strong' };
const isMac = /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
const accel = isMac ? '⌘' : 'Ctrl+';

const modal = () => byId('compare-modal');


// ---- layout settings ----

async function readFlag(name) {
  try {
    return (await invoke('ui_flag_get', { name })) === true;
  } catch {
    return false;
  }
}

const writeFlag = (name, value) => invoke('ui_flag_set', { name, value }).catch(() => {});

async function readLayout() {
  const [width, roomy, collapsed, keysSeen] = await Promise.all([
    invoke('ui_pref_get_num', { name: 'compareRailWidth', fallback: railWidthDefault }).catch(() => railWidthDefault),
    readFlag('compareRoomyRows'),
    readFlag('compareQualityCollapsed'),
    readFlag('compareKeysSeen'),
  ]);
  applyRailWidth(typeof width === 'number' ? width : railWidthDefault);
  setRoomy(roomy);
  byId('compare-quality').classList.toggle('is-collapsed', collapsed);
  byId('compare-quality-collapse').setAttribute('aria-expanded', String(!collapsed));
  cmp.keysSeen = keysSeen;
}

function setRoomy(on) {
  byId('compare-columns').classList.toggle('cmp-roomy', on);
  const button = byId('compare-density');
  button.setAttribute('aria-pressed', String(!on));
  button.title = uiText(on ? 'compare.density.compact.title' : 'compare.density.comfortable.title');
}

// ---- opening ----

function reset(entry) {
  cmp.book = entry;
  byId('compare-glossary-edit').textContent = uiText(entry.has_glossary ? 'library.action.edit_glossary' : 'library.action.write_glossary');
  cmp.editMode = false;
  cmp.unsaved = false;
  cmp.editedOnly = false;
  cmp.signal = null;
  cmp.signalPos = -1;
  cmp.findingPanel = null;
  cmp.chapters = [];
  cmp.index = 0;
  cmp.positions = null;
  cmp.measures = null;
  cmp.echo = null;
  cmp.echoPairing = null;
  cmp.sourceWords = null;
  cmp.lastPair = null;
  clearTimeout(cmp.saveTimer);
  dropMeasureCaches();
  byId('compare-only-changes').checked = false;
  byId('compare-export-status').hidden = true;
  byId('compare-edit-indicator').hidden = true;
  byId('compare-revert-chapter').hidden = true;
  byId('compare-revert-book').hidden = true;
  byId('compare-left').replaceChildren();
  byId('compare-right').replaceChildren();
  byId('compare-rail-list').replaceChildren();
  byId('compare-summary').replaceChildren();
  byId('compare-sub').textContent = entry.title ?? '';
  byId('compare-content').classList.remove('cmp-condensed');
  resetFind();
  closeParagraphPanel();
  resetBuildExport();
}

function showMessage(text) {
  const empty = byId('compare-empty');
  empty.textContent = text;
  empty.hidden = !text;
  for (const id of ['compare-toolbar', 'compare-quality', 'compare-chapterbar', 'compare-body', 'compare-keys']) byId(id).hidden = Boolean(text);
}

let attached = false;

export async function openCompare(entry) {
  if (!entry?.epub_id) return;
  if (proofStatuses.has(entry.status)) {
    app.openProofForBook(entry.epub_id, entry.title ?? '');
    return;
  }
  const seq = ++cmp.openSeq;
  reset(entry);
  showMessage(uiText('compare.loadingComparison'));
  if (!modal().open) openModal(modal());
  if (!attached) {
    attached = true;
    attachScrolling();
  }
  await readLayout();
  let reply;
  try {
    reply = await invoke('get_polish_comparison', { epubId: entry.epub_id });
  } catch (error) {
    reply = { ok: false, error: errorText(error) };
  }
  if (seq !== cmp.openSeq) return;
  if (!reply || reply.ok === false) {
    const error = reply?.error;
    debugLog(`[compare] ${entry.epub_id}: ${error ?? 'no reply'}`);
    showMessage(error ? uiText('compare.loadFailedWithError', { error }) : uiText('compare.loadFailed'));
    return;
  }
  if (reply.translated === false) {
    modal().close();
    app.openProofForBook(entry.epub_id, entry.title ?? '');
    return;
  }
  cmp.chapters = (Array.isArray(reply.chapters) ? reply.chapters : []).filter((c) => c && c.source_blocks !== 0);
  if (cmp.chapters.length === 0) {
    showMessage(uiText('compare.noTranslation'));
    return;
  }
  cmp.edits = { translate: reply.edits?.translate ?? {}, polish: reply.edits?.polish ?? {} };
  cmp.sourceLanguage = reply.source_language ?? entry.language ?? null;
  cmp.targetLanguage = reply.target_language ?? entry.target_language ?? null;
  cmp.polished = reply.polished === true;
  cmp.runs = { run: reply.run ?? null, polish_run: reply.polish_run ?? null };
  cmp.pairings = cmp.polished ? ['source_polished', 'source_translation', 'translation_polished'] : ['source_translation'];
  cmp.pairing = cmp.pairings[0];
  fillPairings();
  fillModelChoice();
  showMessage('');
  renderKeys();
  writeMeta();
  await loadAdherence(entry.epub_id);
  if (seq !== cmp.openSeq) return;
  await renderPairing();
  if (seq === cmp.openSeq) showBuildButton();
  // The book's measures come in the background, a chapter at a time.
  measureBook(seq, () => {}).then(() => {
    if (seq !== cmp.openSeq) return;
    writeMeta();
    refreshAfterMeasures();
  });
}

function refreshAfterMeasures() {
  renderRail();
  refreshChapterSelect();
  renderFindings();
  refreshStatLine();
}

function fillPairings() {
  const select = byId('compare-pairing');
  select.replaceChildren(...cmp.pairings.map((p) => new Option(uiText(pairingKeys[p]), p)));
  select.value = cmp.pairing;
  byId('compare-pairing-field').hidden = cmp.pairings.length < 2;
}

// Draws the pairing on screen: filters, legend, rail, findings and the chapter.
async function renderPairing() {
  clearSignal();
  setOnlyMarkedQuiet(false);
  const source = cmp.pairing !== 'translation_polished';
  byId('compare-diff-legend').hidden = source;
  renderRail();
  refreshChapterSelect();
  renderFindings();
  await renderChapter();
  onPairingShown();
  const seq = cmp.openSeq;
  echoForPairing(seq, cmp.pairing).then(() => {
    if (seq === cmp.openSeq) refreshAfterMeasures();
  });
}

function setOnlyMarkedQuiet(on) {
  byId('compare-only-changes').checked = on;
}

async function changePairing(value) {
  const select = byId('compare-pairing');
  if (!(await leaveGuard())) {
    select.value = cmp.pairing;
    return;
  }
  cmp.pairing = value;
  byId('compare-export-status').hidden = true;
  fillModelChoice();
  await renderPairing();
}

// ---- chapters ----

export function refreshChapterSelect() {
  const select = byId('compare-select');
  select.replaceChildren(...cmp.chapters.map((chapter, i) => {
    const figure = chapterFigureText(i);
    return new Option(`${i + 1}. ${chapter.name}${figure ? `  ·  ${figure}` : ''}`, String(i));
  }));
  select.value = String(cmp.index);
  byId('compare-pos').textContent = `${cmp.index + 1} / ${cmp.chapters.length}`;
  byId('compare-prev').disabled = cmp.index <= 0;
  byId('compare-next').disabled = cmp.index >= cmp.chapters.length - 1;
}

// Shows chapter `index` after the leave guard; resolves true when it is shown.
export async function selectChapter(index) {
  if (index < 0 || index >= cmp.chapters.length) return false;
  if (index === cmp.index && cmp.lastPair) return true;
  if (!(await leaveGuard())) {
    byId('compare-select').value = String(cmp.index);
    return false;
  }
  cmp.index = index;
  refreshChapterSelect();
  renderRail();
  await renderChapter();
  return true;
}

// Both row filters off, so that every row is in the page.
export async function setFiltersOff() {
  if (cmp.editedOnly) setEditedOnly(false);
  if (byId('compare-only-changes').checked) {
    byId('compare-only-changes').checked = false;
    await renderChapter();
  }
}

// ---- header line ----

function runParts(run, polish) {
  if (!run) return null;
  const lead = [run.model ? (app.modelLabel(run.model) ?? run.model) : '', modeKeys[run.mode] ? uiText(modeKeys[run.mode]) : '', polish && intensityKeys[run.intensity] ? uiText(intensityKeys[run.intensity]) : '']
    .filter(Boolean).join(' · ');
  const parts = [];
  if (lead) parts.push(lead);
  if (typeof run.cost_usd === 'number') parts.push(formatMoney(run.cost_usd));
  if (typeof run.started_at === 'number' && typeof run.finished_at === 'number') {
    parts.push(uiText('compare.meta.minutes', { count: Math.max(1, Math.round((run.finished_at - run.started_at) / 60)) }));
  }
  if (!polish) {
    if (Number.isFinite(run.translatable_chapters) && Number.isFinite(run.total_chapters)) {
      parts.push(uiText('compare.meta.chapters', { count: run.translatable_chapters, total: run.total_chapters }));
    }
    if (Number.isFinite(cmp.sourceWords) && cmp.sourceWords > 0) parts.push(uiText('compare.meta.wordsApprox', { words: wordFigure(cmp.sourceWords) }));
  }
  return parts.length ? parts : null;
}

// Exact below 1000, else three significant digits grouped by thousands with spaces.
export function wordFigure(n) {
  if (n < 1000) return String(n);
  const digits = Math.floor(Math.log10(n)) + 1;
  const unit = 10 ** (digits - 3);
  return (Math.round(n / unit) * unit).toLocaleString('en-US').replace(/,/g, ' ');
}

function writeMeta() {
  const line = byId('compare-meta');
  const run = runParts(cmp.runs.run, false);
  const polish = runParts(cmp.runs.polish_run, true);
  const text = [run?.join(' · '), polish ? `${uiText('compare.meta.polishLabel')} ${polish.join(' · ')}` : null].filter(Boolean).join('  ');
  line.textContent = text;
  line.title = [run?.join(' · '), polish ? uiText('compare.meta.polishPrefix', { line: polish.join(' · ') }) : null].filter(Boolean).join('\n');
  line.hidden = !text;
}

// ---- keyboard strip and legend ----

const key = (text) => Object.assign(document.createElement('kbd'), { textContent: text });

function keyItem(caps, textKey, titleKey = null) {
  const item = document.createElement('span');
  item.className = 'cmp-key';
  item.append(...caps.map(key), ` ${uiText(textKey)}`);
  if (titleKey) item.title = uiText(titleKey);
  return item;
}

export function renderKeys() {
  const strip = byId('compare-keys');
  const items = cmp.editMode
    ? [keyItem([`${accel}⏎`], 'compare.keys.commit'), keyItem(['esc'], 'compare.keys.revert'), keyItem([`${accel}S`], 'compare.keys.save'), keyItem(['←', '→'], 'compare.keys.chapter', 'compare.keys.chapter.editing')]
    : [keyItem(['←', '→'], 'compare.keys.chapter'), keyItem([`${accel}F`], 'compare.keys.find', 'compare.keys.find.title'), keyItem(['↑', '↓'], 'compare.keys.rail')];
  const lead = Object.assign(document.createElement('span'), { className: 'cmp-keys-lead', textContent: uiText('compare.keys.lead') });
  const hide = Object.assign(document.createElement('button'), { type: 'button', className: 'cmp-link', textContent: uiText('compare.keys.hide') });
  hide.addEventListener('click', () => setKeysSeen(true));
  strip.replaceChildren(lead, ...items, hide);
  strip.hidden = Boolean(cmp.keysSeen) || !byId('compare-empty').hidden;
  byId('compare-keys-show').hidden = !cmp.keysSeen;
}

function setKeysSeen(seen) {
  cmp.keysSeen = seen;
  writeFlag('compareKeysSeen', seen);
  renderKeys();
  alignRows();
}

const legendRows = [
  ['edited', '✎', 'compare.legend.edited'],
  ['echo', '≡', 'compare.legend.echo'],
  ['glossary', '!', 'compare.legend.glossary'],
  ['untranslated', '○', 'compare.legend.untranslated'],
  ['skipped', '◌', 'compare.legend.skipped'],
  ['fault', '⚠', 'compare.legend.fault'],
  ['strip', '▮', 'compare.legend.strip'],
];

function fillLegend() {
  const list = byId('compare-legend-list');
  if (list.childElementCount) return;
  for (const [kind, mark, textKey] of legendRows) {
    const dt = Object.assign(document.createElement('dt'), { className: `cmp-legend-mark is-${kind}`, textContent: mark });
    const dd = Object.assign(document.createElement('dd'), { textContent: uiText(textKey) });
    list.append(dt, dd);
  }
}

// ---- closing and keys ----

async function closeCompare() {
  if (!(await leaveGuard())) return;
  modal().close();
}

// Over to the book's glossary editor, unless it is already what the translate view shows.
async function openGlossaryDoor() {
  const book = cmp.book;
  if (!book?.epub_id || !(await leaveGuard())) return;
  modal().close();
  const shown = page.translateViewState;
  if (shown?.kind === 'glossary-review' && shown.epubId === book.epub_id) return;
  await app.openLibraryGlossary(book);
}

function onClosed() {
  if (cmp.editMode) saveChapter();
  hideBlockBar();
  closeParagraphPanel();
  hideTip();
  cmp.openSeq += 1;
}

const typingTarget = (el) => el?.closest?.('select, input, textarea, [contenteditable]:not([contenteditable="false"])');

async function onKey(event) {
  const mod = isMac ? event.metaKey : event.ctrlKey;
  const block = document.activeElement?.closest?.('#compare-right [data-cmp-block]');
  if (mod && event.key === 'Enter' && cmp.editMode && block) {
    event.preventDefault();
    if (await saveChapter()) {
      const next = block.parentElement.querySelector(`[data-cmp-block="${Number(block.dataset.cmpBlock) + 1}"]`);
      if (next) {
        next.focus();
        centreRow(next.dataset.cmpBlock, 'cmp-block-focus');
      }
    }
    return;
  }
  if (mod && (event.key === 's' || event.key === 'S')) {
    event.preventDefault();
    if (cmp.editMode) await saveChapter();
    return;
  }
  if (mod && (event.key === 'f' || event.key === 'F')) {
    event.preventDefault();
    findKey();
    return;
  }
  if (event.key === 'Escape') {
    event.preventDefault();
    if (cmp.unsavedDialog) return;
    if (block && revertTyping(block)) return;
    if (findIsOpen()) {
      closeFind();
      return;
    }
    closeCompare();
    return;
  }
  if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && !typingTarget(document.activeElement) && !event.target.closest?.('#compare-grip')) {
    event.preventDefault();
    selectChapter(cmp.index + (event.key === 'ArrowLeft' ? -1 : 1));
  }
}

export function attachDialog() {
  const dialog = modal();
  dialog.addEventListener('keydown', onKey, true);
  dialog.addEventListener('cancel', (event) => event.preventDefault());
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) closeCompare();
  });
  dialog.addEventListener('close', onClosed);
  byId('compare-close').addEventListener('click', closeCompare);
  byId('compare-glossary-edit').addEventListener('click', openGlossaryDoor);
  byId('compare-pairing').addEventListener('change', (event) => changePairing(event.target.value));
  byId('compare-select').addEventListener('change', (event) => selectChapter(Number(event.target.value)));
  byId('compare-prev').addEventListener('click', () => selectChapter(cmp.index - 1));
  byId('compare-next').addEventListener('click', () => selectChapter(cmp.index + 1));
  byId('compare-read-toggle').addEventListener('click', () => setEditMode(false));
  byId('compare-edit-toggle').addEventListener('click', () => setEditMode(true));
  byId('compare-all-rows').addEventListener('click', () => {
    setEditedOnly(false);
    setOnlyMarked(false);
    refreshEditControls();
  });
  byId('compare-middle-filter').addEventListener('click', () => setOnlyMarked(!byId('compare-only-changes').checked));
  byId('compare-edited-filter').addEventListener('click', () => setEditedOnly(!cmp.editedOnly));
  byId('compare-only-changes').addEventListener('change', () => {
    if (byId('compare-only-changes').checked && cmp.editedOnly) setEditedOnly(false);
    renderChapter();
  });
  byId('compare-density').addEventListener('click', () => {
    const roomy = !byId('compare-columns').classList.contains('cmp-roomy');
    setRoomy(roomy);
    writeFlag('compareRoomyRows', roomy);
    alignRows();
  });
  byId('compare-quality-collapse').addEventListener('click', () => {
    const collapsed = !byId('compare-quality').classList.contains('is-collapsed');
    setCollapsed(collapsed);
    writeFlag('compareQualityCollapsed', collapsed);
    alignRows();
  });
  byId('compare-revert-chapter').addEventListener('click', () => revertChapter());
  byId('compare-revert-book').addEventListener('click', () => revertBook());
  byId('compare-keys-show').addEventListener('click', () => setKeysSeen(false));
  const legendButton = byId('compare-legend-btn');
  legendButton.addEventListener('click', fillLegend, true);
  wireInfoPopover(legendButton, byId('compare-legend'), byId('compare-legend-close'));
  attachRail();
  attachRailGrip();
  attachPairedRows();
  attachEditing();
  attachUnsavedDialog();
  attachFindings();
  attachFind();
  attachBuildExport();
}

Object.assign(views, {
  alignRows, applyEdits, drawGutter, setEditedOnly, selectChapter, setFiltersOff, renderKeys, toggleSignal, overlaysSettled,
  renderChapter, renderRail, refreshChapterSelect, renderFindings, toggleFindingPanel, jumpTo, leaveGuard, refreshEdits, compareStatus,
  saveChapter, columnHeadings: columnHeadingTexts, model: chosenModel,
  refreshGlossaryWarnings() {
    if (refreshGlossaryWarnings()) drawGutter();
  },
});

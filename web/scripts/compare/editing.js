// Edit mode: typing straight into the right column, saved as overlays of the engine's
// text (never over it), the guard that keeps unsaved typing from being lost, reverting,
// the offer to correct repeated paragraphs, the block bar and the gutter.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { applyOverlays, compareBlockHtml, machineText, mergeChapterList, overlayFor } from './blocks.js';
import { sanitizeHtml } from '../shell/sanitize.js';
import { adherenceResult } from './adherence.js';
import { containsRendering } from './adherence_score.js';
import { alignRows, renderRail } from './columns.js';
import { clearFindHighlights, refreshFind, withdrawReplaceUndo } from './find_replace.js';
import { closeParagraphPanel, paragraphActionButtons, paragraphPanelOpen } from './paragraph_panel.js';
import { refreshMiddleFilter, renderChapter } from './render.js';
import {
  bookEditCounts, chapterEdits, cmp, currentChapter, entryCount, isSourcePairing, passKind, rightHtml, views,
} from './state.js';

export const compareAutosaveDelay = 1000;
const savedFadeMs = 1600;
const copiedMs = 1200;
const repeatMinChars = 12;

const right = () => byId('compare-right');
const rightBlocks = () => [...right().querySelectorAll('.cmp-flow [data-cmp-block]')];

// Plain-text editing where the platform has it, found once on a scratch element.
let plainTextMode = null;
function editableValue() {
  if (plainTextMode === null) {
    const probe = document.createElement('div');
    try {
      probe.contentEditable = 'plaintext-only';
    } catch {
      // Not known here: rich editing.
    }
    plainTextMode = probe.contentEditable === 'plaintext-only';
  }
  return plainTextMode ? 'plaintext-only' : 'true';
}

// ---- status line and indicator ----

export function compareStatus(text, link = null) {
  const line = byId('compare-export-status');
  line.replaceChildren();
  if (text) line.append(text);
  if (link) line.append(' ', link);
  line.hidden = !text;
  line.classList.remove('is-warning');
}

let savedTimer = null;
function indicator(kind) {
  const el = byId('compare-edit-indicator');
  clearTimeout(savedTimer);
  el.classList.toggle('is-unsaved', kind === 'unsaved');
  el.classList.toggle('is-saved', kind === 'saved');
  if (!kind) {
    el.hidden = true;
    return;
  }
  el.textContent = uiText(kind === 'unsaved' ? 'compare.edit.unsaved' : 'compare.edit.saved');
  el.hidden = false;
  if (kind === 'saved') savedTimer = setTimeout(() => indicator(null), savedFadeMs);
}

function markUnsaved() {
  cmp.unsaved = true;
  indicator('unsaved');
}

function clearUnsaved() {
  cmp.unsaved = false;
  if (byId('compare-edit-indicator').classList.contains('is-unsaved')) indicator(null);
}

// ---- overlays ----

// Puts the saved overlays into the right column's blocks and sets their bookkeeping.
export function applyEdits() {
  const saved = chapterEdits(currentChapter());
  const seen = new Map();
  const mode = editableValue();
  for (const block of rightBlocks()) {
    if (!block.hasAttribute('data-orig-html')) {
      block.dataset.origHtml = compareBlockHtml(block);
      block.dataset.was = machineText(withoutDecorations(block));
    }
    const was = block.dataset.was;
    const occurrence = seen.get(was) ?? 0;
    seen.set(was, occurrence + 1);
    block.dataset.occurrence = String(occurrence);
    const entry = overlayFor(saved, was, occurrence);
    // A row drawn with word marks keeps them while reading; editing works on the engine's text.
    const marked = block.classList.contains('cmp-block-changed');
    if (entry) {
      if (compareBlockHtml(block) !== entry.html) setBlockHtml(block, entry.html);
      block.classList.add('cmp-edited');
      block.querySelector('.cmp-echo-badge')?.remove();
    } else if ((!marked || cmp.editMode) && compareBlockHtml(block) !== block.dataset.origHtml) {
      setBlockHtml(block, block.dataset.origHtml);
      block.classList.remove('cmp-edited');
    } else {
      block.classList.remove('cmp-edited');
    }
    if (cmp.editMode) {
      block.contentEditable = mode;
      block.spellcheck = true;
    } else {
      block.removeAttribute('contenteditable');
      block.removeAttribute('spellcheck');
    }
  }
  // Overlay HTML is sanitised asynchronously: bookkeeping follows once it is in.
  pendingHtml.then(() => {
    for (const block of rightBlocks()) block.dataset.savedHtml = compareBlockHtml(block);
    refreshGlossaryWarnings();
    alignRows();
  });
  right().classList.toggle('cmp-editing', cmp.editMode);
  refreshEditControls();
  applyEditedOnly();
  closeParagraphPanel();
  hideBlockBar();
}

function withoutDecorations(block) {
  const copy = block.cloneNode(true);
  copy.querySelectorAll('.cmp-echo-badge, .cmp-gloss-warn').forEach((el) => el.remove());
  return copy;
}

let pendingHtml = Promise.resolve();
function setBlockHtml(block, html) {
  // The sanitiser is asynchronous; the engine's own text was sanitised with the chapter.
  if (html === block.dataset.origHtml) {
    block.innerHTML = html;
    return;
  }
  const badge = block.querySelector('.cmp-echo-badge');
  badge?.remove();
  pendingHtml = pendingHtml.then(async () => {
    block.innerHTML = await sanitizeHtml(html);
  });
}

export const overlaysSettled = () => pendingHtml;

// ---- counts and controls ----

export function refreshEditControls() {
  const chapterCount = entryCount(chapterEdits(currentChapter()));
  const book = bookEditCounts();
  const edited = byId('compare-edited-filter');
  edited.hidden = book.blocks === 0;
  edited.disabled = chapterCount === 0;
  edited.textContent = uiText('compare.filterWithCount', { label: uiText('compare.onlyEdited'), count: chapterCount });
  edited.setAttribute('aria-pressed', String(cmp.editedOnly));
  if (chapterCount === 0 && cmp.editedOnly) setEditedOnly(false);
  byId('compare-revert-chapter').hidden = chapterCount === 0;
  byId('compare-revert-book').hidden = book.blocks === 0 || book.blocks === chapterCount;
  views.renderFindings();
}

export function setEditedOnly(on) {
  cmp.editedOnly = on;
  if (on) {
    const box = byId('compare-only-changes');
    if (box.checked) {
      box.checked = false;
      box.dispatchEvent(new Event('change'));
    }
  }
  byId('compare-edited-filter').setAttribute('aria-pressed', String(on));
  byId('compare-all-rows').setAttribute('aria-pressed', String(!on && !byId('compare-only-changes').checked));
  applyEditedOnly();
}

function applyEditedOnly() {
  const r = right();
  r.classList.toggle('cmp-filter-edited', cmp.editedOnly);
  const edited = new Set(rightBlocks().filter((b) => b.classList.contains('cmp-edited')).map((b) => b.dataset.cmpBlock));
  for (const block of document.querySelectorAll('#compare-columns .cmp-flow [data-cmp-block]')) {
    block.classList.toggle('cmp-row-filtered', cmp.editedOnly && !edited.has(block.dataset.cmpBlock));
  }
  alignRows();
}

// ---- mode ----

export async function setEditMode(on) {
  if (on === cmp.editMode) {
    refreshModeButtons();
    return;
  }
  if (!on && !(await leaveGuard())) return;
  cmp.editMode = on;
  if (on) {
    const box = byId('compare-only-changes');
    if (box.checked) {
      box.checked = false;
      box.dispatchEvent(new Event('change'));
    }
  }
  refreshModeButtons();
  // Word marks come back only with a new drawing of the chapter.
  if (!on && !isSourcePairing()) await renderChapter({ keepScroll: true });
  else applyEdits();
}

export function refreshModeButtons() {
  byId('compare-read-toggle').setAttribute('aria-pressed', String(!cmp.editMode));
  byId('compare-edit-toggle').setAttribute('aria-pressed', String(cmp.editMode));
  byId('compare-all-rows').disabled = cmp.editMode;
  refreshMiddleFilter();
  views.renderKeys();
}

// ---- typing and saving ----

function restartTimer() {
  clearTimeout(cmp.saveTimer);
  cmp.saveTimer = setTimeout(() => saveChapter(), compareAutosaveDelay);
}

export function attachEditing() {
  const column = right();
  column.addEventListener('input', (event) => {
    if (!cmp.editMode || !event.target.closest?.('[data-cmp-block]')) return;
    clearFindHighlights();
    markUnsaved();
    restartTimer();
    if (refreshGlossaryWarnings()) drawGutter();
  });
  column.addEventListener('paste', (event) => {
    if (!cmp.editMode || plainTextMode || !event.target.closest?.('[data-cmp-block]')) return;
    event.preventDefault();
    const text = event.clipboardData?.getData('text/plain') ?? '';
    if (!document.execCommand('insertText', false, text)) {
      const range = window.getSelection()?.getRangeAt(0);
      range?.deleteContents();
      range?.insertNode(document.createTextNode(text));
    }
    markUnsaved();
    restartTimer();
  });
  column.addEventListener('focusout', (event) => {
    if (cmp.editMode && cmp.unsaved && !column.contains(event.relatedTarget)) saveChapter();
  });
  column.addEventListener('pointerover', (event) => {
    const block = event.target.closest?.('.cmp-flow [data-cmp-block]');
    // The bar stays with the paragraph whose panel is open.
    if (block && cmp.editMode && !paragraphPanelOpen()) showBlockBar(block);
  });
  column.addEventListener('focusin', (event) => {
    const block = event.target.closest?.('.cmp-flow [data-cmp-block]');
    if (block && cmp.editMode) showBlockBar(block);
  });
  column.addEventListener('pointerleave', () => {
    if (paragraphPanelOpen()) return;
    const caretBlock = document.activeElement?.closest?.('#compare-right [data-cmp-block]');
    if (caretBlock) showBlockBar(caretBlock);
    else hideBlockBar();
  });
  column.addEventListener('scroll', () => hideBlockBar(), { passive: true });
}

const commandError = (reply) => (reply && typeof reply.error === 'string' && reply.error ? reply.error : 'unknown');

// Saves the chapter whose blocks are in the right column; resolves true on success.
export async function saveChapter() {
  clearTimeout(cmp.saveTimer);
  cmp.saveTimer = null;
  const chapter = currentChapter();
  if (!cmp.book || !chapter) {
    clearUnsaved();
    return true;
  }
  await pendingHtml;
  const blocks = rightBlocks()
    .filter((b) => compareBlockHtml(b) !== b.dataset.origHtml)
    .map((b) => ({ was: b.dataset.was, html: compareBlockHtml(b), occurrence: Number(b.dataset.occurrence) }));
  const before = JSON.stringify(chapterEdits(chapter));
  const kind = passKind();
  let reply;
  try {
    reply = await invoke('save_chapter_edits', { epubId: cmp.book.epub_id, passKind: kind, chapterId: chapter.chapter_id, editsJson: JSON.stringify({ blocks }) });
  } catch (error) {
    return saveFailed(errorText(error));
  }
  if (!reply || reply.ok === false) return saveFailed(commandError(reply));
  const accepted = Array.isArray(reply.accepted) ? reply.accepted.filter((i) => Number.isInteger(i) && blocks[i]) : blocks.map((_, i) => i);
  const entries = {};
  const previous = chapterEdits(chapter);
  for (const i of accepted) entries[String(i)] = { was: blocks[i].was, html: blocks[i].html };
  const edits = (cmp.edits[kind] ??= {});
  if (accepted.length) edits[chapter.safe_id ?? ''] = entries;
  else delete edits[chapter.safe_id ?? ''];
  cmp.unsaved = false;
  for (const block of rightBlocks()) block.dataset.savedHtml = compareBlockHtml(block);
  const unmatched = Array.isArray(reply.unmatched) ? reply.unmatched.length : 0;
  compareStatus(unmatched ? uiText('compare.edit.unmatched', { count: unmatched }) : '');
  const changed = JSON.stringify(accepted.length ? entries : {}) !== before;
  if (changed) {
    indicator('saved');
    withdrawReplaceUndo();
  } else indicator(null);
  for (const block of rightBlocks()) block.classList.toggle('cmp-edited', compareBlockHtml(block) !== block.dataset.origHtml);
  refreshEditControls();
  renderRail();
  alignRows();
  if (changed && !unmatched) offerRepeatedEdits(Object.values(entries).filter((e) => !Object.values(previous).some((p) => p.was === e.was && p.html === e.html)));
  return true;
}

function reportSaveFailure(error) {
  debugLog(`[compare] save failed: ${error}`);
  compareStatus(uiText('compare.edit.saveFailed', { error }));
  byId('compare-export-status').classList.add('is-warning');
}

function saveFailed(error) {
  reportSaveFailure(error);
  markUnsaved();
  return false;
}

// A command that changes the saved edits of several chapters: its reply, or null once
// the failure is in the status line.
async function bookEditCommand(command, args) {
  let reply;
  try {
    reply = await invoke(command, args);
  } catch (error) {
    reportSaveFailure(errorText(error));
    return null;
  }
  if (!reply || reply.ok === false) {
    reportSaveFailure(commandError(reply));
    return null;
  }
  return reply;
}

// ---- leaving ----

// Resolves true when leaving may go on: read mode, a successful save, or the reader's
// choice in the unsaved dialog.
export async function leaveGuard() {
  if (!cmp.editMode) return true;
  if (await saveChapter()) return true;
  if (cmp.unsavedDialog) return false;
  return askUnsaved();
}

function askUnsaved() {
  const dialog = byId('compare-unsaved-dialog');
  return new Promise((resolve) => {
    cmp.unsavedDialog = resolve;
    openModal(dialog);
  });
}

function answerUnsaved(leave) {
  const resolve = cmp.unsavedDialog;
  cmp.unsavedDialog = null;
  const dialog = byId('compare-unsaved-dialog');
  if (dialog.open) dialog.close();
  resolve?.(leave);
}

export function attachUnsavedDialog() {
  const dialog = byId('compare-unsaved-dialog');
  byId('compare-unsaved-discard').addEventListener('click', async () => {
    clearUnsaved();
    indicator(null);
    for (const block of rightBlocks()) {
      if (compareBlockHtml(block) !== block.dataset.savedHtml) block.innerHTML = block.dataset.savedHtml;
    }
    answerUnsaved(true);
  });
  byId('compare-unsaved-stay').addEventListener('click', () => answerUnsaved(false));
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    answerUnsaved(false);
  });
  const retry = byId('compare-unsaved-save');
  retry.addEventListener('click', async () => {
    retry.disabled = true;
    const ok = await saveChapter();
    retry.disabled = false;
    if (ok) answerUnsaved(true);
  });
}

// ---- reverting ----

// Escape in a block puts back what was typed since the last save; true when it did.
export function revertTyping(block) {
  if (!block || compareBlockHtml(block) === block.dataset.savedHtml) return false;
  block.innerHTML = block.dataset.savedHtml;
  block.classList.toggle('cmp-edited', block.dataset.savedHtml !== block.dataset.origHtml);
  if (refreshGlossaryWarnings()) drawGutter();
  clearTimeout(cmp.saveTimer);
  cmp.saveTimer = null;
  if (!rightBlocks().some((b) => compareBlockHtml(b) !== b.dataset.savedHtml)) clearUnsaved();
  return true;
}

export async function revertChapter() {
  for (const block of rightBlocks()) {
    block.innerHTML = block.dataset.origHtml;
    block.classList.remove('cmp-edited');
  }
  if (await saveChapter()) applyEdits();
}

export async function revertBook() {
  const { blocks, chapters } = bookEditCounts();
  let ok = false;
  try {
    ok = await shell.confirm(uiText('compare.edit.revertBookConfirm', { count: blocks, chapters }), { title: uiText('compare.edit.revertBookTitle'), kind: 'warning' });
  } catch (error) {
    debugLog(`[compare] ${errorText(error)}`);
  }
  if (!ok) return;
  const reply = await bookEditCommand('clear_book_edits', { epubId: cmp.book.epub_id, passKind: passKind() });
  if (!reply) return;
  cmp.edits[passKind()] = {};
  clearUnsaved();
  withdrawReplaceUndo();
  await rerender();
  refreshFind();
  compareStatus(uiText('compare.edit.revertedBook', { count: Number.isFinite(reply.blocks) ? reply.blocks : blocks }));
}

async function rerender() {
  renderRail();
  views.refreshChapterSelect();
  await renderChapter();
}

// Re-reads the saved edits of both passes; a failure is ignored.
export async function refreshEdits() {
  try {
    const reply = await invoke('get_polish_comparison', { epubId: cmp.book.epub_id });
    if (reply && reply.ok !== false && reply.edits) cmp.edits = { translate: reply.edits.translate ?? {}, polish: reply.edits.polish ?? {} };
  } catch {
    // The page keeps its own copy.
  }
}

// ---- repeated-edit correction ----

// Blocks elsewhere in the book with the same machine text and no overlay of their own.
async function repeatsOf(entries) {
  const wanted = new Map(entries.filter((e) => e.was.trim().length >= repeatMinChars).map((e) => [e.was, e]));
  if (wanted.size === 0) return [];
  const found = [];
  for (const chapter of cmp.chapters) {
    const html = rightHtml(chapter);
    if (typeof html !== 'string') continue;
    const saved = chapterEdits(chapter);
    const blocks = await applyOverlays(html, saved);
    for (const b of blocks) {
      if (!wanted.has(b.was) || overlayFor(saved, b.was, b.occurrence) && ownEntry(saved, b.was, b.occurrence)) continue;
      found.push({ chapter, was: b.was, occurrence: b.occurrence, html: wanted.get(b.was).html });
    }
  }
  return found;
}

// True when the chapter has an entry with text `was` at position `occurrence`.
function ownEntry(saved, was, occurrence) {
  const same = Object.keys(saved).filter((k) => /^\d+$/.test(k)).sort((a, b) => a - b).filter((k) => saved[k].was === was);
  return same.length > occurrence;
}

async function offerRepeatedEdits(entries) {
  const seq = cmp.openSeq;
  const repeats = await repeatsOf(entries);
  if (seq !== cmp.openSeq || repeats.length === 0) return;
  const chapters = new Set(repeats.map((r) => r.chapter));
  const link = document.createElement('button');
  link.type = 'button';
  link.className = 'cmp-link';
  link.textContent = uiText('compare.edit.propagateApply');
  link.addEventListener('click', () => applyRepeats(repeats));
  compareStatus(uiText('compare.edit.propagateOffer', { count: repeats.length, chapters: chapters.size }), link);
}

async function applyRepeats(repeats) {
  const byChapter = new Map();
  for (const r of repeats) {
    if (!byChapter.has(r.chapter)) byChapter.set(r.chapter, []);
    byChapter.get(r.chapter).push({ was: r.was, html: r.html, occurrence: r.occurrence });
  }
  const chapters = [...byChapter].map(([chapter, fresh]) => ({ chapter_id: chapter.chapter_id, blocks: mergeChapterList(chapterEdits(chapter), fresh) }));
  if (!(await bookEditCommand('save_book_edits', { epubId: cmp.book.epub_id, passKind: passKind(), editsJson: JSON.stringify({ chapters }) }))) return;
  withdrawReplaceUndo();
  await refreshEdits();
  await rerender();
  compareStatus(uiText('compare.edit.propagated', { count: repeats.length }));
}

// ---- block bar ----

let barBlock = null;

function barButton(glyph, label, title, action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'cmp-bar-btn';
  button.textContent = glyph;
  button.title = title;
  button.setAttribute('aria-label', label);
  button.addEventListener('mousedown', (event) => {
    event.preventDefault();
    action(button);
  });
  return button;
}

function showBlockBar(block) {
  const bar = byId('compare-block-bar');
  barBlock = block;
  const buttons = [];
  if (block.classList.contains('cmp-edited')) {
    buttons.push(barButton('↺', uiText('compare.edit.revertBlock.label'), uiText('compare.edit.revertBlock'), () => {
      block.innerHTML = block.dataset.origHtml;
      block.classList.remove('cmp-edited');
      saveChapter();
      hideBlockBar();
    }));
  }
  const original = byId('compare-left').querySelector(`.cmp-flow [data-cmp-block="${block.dataset.cmpBlock}"]`);
  if (original) {
    buttons.push(barButton('⧉', uiText('compare.edit.copyOriginal.label'), uiText('compare.edit.copyOriginal'), async (button) => {
      try {
        await navigator.clipboard.writeText(machineText(withoutDecorations(original)));
        button.textContent = '✓';
        setTimeout(() => {
          button.textContent = '⧉';
        }, copiedMs);
      } catch (error) {
        debugLog(`[compare] copy failed: ${errorText(error)}`);
      }
    }));
  }
  buttons.push(...paragraphActionButtons(block, barButton));
  bar.replaceChildren(...buttons);
  if (buttons.length === 0) {
    bar.hidden = true;
    return;
  }
  const content = byId('compare-content').getBoundingClientRect();
  const r = block.getBoundingClientRect();
  bar.hidden = false;
  bar.style.left = `${r.right - content.left - bar.offsetWidth}px`;
  bar.style.top = `${r.top - content.top - bar.offsetHeight}px`;
}

export function hideBlockBar() {
  barBlock = null;
  const bar = byId('compare-block-bar');
  if (bar) bar.hidden = true;
}

// ---- glossary warning ----

// Glossary targets the engine's text of the block held and the edited text no longer does.
function droppedTerms(block, rows) {
  if (compareBlockHtml(block) === block.dataset.origHtml) return [];
  const was = (block.dataset.was ?? '').toLowerCase();
  const now = machineText(withoutDecorations(block)).toLowerCase();
  const terms = [];
  for (const { probe } of rows) {
    if (!terms.includes(probe.target) && containsRendering(was, probe.target) && !containsRendering(now, probe.target)) terms.push(probe.target);
  }
  return terms;
}

function glossaryNote(terms) {
  const note = document.createElement('span');
  note.className = 'cmp-gloss-warn';
  note.contentEditable = 'false';
  const mark = document.createElement('span');
  mark.className = 'cmp-gloss-mark';
  mark.setAttribute('aria-hidden', 'true');
  mark.textContent = '!';
  const list = terms.join(', ');
  note.append(mark, terms.length === 1 ? uiText('compare.gloss.editDropped', { terms: list }) : uiText('compare.gloss.editDropped.count', { count: terms.length }));
  note.title = uiText('compare.gloss.editDropped.title', { terms: list });
  return note;
}

// Marks the right column's blocks whose edit dropped a glossary form; true when any mark changed.
export function refreshGlossaryWarnings() {
  const rows = adherenceResult()?.rows ?? [];
  let changed = false;
  for (const block of rightBlocks()) {
    const terms = rows.length ? droppedTerms(block, rows) : [];
    const old = block.querySelector('.cmp-gloss-warn');
    const key = terms.join('\u0000');
    if ((old?.dataset.terms ?? '') === key && block.classList.contains('cmp-gloss-broken') === terms.length > 0) continue;
    changed = true;
    old?.remove();
    block.classList.toggle('cmp-gloss-broken', terms.length > 0);
    if (terms.length === 0) continue;
    const note = glossaryNote(terms);
    note.dataset.terms = key;
    block.append(note);
  }
  return changed;
}

// ---- gutter ----

export function drawGutter() {
  const column = right();
  column.querySelector('.cmp-gutter')?.remove();
  const flow = column.querySelector('.cmp-flow');
  if (!flow) return;
  const gutter = document.createElement('div');
  gutter.className = 'cmp-gutter';
  gutter.contentEditable = 'false';
  const top = column.getBoundingClientRect().top - column.scrollTop;
  for (const block of [...flow.querySelectorAll('[data-cmp-block]')].filter((b) => !b.classList.contains('cmp-row-filtered'))) {
    let mark = null;
    if (block.classList.contains('cmp-gloss-broken')) mark = ['cmp-gut-glossary', '!', 'compare.gutter.glossary', null];
    else if (block.classList.contains('cmp-edited')) mark = ['cmp-gut-edited', '✎', 'compare.gutter.edited', () => setEditedOnly(true)];
    else if (block.classList.contains('cmp-row-identical') && isSourcePairing()) {
      mark = ['cmp-gut-echo', '≡', 'compare.gutter.echo', () => views.toggleSignal('echo')];
    }
    if (!mark) continue;
    const [className, glyph, key, action] = mark;
    const el = document.createElement(action ? 'button' : 'span');
    if (action) {
      el.type = 'button';
      el.addEventListener('click', action);
    }
    el.className = `cmp-gut ${className}`;
    el.textContent = glyph;
    el.title = uiText(key);
    el.style.top = `${block.getBoundingClientRect().top - top}px`;
    gutter.append(el);
  }
  column.append(gutter);
}


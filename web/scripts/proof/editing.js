// Correcting the source in Proof & Fix: typing saved after a pause, the block bar and
// its keys, layout kinds, chapters renamed, started and joined, undo and "Put the book
// back". Every change is a list of edit operations sent with edit_source; the engine
// answers the book's chapters as they now are. Changes reach the engine one at a time,
// in the order they were made, so a timer's save never races another change.
import { app } from '../shell/wiring.js';
import { invoke, shell } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { sanitizeHtml } from '../shell/sanitize.js';
import { compareBlockHtml, machineText } from '../compare/blocks.js';
import { computeFlags } from './review.js';
import { autosaveMs, proof, savedShowMs, toastMs, views } from './state.js';

const el = (id) => byId(id);
const kinds = ['para', 'quote', 'verse', 'listitem', 'caption'];
const kindClasses = { verse: 'tarno-verse', listitem: 'tarno-listitem', caption: 'tarno-caption' };
let autosaveTimer = null;
let savedTimer = null;
let barBlock = null;
let queue = Promise.resolve();
// Counts typing in the column: a save knows whether more came while it was away.
let inputSeq = 0;

// One change at a time, in order; a failed one does not stop the next.
function serially(work) {
  const run = queue.then(work, work);
  queue = run.catch(() => {});
  return run;
}

const column = () => el('proof-col');
const columnBlocks = () => [...column().querySelectorAll('[data-cmp-block]')];
const chapterId = () => proof.chapters[proof.shown]?.chapter_id ?? null;

// Parsed inert: nothing in the markup loads or runs.
function textOfHtml(html) {
  const box = document.createElement('template');
  box.innerHTML = html;
  return (box.content.textContent ?? '').trim();
}

export function cancelAutosave() {
  clearTimeout(autosaveTimer);
  autosaveTimer = null;
}

export function showSaved() {
  const saved = el('proof-saved');
  clearTimeout(savedTimer);
  saved.textContent = uiText('proof.saved');
  saved.className = 'proof-saved is-on';
  savedTimer = setTimeout(() => {
    saved.className = 'proof-saved';
    saved.textContent = '';
  }, savedShowMs);
}

function showUnsaved() {
  const saved = el('proof-saved');
  clearTimeout(savedTimer);
  saved.textContent = uiText('proof.unsaved');
  saved.className = 'proof-saved is-on is-unsaved';
}

function hideUnsaved() {
  const saved = el('proof-saved');
  if (!saved.classList.contains('is-unsaved')) return;
  saved.className = 'proof-saved';
  saved.textContent = '';
}

function markUnsaved() {
  proof.unsaved = true;
  showUnsaved();
}

// Each block's bookkeeping, from the column as it stands.
export function markBlocksForEditing() {
  const seen = new Map();
  const plain = 'contentEditable' in HTMLElement.prototype && (() => {
    const probe = document.createElement('div');
    probe.contentEditable = 'plaintext-only';
    return probe.contentEditable === 'plaintext-only';
  })();
  for (const block of columnBlocks()) {
    const html = compareBlockHtml(block);
    const was = machineText(block);
    const occurrence = seen.get(was) ?? 0;
    seen.set(was, occurrence + 1);
    block.setAttribute('data-orig-html', html);
    block.setAttribute('data-saved-html', html);
    block.setAttribute('data-was', was);
    block.setAttribute('data-occurrence', String(occurrence));
    block.contentEditable = plain ? 'plaintext-only' : 'true';
    block.spellcheck = true;
  }
}

// After a typing save: the saved blocks take the markup they sent (not what was typed
// since), and every block is named again by its text as the book now holds it.
function rememberSaved(sent) {
  for (const [block, html] of sent) {
    block.setAttribute('data-orig-html', html);
    block.setAttribute('data-saved-html', html);
  }
  const seen = new Map();
  for (const block of columnBlocks()) {
    const was = textOfHtml(block.getAttribute('data-orig-html') ?? '');
    const occurrence = seen.get(was) ?? 0;
    seen.set(was, occurrence + 1);
    block.setAttribute('data-was', was);
    block.setAttribute('data-occurrence', String(occurrence));
  }
}

// ---- Toasts -------------------------------------------------------------------------

export function showProofToast(text, { problem = false, undo = false } = {}) {
  const stack = el('proof-toasts');
  const toast = document.createElement('div');
  toast.className = `proof-toast${problem ? ' is-problem' : ''}`;
  toast.setAttribute('role', problem ? 'alert' : 'status');
  const words = document.createElement('span');
  words.className = 'proof-toast-text';
  words.textContent = text;
  toast.append(words);
  if (undo) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'proof-toast-undo';
    button.textContent = uiText('proof.undo');
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      toast.remove();
      proofUndo();
    });
    toast.append(button);
  }
  toast.addEventListener('click', () => toast.remove());
  stack.prepend(toast);
  if (!problem) setTimeout(() => toast.remove(), toastMs);
  return toast;
}

// ---- Saving and applying ------------------------------------------------------------

// `sent`: for a typing save, each block with the markup it saved.
async function applyNow(ops, { label = '', inverse = null, silent = false, noUndo = false, sent = null } = {}) {
  const typedBefore = inputSeq;
  if (ops.length === 0) return true;
  if (!proof.root && !proof.epubId) return false;
  const structural = ops.some((op) => op.op !== 'set_block');
  let reply;
  try {
    reply = await invoke('edit_source', {
      epubId: proof.root ? '' : proof.epubId,
      root: proof.root ?? '',
      opsJson: JSON.stringify({ ops }),
    });
  } catch (error) {
    showProofToast(uiText('proof.saveFailed', { error: errorText(error) }), { problem: true });
    markUnsaved();
    return false;
  }
  if (!reply || reply.ok === false) {
    showProofToast(uiText('proof.saveFailed', { error: reply?.error || 'unknown' }), { problem: true });
    markUnsaved();
    return false;
  }
  const failed = Number(reply.edit_failed) || 0;
  if (failed > 0) {
    const detail = Array.isArray(reply.edit_detail) ? reply.edit_detail[0] : null;
    showProofToast(detail || uiText('proof.someRefused', { count: failed }), { problem: true });
  } else if (!silent) {
    showProofToast(label, { undo: Boolean(inverse) });
  }
  adoptChapters(reply);
  proof.bookChanged = reply.reverted !== true;
  // Typing that came while the change was on its way is still to be saved.
  proof.unsaved = inputSeq !== typedBefore;
  if (proof.unsaved) showUnsaved();
  else showSaved();
  app.invalidatePickedAssessment();
  if (!noUndo && failed === 0) proof.undoStack.push({ label, ops: inverse });
  el('proof-revert-all').hidden = !proof.bookChanged;
  refreshUndoButton();
  views.recountWords();
  if (structural) {
    await views.renderAll();
  } else if (sent) {
    // The typed text is the engine's now; the blocks on screen stay, caret and all.
    rememberSaved(sent);
    views.renderRail();
  } else {
    // Text the reader did not type here (an undo): the chapter is shown as the book
    // now holds it, the caret kept on its block.
    const focused = blockOf(document.activeElement);
    if (focused) remember(columnBlocks().indexOf(focused));
    else proof.caret = { index: -1, offset: null, scroll: column().scrollTop };
    views.renderRail();
    await views.renderChapter();
  }
  computeFlags();
  await views.refreshHits();
  return true;
}

// The chapters of an engine reply (covers and the like left out) and its recorded answers.
function adoptChapters(reply) {
  proof.chapters = (reply.chapters ?? []).filter((c) => Number(c.source_blocks) !== 0);
  if (Array.isArray(reply.dismissed)) proof.dismissedKeys = new Set(reply.dismissed);
}

// A book the engine changed outside an edit list (the structure pass): taken as its
// reply has it, shown again, with one undo entry of `ops`.
export async function takeChangedBook(reply, { label, ops }) {
  adoptChapters(reply);
  proof.bookChanged = true;
  showSaved();
  app.invalidatePickedAssessment();
  proof.undoStack.push({ label, ops });
  el('proof-revert-all').hidden = false;
  refreshUndoButton();
  views.recountWords();
  await views.renderAll();
  computeFlags();
  await views.refreshHits();
}

export function proofApplyOps(ops, options) {
  return serially(() => applyNow(ops, options));
}

async function saveNow() {
  cancelAutosave();
  const sid = chapterId();
  if (!sid) {
    proof.unsaved = false;
    return true;
  }
  const blocks = columnBlocks();
  // Texts after the edit, for the occurrence each inverse names its block by.
  const nowTexts = blocks.map((b) => textOfHtml(compareBlockHtml(b)));
  const ops = [];
  const inverse = [];
  const sent = new Map();
  blocks.forEach((block, i) => {
    const html = compareBlockHtml(block);
    if (html === block.getAttribute('data-orig-html')) return;
    sent.set(block, html);
    ops.push({ op: 'set_block', chapter_id: sid, was: block.getAttribute('data-was'), occurrence: Number(block.getAttribute('data-occurrence')), html });
    const was = nowTexts[i];
    const occurrence = nowTexts.slice(0, i).filter((t) => t === was).length;
    inverse.push({ op: 'set_block', chapter_id: sid, was, occurrence, html: block.getAttribute('data-orig-html') });
  });
  if (ops.length === 0) {
    proof.unsaved = false;
    hideUnsaved();
    return true;
  }
  return applyNow(ops, { label: uiText('proof.undo'), inverse, silent: true, sent });
}

export function proofSave() {
  return serially(saveNow);
}

function scheduleAutosave() {
  cancelAutosave();
  autosaveTimer = setTimeout(() => {
    autosaveTimer = null;
    proofSave();
  }, autosaveMs);
}

// ---- Undo and putting the book back -------------------------------------------------

export function refreshUndoButton() {
  const button = el('proof-undo');
  if (!button) return;
  const top = proof.undoStack.at(-1);
  button.disabled = !(top && (top.ops || top.undo));
  if (!top) button.title = uiText('proof.undo.title');
  else if (top.ops || top.undo) button.title = `${uiText('proof.undo.title')} — ${top.label}`;
  else button.title = uiText('proof.undo.cannot');
}

export async function proofUndo() {
  const entry = proof.undoStack.pop();
  if (entry?.undo) {
    if (await entry.undo()) showProofToast(uiText('proof.undo.done'));
    else proof.undoStack.push(entry);
    refreshUndoButton();
    return;
  }
  if (!entry || !entry.ops) {
    if (entry) proof.undoStack.push(entry);
    showProofToast(uiText('proof.undo.cannot'), { problem: true });
    refreshUndoButton();
    return;
  }
  refreshUndoButton();
  if (await proofApplyOps(entry.ops, { label: entry.label, silent: true, noUndo: true })) showProofToast(uiText('proof.undo.done'));
}

async function putTheBookBack() {
  const yes = await shell.confirm(uiText('proof.revertConfirm'), { title: uiText('proof.revertTitle'), kind: 'warning' }).catch(() => false);
  if (!yes) return;
  proof.unsaved = false;
  proof.undoStack = [];
  cancelAutosave();
  const done = await proofApplyOps([{ op: 'revert_all' }], { label: uiText('proof.revert'), silent: true, noUndo: true });
  if (!done) return;
  showProofToast(uiText('proof.reverted'));
  proof.bookChanged = false;
  el('proof-revert-all').hidden = true;
  refreshUndoButton();
}

// ---- Caret ------------------------------------------------------------------------

function caretOffset(block) {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  if (!block.contains(range.startContainer)) return null;
  const before = document.createRange();
  before.selectNodeContents(block);
  before.setEnd(range.startContainer, range.startOffset);
  const text = block.textContent ?? '';
  const lead = text.length - text.trimStart().length;
  return Math.max(0, before.toString().length - lead);
}

function remember(index, offset = null) {
  proof.caret = { index, offset, scroll: column().scrollTop };
}

export function restoreCaret(scroll) {
  const caret = proof.caret;
  proof.caret = null;
  if (!caret) return;
  column().scrollTop = scroll;
  const block = column().querySelector(`[data-cmp-block="${caret.index}"]`);
  if (!block) return;
  if (caret.offset == null) {
    block.scrollIntoView({ block: 'nearest' });
    return;
  }
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  let counted = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const length = node.textContent.length;
    if (counted + length >= caret.offset) {
      const range = document.createRange();
      range.setStart(node, Math.max(0, caret.offset - counted));
      range.collapse(true);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      break;
    }
    counted += length;
  }
  block.focus({ preventScroll: true });
}

// ---- Block operations ---------------------------------------------------------------

function named(block) {
  return {
    chapter_id: chapterId(),
    was: block.getAttribute('data-was') ?? machineText(block),
    occurrence: Number(block.getAttribute('data-occurrence') ?? 0),
  };
}

function inverseOf(op, block, index, blocks) {
  const text = machineText(block);
  if (op === 'split_block') return null;
  if (op === 'merge_block') {
    const upper = machineText(blocks[index - 1]);
    if (upper.endsWith('-') && /^\p{Ll}/u.test(text)) {
      return [{ op: 'split_block', chapter_id: chapterId(), was: upper.slice(0, -1) + text, occurrence: 0, offset: upper.length - 1 }];
    }
    return [{ op: 'split_block', chapter_id: chapterId(), was: `${upper} ${text}`, occurrence: 0, offset: upper.length + 1 }];
  }
  const after = blocks[index + 1];
  const before = blocks[index - 1];
  const neighbour = after ?? before;
  if (!neighbour) return null;
  return [{
    op: 'insert_block',
    ...named(neighbour),
    where: after ? 'before' : 'after',
    tag: block.tagName.toLowerCase(),
    html: compareBlockHtml(block),
  }];
}

function blockOperation(op, block, offset = null) {
  return serially(async () => {
    if (!(await saveNow())) return false;
    const blocks = columnBlocks();
    const index = blocks.indexOf(block);
    if (index < 0) return false;
    let target = block;
    if (op === 'merge_block') {
      if (index === 0) {
        showProofToast(uiText('proof.mergeNeedsAbove'), { problem: true });
        return false;
      }
      target = blocks[index - 1];
    }
    const operation = { op, ...named(target) };
    if (op === 'split_block' && offset != null) operation.offset = offset;
    let inverse = inverseOf(op, block, index, blocks);
    if (op === 'split_block' && offset != null) {
      const first = machineText(block).slice(0, offset).trimEnd();
      inverse = [{ op: 'merge_block', chapter_id: chapterId(), was: first, occurrence: 0 }];
    }
    hideBlockBar();
    if (op === 'split_block') remember(index + 1, 0);
    else if (op === 'merge_block') remember(index - 1);
    else remember(index);
    const label = uiText(op === 'split_block' ? 'proof.split' : op === 'merge_block' ? 'proof.merge' : 'proof.delete');
    return applyNow([operation], { label, inverse });
  });
}

export function kindOf(block) {
  if (block.tagName === 'BLOCKQUOTE' || block.closest('blockquote')) return 'quote';
  for (const [kind, cls] of Object.entries(kindClasses)) if (block.classList.contains(cls)) return kind;
  return 'para';
}

function setKind(block, kind) {
  const old = kindOf(block);
  if (old === kind) {
    hideBlockBar();
    return Promise.resolve(true);
  }
  return serially(async () => {
    if (!(await saveNow())) return false;
    const index = columnBlocks().indexOf(block);
    hideBlockBar();
    remember(index);
    const op = { op: 'set_kind', ...named(block), kind };
    const label = uiText('proof.kind.done', { kind: uiText(`proof.kind.${kind}`).toLowerCase() });
    return applyNow([op], { label, inverse: [{ ...op, kind: old }] });
  });
}

// ---- Chapters -----------------------------------------------------------------------

export function proofRenameChapter(index) {
  const row = el('proof-rail-list').querySelector(`[data-index="${index}"]`);
  const name = row?.querySelector('.proof-rail-name');
  const chapter = proof.chapters[index];
  if (!name || !chapter) return;
  const old = chapter.name ?? '';
  const input = document.createElement('input');
  input.className = 'proof-rail-input';
  input.spellcheck = false;
  input.value = old;
  name.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    const title = commit ? input.value.trim() : '';
    name.textContent = title || old;
    input.replaceWith(name);
    if (title && title !== old) {
      proofApplyOps([{ op: 'rename_chapter', chapter_id: chapter.chapter_id, title }], {
        label: uiText('proof.rename'),
        inverse: [{ op: 'rename_chapter', chapter_id: chapter.chapter_id, title: old }],
      });
    }
  };
  input.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') finish(true);
    if (event.key === 'Escape') {
      event.preventDefault();
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
}

async function newChapterAt(block) {
  if (!(await proofSave())) return;
  const title = await promptText(uiText('proof.splitChapterPrompt'), '');
  if (!title || !block.isConnected) return;
  hideBlockBar();
  await proofApplyOps([{ op: 'split_chapter', ...named(block), title }], { label: uiText('proof.splitChapter') });
}

export async function proofJoinChapter(index = proof.shown) {
  if (index <= 0) {
    showProofToast(uiText('proof.noChapterAbove'), { problem: true });
    return;
  }
  const chapter = proof.chapters[index];
  const previous = proof.chapters[index - 1];
  const yes = await shell
    .confirm(uiText('proof.mergeChapterConfirm', { title: chapter.name ?? '' }), { title: uiText('proof.mergeChapterTitle'), kind: 'warning' })
    .catch(() => false);
  if (!yes) return;
  el('proof-chapter-select').selectedIndex = index - 1;
  await proofApplyOps([{ op: 'merge_chapter', chapter_id: chapter.chapter_id, previous_id: previous.chapter_id }], {
    label: uiText('proof.mergeChapter'),
  });
}

// ---- A question with a text answer --------------------------------------------------

export function promptText(message, initial) {
  const dialog = el('compare-prompt');
  const body = el('compare-prompt-body');
  const input = el('compare-prompt-input');
  const ok = el('compare-prompt-ok');
  const cancel = el('compare-prompt-cancel');
  if (!dialog || !body || !input || !ok || !cancel) return Promise.resolve(null);
  return new Promise((resolve) => {
    body.textContent = message;
    input.value = initial ?? '';
    const answer = (value) => {
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      input.removeEventListener('keydown', onKey);
      dialog.removeEventListener('cancel', onEscape);
      if (dialog.open) dialog.close();
      resolve(value);
    };
    const onOk = () => answer(input.value.trim() || null);
    const onCancel = () => answer(null);
    const onKey = (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        onOk();
      }
    };
    const onEscape = (event) => {
      event.preventDefault();
      answer(null);
    };
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    input.addEventListener('keydown', onKey);
    dialog.addEventListener('cancel', onEscape);
    try {
      dialog.showModal();
      input.select();
    } catch {
      answer(null);
    }
  });
}

// ---- The block bar and the keys -----------------------------------------------------

export function hideBlockBar() {
  barBlock = null;
  const bar = column()?.querySelector('.proof-blockbar');
  if (bar) bar.hidden = true;
}

function barButton(glyph, labelKey, kbd, titleKey, action, danger = false) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = `cmp-blockbar-btn cmp-blockbar-src${danger ? ' cmp-blockbar-danger' : ''}`;
  button.title = uiText(titleKey);
  const g = document.createElement('span');
  g.className = 'proof-bar-glyph';
  g.textContent = glyph;
  const l = document.createElement('span');
  l.className = 'proof-bar-label';
  l.textContent = uiText(labelKey);
  const k = document.createElement('kbd');
  k.className = 'proof-kbd';
  k.textContent = kbd;
  button.append(g, l, k);
  button.addEventListener('mousedown', (event) => {
    event.preventDefault();
    if (barBlock) action(barBlock);
  });
  return button;
}

function blockBar() {
  let bar = column().querySelector('.proof-blockbar');
  if (bar) return bar;
  bar = document.createElement('div');
  bar.className = 'cmp-blockbar proof-blockbar';
  bar.contentEditable = 'false';
  bar.setAttribute('aria-hidden', 'true');
  bar.hidden = true;
  bar.append(
    barButton('⁋', 'proof.bar.split', 'Alt+Enter', 'proof.split', (b) => blockOperation('split_block', b)),
    barButton('⤒', 'proof.bar.merge', 'Alt+↑', 'proof.merge', (b) => blockOperation('merge_block', b)),
    barButton('␡', 'proof.bar.delete', 'Alt+Backspace', 'proof.delete', (b) => blockOperation('delete_block', b), true),
    barButton('⌗', 'proof.bar.newChapter', 'Alt+Shift+N', 'proof.splitChapter', (b) => newChapterAt(b)),
  );
  const row = document.createElement('div');
  row.className = 'proof-kind-row';
  row.title = uiText('proof.kind.title');
  const lead = document.createElement('span');
  lead.className = 'proof-kind-lead';
  lead.textContent = uiText('proof.kind.lead');
  row.append(lead);
  for (const kind of kinds) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'proof-kind-chip';
    chip.dataset.kind = kind;
    chip.textContent = uiText(`proof.kind.${kind}`);
    if (kind === 'quote') chip.title = 'Alt+Q';
    chip.addEventListener('mousedown', (event) => {
      event.preventDefault();
      if (barBlock) setKind(barBlock, kind);
    });
    row.append(chip);
  }
  bar.append(row);
  column().querySelector('.proof-measure')?.append(bar);
  return bar;
}

function showBlockBar(block) {
  if (!block?.isConnected) return;
  const bar = blockBar();
  barBlock = block;
  const measure = column().querySelector('.proof-measure');
  const kind = kindOf(block);
  for (const chip of bar.querySelectorAll('.proof-kind-chip')) chip.setAttribute('aria-pressed', String(chip.dataset.kind === kind));
  bar.hidden = false;
  const top = block.offsetTop + block.offsetHeight / 2 - bar.offsetHeight / 2;
  bar.style.top = `${Math.max(0, top)}px`;
  const room = column().clientWidth - measure.offsetWidth;
  bar.classList.toggle('is-outside', room / 2 >= bar.offsetWidth + 12);
}

function blockOf(node) {
  const element = node?.nodeType === Node.ELEMENT_NODE ? node : node?.parentElement;
  return element?.closest?.('[data-cmp-block]') ?? null;
}

function onKey(event) {
  const block = blockOf(event.target);
  if (!block) return;
  if (event.key === 'Escape') {
    if (compareBlockHtml(block) === block.getAttribute('data-saved-html')) return;
    event.preventDefault();
    event.stopPropagation();
    sanitizeHtml(block.getAttribute('data-saved-html')).then((html) => {
      block.innerHTML = html;
      cancelAutosave();
      proof.unsaved = false;
      hideUnsaved();
    });
    return;
  }
  if (!event.altKey) return;
  const key = event.key;
  if (key === 'Enter') {
    event.preventDefault();
    const offset = caretOffset(block);
    if (!offset || offset >= machineText(block).length) {
      showProofToast(uiText('proof.splitNeedsCaret'), { problem: true });
      return;
    }
    blockOperation('split_block', block, offset);
  } else if (key === 'ArrowUp') {
    event.preventDefault();
    blockOperation('merge_block', block);
  } else if (key === 'Backspace' || key === 'Delete') {
    event.preventDefault();
    blockOperation('delete_block', block);
  } else if (event.shiftKey && (key === 'N' || key === 'n')) {
    event.preventDefault();
    newChapterAt(block);
  } else if (event.code === 'KeyQ') {
    event.preventDefault();
    setKind(block, kindOf(block) === 'quote' ? 'para' : 'quote');
  }
}

Object.assign(views, {
  joinUp: (block) => blockOperation('merge_block', block),
  toast: showProofToast,
  refreshUndo: refreshUndoButton,
});

export function wireEditing() {
  const col = column();
  col.addEventListener('input', () => {
    inputSeq += 1;
    markUnsaved();
    scheduleAutosave();
  });
  col.addEventListener('focusout', (event) => {
    if (blockOf(event.target) && proof.unsaved) proofSave();
  });
  col.addEventListener('focusin', (event) => {
    const block = blockOf(event.target);
    if (!block) return;
    for (const other of col.querySelectorAll('.proof-caret')) other.classList.remove('proof-caret');
    block.classList.add('proof-caret');
    showBlockBar(block);
  });
  col.addEventListener('mouseover', (event) => {
    const block = blockOf(event.target);
    if (block && block !== barBlock) showBlockBar(block);
  });
  col.addEventListener('mouseleave', () => {
    if (!barBlock || !barBlock.contains(document.activeElement)) hideBlockBar();
  });
  col.addEventListener('keydown', onKey);
  el('proof-undo').addEventListener('click', () => proofUndo());
  el('proof-revert-all').addEventListener('click', () => putTheBookBack());
  // A spotlit column follows the caret.
  col.addEventListener('focusin', () => {
    if (proof.spotlight) views.applySpotlight();
  });
}


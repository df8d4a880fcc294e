// The Proof & Fix dialog's frame: opening and loading a book, the chapter rail and
// select, one chapter rendered as a sheet with its pictures, moving between chapters,
// the modes, focus mode, the keyboard strip, the rail width, "Save as EPUB" and closing.
import { app } from '../shell/wiring.js';
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { readNativeUiFlag, writeNativeUiFlag } from '../shell/ui_flags.js';
import { defaultSavePath } from '../shell/desktop.js';
import { innermostBlocks, safeFragment } from '../compare/blocks.js';
import { exportFileName, picturesToLoad, resolvePicturePath } from './names.js';
import { computeFlags, fillPanel, markSeams } from './review.js';
import { fillStructurePanel } from './structure_panel.js';
import { resetFind } from './find.js';
import { proof, railDefault, railMax, railMin, views, wordsPerPage } from './state.js';
import {
  cancelAutosave,
  hideBlockBar,
  markBlocksForEditing,
  proofJoinChapter,
  proofRenameChapter,
  proofSave,
  refreshUndoButton,
  restoreCaret,
  showProofToast,
  wireEditing,
} from './editing.js';

const el = (id) => byId(id);
let wired = false;
let loadSeq = 0;

function blockCount() {
  return proof.chapters.reduce((sum, c) => sum + (Number(c.source_blocks) || 0), 0);
}

// Digits grouped by narrow spaces.
function groupedDigits(n) {
  return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');
}

function countWords(html) {
  const text = html.replace(/<[^>]*>/g, ' ').replace(/&[#\w]+;/g, ' ');
  return text.split(/\s+/).filter(Boolean).length;
}

export function recountWords() {
  proof.wordTotal = proof.chapters.reduce((sum, c) => sum + countWords(String(c.source_html ?? '')), 0);
}

function renderCounts() {
  const counts = el('proof-counts');
  if (!counts) return;
  const blocks = blockCount();
  if (proof.chapters.length === 0) counts.textContent = '';
  else if (proof.chapters.length === 1) counts.textContent = uiText('proof.head.countsOne', { blocks });
  else counts.textContent = uiText('proof.head.counts', { count: proof.chapters.length, blocks });
}

function showMessage(text) {
  el('proof-body').hidden = true;
  // No chapters to step through.
  el('proof-prev').disabled = true;
  el('proof-next').disabled = true;
  const message = el('proof-empty');
  message.textContent = text;
  message.hidden = false;
}

export function fillChapterSelect() {
  const select = el('proof-chapter-select');
  const previous = select.selectedIndex;
  select.replaceChildren(
    ...proof.chapters.map((c, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = `${i + 1}. ${c.name ?? ''}`;
      return option;
    }),
  );
  select.selectedIndex = previous >= 0 && previous < proof.chapters.length ? previous : 0;
}

function selectedIndex() {
  return Math.max(0, el('proof-chapter-select').selectedIndex);
}

export function proofRenderRail() {
  const list = el('proof-rail-list');
  const structure = proof.mode === 'structure';
  const largest = Math.max(1, ...proof.chapters.map((c) => Number(c.source_blocks) || 0));
  const current = selectedIndex();
  list.replaceChildren(
    ...proof.chapters.map((c, i) => {
      const row = document.createElement('div');
      row.className = 'compare-rail-row proof-rail-row';
      row.setAttribute('role', 'option');
      row.dataset.index = String(i);
      row.setAttribute('aria-selected', String(i === current));
      if (i === current) row.classList.add('is-current');
      const line1 = document.createElement('div');
      line1.className = 'proof-rail-line1';
      const number = document.createElement('span');
      number.className = 'proof-rail-num';
      number.textContent = String(i + 1);
      const name = document.createElement('span');
      name.className = 'proof-rail-name';
      name.textContent = c.name ?? '';
      line1.append(number, name);
      const open = proof.flags.filter((f) => f.chapter === i && !proof.dismissedKeys.has(f.key)).length;
      if (open > 0) {
        const dots = document.createElement('span');
        dots.className = 'proof-rail-dots';
        dots.textContent = '•'.repeat(Math.min(3, open));
        dots.title = uiText('proof.rail.flags', { count: open });
        line1.append(dots);
      }
      const line2 = document.createElement('div');
      line2.className = 'proof-rail-line2';
      const blocks = Number(c.source_blocks) || 0;
      if (!structure) {
        const density = document.createElement('span');
        density.className = 'proof-rail-density';
        density.style.width = `${Math.round(8 + (blocks / largest) * 88)}px`;
        line2.append(density);
      }
      if (structure && blocks <= 2) {
        const tag = document.createElement('span');
        tag.className = 'proof-rail-tag';
        tag.textContent = uiText('proof.structure.tiny', { count: blocks });
        tag.title = uiText('proof.structure.tiny.title');
        line2.append(tag);
      } else {
        const count = document.createElement('span');
        count.className = 'proof-rail-count';
        count.textContent = uiText('proof.rail.paragraphs', { count: blocks });
        line2.append(count);
      }
      const pen = document.createElement('button');
      pen.type = 'button';
      pen.className = 'proof-rail-pen';
      pen.textContent = '✎';
      pen.title = uiText('proof.rename');
      pen.setAttribute('aria-label', uiText('proof.rename'));
      pen.addEventListener('click', (event) => {
        event.stopPropagation();
        proofRenameChapter(i);
      });
      (structure ? line2 : line1).append(pen);
      if (structure) {
        const join = document.createElement('button');
        join.type = 'button';
        join.className = 'proof-rail-join';
        join.textContent = '⤒';
        join.disabled = i === 0;
        join.title = uiText(i === 0 ? 'proof.mergeChapter.first' : 'proof.mergeChapter');
        join.addEventListener('click', (event) => {
          event.stopPropagation();
          proofJoinChapter(i);
        });
        line2.append(join);
      }
      row.append(line1, line2);
      row.addEventListener('click', () => proofGoToChapter(i));
      row.addEventListener('dblclick', () => proofRenameChapter(i));
      return row;
    }),
  );
  const foot = el('proof-rail-foot');
  const total = blockCount();
  const pages = Math.max(1, Math.round(proof.wordTotal / wordsPerPage));
  const paragraphs = document.createElement('span');
  paragraphs.textContent = total === 1 ? uiText('proof.blocksOne') : uiText('proof.blocks', { count: total });
  const size = document.createElement('span');
  size.textContent = uiText('proof.rail.size', { words: groupedDigits(proof.wordTotal), pages });
  foot.replaceChildren(paragraphs, size);
  renderCounts();
}

function chapterMarker(number, total) {
  const marker = document.createElement('div');
  marker.className = 'proof-ch-marker';
  marker.contentEditable = 'false';
  marker.textContent = uiText('proof.opening.marker', { number, total });
  return marker;
}

function ornament() {
  const svgNs = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('class', 'proof-ch-ornament');
  svg.setAttribute('viewBox', '0 0 140 12');
  svg.setAttribute('width', '140');
  svg.setAttribute('height', '12');
  svg.setAttribute('aria-hidden', 'true');
  const wave = document.createElementNS(svgNs, 'path');
  wave.setAttribute('d', 'M2 6 Q 11 1 20 6 T 38 6 T 56 6 M84 6 Q 93 1 102 6 T 120 6 T 138 6');
  wave.setAttribute('fill', 'none');
  wave.setAttribute('stroke', 'currentColor');
  wave.setAttribute('stroke-width', '1.4');
  const dot = document.createElementNS(svgNs, 'circle');
  dot.setAttribute('cx', '70');
  dot.setAttribute('cy', '6');
  dot.setAttribute('r', '2.6');
  dot.setAttribute('fill', 'currentColor');
  svg.append(wave, dot);
  return svg;
}

export async function proofRenderChapter() {
  const index = selectedIndex();
  const chapter = proof.chapters[index];
  const col = el('proof-col');
  el('proof-pos').textContent = `${index + 1} / ${proof.chapters.length}`;
  el('proof-prev').disabled = index <= 0;
  el('proof-next').disabled = index >= proof.chapters.length - 1;
  if (!chapter) return;
  const fragment = await safeFragment(String(chapter.source_html ?? ''));
  if (selectedIndex() !== index || chapter !== proof.chapters[index]) return;
  innermostBlocks(fragment).forEach((block, i) => block.setAttribute('data-cmp-block', String(i)));
  const sheet = document.createElement('div');
  sheet.className = 'proof-sheet';
  const measure = document.createElement('div');
  measure.className = 'proof-measure';
  measure.append(chapterMarker(index + 1, proof.chapters.length));
  const first = innermostBlocks(fragment)[0];
  const titled = first && /^H[1-6]$/.test(first.tagName);
  if (titled) first.classList.add('proof-ch-title');
  measure.append(...fragment.childNodes);
  if (titled) first.after(ornament());
  sheet.append(measure);
  hideBlockBar();
  const scroll = proof.caret?.scroll ?? 0;
  col.replaceChildren(sheet);
  proof.shown = index;
  col.scrollTop = 0;
  markBlocksForEditing();
  restoreCaret(scroll);
  applySpotlight();
  markSeams();
  await loadPictures(chapter, index);
}

async function loadPictures(chapter, index) {
  if (!chapter.href) return;
  const images = picturesToLoad(el('proof-col'));
  if (images.length === 0) return;
  const paths = images.map((img) => resolvePicturePath(img.getAttribute('src'), chapter.href));
  let reply;
  try {
    reply = await invoke('read_chapter_images', {
      root: proof.root ?? '',
      epubId: proof.root ? '' : (proof.epubId ?? ''),
      hrefs: [...new Set(paths)],
    });
  } catch (error) {
    debugLog(`[proof] pictures unavailable: ${errorText(error)}`);
    return;
  }
  if (Number(reply?.skipped) > 0) debugLog(`[proof] ${reply.skipped} picture(s) not shown`);
  if (proof.shown !== index || proof.chapters[index] !== chapter) return;
  images.forEach((img, i) => {
    const url = reply?.images?.[paths[i]];
    if (!url || !img.isConnected) return;
    img.setAttribute('data-tarno-src', img.getAttribute('src'));
    img.setAttribute('src', url);
  });
}

// Renders the rail and the chapter at the select again, as after a change of structure.
export async function renderAll() {
  fillChapterSelect();
  proofRenderRail();
  await proofRenderChapter();
}

export async function proofGoToChapter(index) {
  if (index < 0 || index >= proof.chapters.length) return;
  if (index === proof.shown && el('proof-col').querySelector('[data-cmp-block]')) return;
  if (!(await proofSave())) return;
  el('proof-chapter-select').selectedIndex = index;
  proofRenderRail();
  await proofRenderChapter();
}

export function applySpotlight() {
  const sheet = el('proof-col').querySelector('.proof-sheet');
  el('proof-focus').setAttribute('aria-pressed', String(proof.spotlight));
  if (!sheet) return;
  sheet.classList.toggle('proof-spotlight', proof.spotlight);
  if (proof.spotlight && !sheet.querySelector('.proof-caret')) {
    const first = sheet.querySelector('[data-cmp-block]');
    if (first) {
      first.classList.add('proof-caret');
      first.focus({ preventScroll: true });
    }
  }
}

function setMode(mode) {
  proof.mode = mode;
  for (const tab of document.querySelectorAll('#proof-modes .proof-mode')) {
    tab.setAttribute('aria-selected', String(tab.dataset.mode === mode));
  }
  const body = el('proof-body');
  const panel = mode !== 'proofread';
  body.classList.toggle('proof-has-panel', panel);
  body.classList.toggle('proof-structure', mode === 'structure');
  el('proof-panel').hidden = !panel;
  hideBlockBar();
  fillSidePanel();
  proofRenderRail();
}

// The side panel of the mode on screen; nothing in Proofread.
function fillSidePanel() {
  if (proof.mode === 'structure') fillStructurePanel();
  else if (proof.mode === 'review') fillPanel();
  else el('proof-panel-body').replaceChildren();
}

function showKeys(shown) {
  el('proof-keys').hidden = !shown;
  el('proof-keys-toggle').setAttribute('aria-pressed', String(shown));
}

function applyRailWidth(width) {
  const px = Math.min(railMax, Math.max(railMin, Math.round(Number(width) || railDefault)));
  el('proof-body').style.setProperty('--cmp-rail-w', `${px}px`);
  return px;
}

async function readRailWidth() {
  let width = railDefault;
  try {
    width = await invoke('ui_pref_get_num', { name: 'proofRailWidth', fallback: railDefault });
  } catch {
    width = railDefault;
  }
  applyRailWidth(width);
}

function wireRailGrip() {
  const grip = el('proof-rail-grip');
  grip.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = el('proof-rail').getBoundingClientRect().width;
    let width = startWidth;
    grip.setPointerCapture(event.pointerId);
    const move = (e) => {
      width = applyRailWidth(startWidth + (e.clientX - startX));
    };
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
      invoke('ui_pref_set_num', { name: 'proofRailWidth', value: width }).catch(() => {});
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
  });
}

async function exportSource() {
  if (!proof.root || proof.busyExport) return;
  let path;
  try {
    path = await shell.saveDialog({
      title: uiText('proof.exportSource'),
      defaultPath: await defaultSavePath('', exportFileName(proof.title, uiText('compare.export.untitled'))),
      filters: [{ name: 'EPUB', extensions: ['epub'] }],
    });
  } catch (error) {
    debugLog(`[proof] save dialog failed: ${errorText(error)}`);
    return;
  }
  if (!path) return;
  const button = el('proof-export-source');
  proof.busyExport = true;
  button.disabled = true;
  showProofToast(uiText('proof.exportSource.busy'));
  try {
    const reply = await invoke('export_source', { root: proof.root, outPath: path });
    if (!reply || reply.ok === false) showProofToast(uiText('proof.exportSource.failed', { error: reply?.error || 'unknown' }), { problem: true });
    else showProofToast(uiText('proof.exportSource.done'));
  } catch (error) {
    showProofToast(uiText('proof.exportSource.failed', { error: errorText(error) }), { problem: true });
  } finally {
    proof.busyExport = false;
    button.disabled = false;
  }
}

export async function closeProof() {
  if (!(await proofSave())) return;
  cancelAutosave();
  hideBlockBar();
  el('proof-dialog').close();
  await app.reassessAfterProof();
}

function wireDialog() {
  if (wired) return;
  wired = true;
  const dialog = el('proof-dialog');
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    closeProof();
  });
  el('proof-close').addEventListener('click', () => closeProof());
  el('proof-prev').addEventListener('click', () => proofGoToChapter(selectedIndex() - 1));
  el('proof-next').addEventListener('click', () => proofGoToChapter(selectedIndex() + 1));
  el('proof-chapter-select').addEventListener('change', async (event) => {
    const wanted = event.target.selectedIndex;
    event.target.selectedIndex = proof.shown;
    await proofGoToChapter(wanted);
  });
  el('proof-rail-list').addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    proofGoToChapter(selectedIndex() + (event.key === 'ArrowUp' ? -1 : 1));
  });
  for (const tab of document.querySelectorAll('#proof-modes .proof-mode')) {
    tab.addEventListener('click', () => setMode(tab.dataset.mode));
  }
  el('proof-focus').addEventListener('click', () => {
    proof.spotlight = !proof.spotlight;
    applySpotlight();
  });
  el('proof-keys-toggle').addEventListener('click', () => {
    const shown = el('proof-keys').hidden;
    showKeys(shown);
    writeNativeUiFlag('proofKeysSeen', !shown);
  });
  el('proof-keys-hide').addEventListener('click', () => {
    showKeys(false);
    writeNativeUiFlag('proofKeysSeen', true);
  });
  el('proof-export-source').addEventListener('click', () => exportSource());
  wireRailGrip();
  wireEditing();
}

async function load(seq) {
  let reply;
  try {
    reply = proof.root
      ? await invoke('get_source_preview', { root: proof.root })
      : await invoke('get_polish_comparison', { epubId: proof.epubId ?? '' });
  } catch (error) {
    if (seq === loadSeq) showMessage(uiText('proof.loadFailedWithError', { error: errorText(error) }));
    return;
  }
  if (seq !== loadSeq) return;
  if (!reply || reply.ok === false) {
    showMessage(reply?.error ? uiText('proof.loadFailedWithError', { error: reply.error }) : uiText('proof.loadFailed'));
    return;
  }
  try {
    proof.chapters = (reply.chapters ?? []).filter((c) => Number(c.source_blocks) !== 0);
    if (reply.receipt && typeof reply.receipt === 'object') proof.receipt = reply.receipt;
    proof.dismissedKeys = new Set(Array.isArray(reply.dismissed) ? reply.dismissed : []);
    if (proof.chapters.length === 0) {
      showMessage(uiText('proof.noReadableText'));
      return;
    }
    el('proof-empty').hidden = true;
    el('proof-body').hidden = false;
    recountWords();
    computeFlags();
    el('proof-chapter-select').selectedIndex = -1;
    await renderAll();
  } catch (error) {
    showMessage(uiText('proof.loadFailedWithError', { error: errorText(error) }));
  }
}

// request: {root} or {epubId}, with the title and the import receipt.
export async function openProof({ root = null, epubId = null, title = '', receipt = null } = {}) {
  const seq = (loadSeq += 1);
  Object.assign(proof, {
    root: root || null,
    epubId: root ? null : epubId || null,
    title: title ?? '',
    chapters: [],
    flags: [],
    dismissedKeys: new Set(),
    joinedFlags: [],
    mendedTexts: new Set(),
    undoStack: [],
    unsaved: false,
    bookChanged: false,
    caret: null,
    shown: -1,
    wordTotal: 0,
  });
  cancelAutosave();
  hideBlockBar();
  refreshUndoButton();
  el('proof-sub').textContent = proof.title;
  el('proof-export-source').hidden = !proof.root;
  el('proof-saved').className = 'proof-saved';
  el('proof-saved').textContent = '';
  el('proof-revert-all').hidden = true;
  el('proof-chapter-select').replaceChildren();
  el('proof-prev').disabled = true;
  el('proof-next').disabled = true;
  el('proof-rail-list').replaceChildren();
  el('proof-rail-foot').replaceChildren();
  el('proof-counts').textContent = '';
  el('proof-col').replaceChildren();
  el('proof-toasts').replaceChildren();
  proof.receipt = receipt && typeof receipt === 'object' && Object.keys(receipt).length > 0 ? receipt : null;
  proof.spotlight = false;
  wireDialog();
  resetFind();
  setMode('proofread');
  showMessage(uiText('proof.loading'));
  const dialog = el('proof-dialog');
  if (!dialog.open) openModal(dialog);
  await readRailWidth();
  showKeys(!(await readNativeUiFlag('proofKeysSeen')));
  await load(seq);
}

Object.assign(views, {
  recountWords,
  renderRail: proofRenderRail,
  renderChapter: proofRenderChapter,
  renderAll,
  applySpotlight,
  goToChapter: proofGoToChapter,
  fillPanel: fillSidePanel,
});

export function openProofForRoot(root, title, receipt) {
  return openProof({ root, title, receipt });
}

export function openProofForBook(entry) {
  return openProof({ epubId: entry?.epub_id ?? null, title: entry?.title ?? '' });
}


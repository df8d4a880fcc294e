// The Collect tab: the pile as the engine last gave it, its list with selection and
// ordering, the cover and title, the book card, adding files, and binding. Every pile
// change is one `pile` command; the page keeps only the last reply.
import { byId, element } from '../shell/elements.js';
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { revealInFileManager } from '../shell/desktop.js';
import { currentUiLanguage, onUiLanguageChange, setI18nText, uiText } from '../shell/i18n.js';
import { switchTab } from '../shell/tabs.js';
import { app } from '../shell/wiring.js';
import { languageByCode } from '../translate/languages.js';

const toastMs = 4000;
export const dragThresholdPx = 4;
const wordsPerMinute = 230;
const wordsPerPage = 250;
const fallbackCostModel = 'claude-sonnet-4-6';
const titleKey = 'tarno.collectBookTitle';
const pileFile = /\.(epub|md|markdown|txt)$/i;
const coverFile = /\.(png|jpe?g|webp)$/i;

export const pile = {
  articles: [],
  busy: false,
  selection: new Set(),
  anchor: null,
  coverPath: null,
  drag: null,
};

const ids = () => pile.articles.map((a) => a.id);
const count = (n) => Number(n || 0).toLocaleString(currentUiLanguage());

export function setPileStatus(text, isError = false) {
  const line = byId('collect-msg');
  if (!line) return;
  line.replaceChildren();
  line.textContent = text ?? '';
  line.hidden = !text;
  line.classList.toggle('is-error', Boolean(text) && isError);
}

export function clearCollectStatus() {
  setPileStatus('');
}

function linkButton(text, onClick, className = 'btn-link') {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = text;
  button.addEventListener('click', onClick);
  return button;
}

export function showPileStatusWithReveal(text, path) {
  setPileStatus(text);
  const line = byId('collect-msg');
  line.append(' ', linkButton(uiText('collect.reveal'), () => revealInFileManager(path), 'btn-link collect-reveal'));
  return line;
}

export function showCollectToast(text, problem = false) {
  const area = byId('collect-toasts');
  if (!area) return;
  const toast = document.createElement('div');
  toast.className = problem ? 'collect-toast is-problem' : 'collect-toast';
  toast.textContent = text;
  toast.addEventListener('click', () => toast.remove());
  area.prepend(toast);
  if (!problem) setTimeout(() => toast.remove(), toastMs);
}

export function bumpCover() {
  const cover = byId('collect-cover');
  if (!cover || window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
  cover.classList.remove('is-bump');
  void cover.offsetWidth;
  cover.classList.add('is-bump');
  cover.addEventListener('animationend', () => cover.classList.remove('is-bump'), { once: true });
}

export function setPileBusy(busy) {
  pile.busy = busy;
  renderPile();
}

export async function pileCall(action, args = [], options = {}) {
  let reply;
  try {
    reply = await invoke('pile', {
      action,
      args,
      title: options.title ?? '',
      language: options.language ?? '',
      html: options.html ?? '',
      author: options.author ?? '',
      sourceUrl: options.sourceUrl ?? '',
      fetchPictures: options.fetchPictures ?? true,
      coverDataUrl: options.coverDataUrl ?? '',
    });
  } catch (error) {
    setPileStatus(errorText(error), true);
    debugLog(`[pile] ${action} failed: ${errorText(error)}`);
    return null;
  }
  if (!reply?.ok) {
    setPileStatus(reply?.error || 'unknown error', true);
    debugLog(`[pile] ${action} refused: ${reply?.error || 'unknown'}`);
    return null;
  }
  if (Object.hasOwn(reply, 'cover')) showPileCover(reply.cover || null);
  if (Array.isArray(reply.pile)) {
    pile.articles = reply.pile;
    renderPile();
  }
  return reply;
}

export function runPileAction(action, args = []) {
  return pileCall(action, args);
}

// -- the list --

export function articleSourceLabel(article) {
  try {
    if (article.source_url) return new URL(article.source_url).host.replace(/^www\./i, '');
  } catch {
    // not an address: the origin names it
  }
  const key = { paste: 'collect.row.pasted', epub: 'collect.row.epub', text: 'collect.row.text' }[article.origin];
  return key ? uiText(key) : '';
}

const withoutParenthesis = (text) => String(text ?? '').replace(/\s*\([^)]*\)\s*$/, '').trim();

export function targetLanguageLabel() {
  const select = byId('target-language-select');
  const option = select?.selectedOptions?.[0];
  return withoutParenthesis(option?.textContent || select?.value || '');
}

export function articleMatchesTarget(article) {
  const subtag = String(article.language ?? '').split('-')[0].toLowerCase();
  const target = byId('target-language-select')?.value ?? '';
  if (!subtag || !target) return false;
  const name = subtag === 'en' ? 'English' : languageByCode[subtag];
  return Boolean(name) && withoutParenthesis(name) === withoutParenthesis(target);
}

function cleanSelection() {
  const present = new Set(ids());
  for (const id of [...pile.selection]) if (!present.has(id)) pile.selection.delete(id);
  if (pile.anchor !== null && !present.has(pile.anchor)) pile.anchor = null;
}

function minutesOf(words) {
  return Math.max(1, Math.round((words || 0) / wordsPerMinute));
}

function metaLine(article) {
  const meta = element('div', 'collect-meta');
  const source = articleSourceLabel(article);
  if (source) meta.append(element('span', 'collect-src', source));
  const size = article.chapters > 1
    ? uiText('collect.metaChapters', { words: count(article.words), chapters: article.chapters })
    : uiText('collect.metaRead', { words: count(article.words), minutes: minutesOf(article.words) });
  meta.append(element('span', 'collect-size', size));
  const added = new Date(article.added_at);
  if (article.added_at && !Number.isNaN(added.getTime())) {
    meta.append(element('span', 'collect-added', uiText('collect.metaAdded', { date: added.toLocaleDateString(currentUiLanguage()) })));
  }
  if (article.bound_at) {
    const bound = element('span', 'collect-bound', uiText('collect.metaBound'));
    const at = new Date(article.bound_at);
    bound.title = uiText('collect.metaBound.title', { date: Number.isNaN(at.getTime()) ? '' : at.toLocaleDateString(currentUiLanguage()) });
    meta.append(bound);
  }
  if (article.keep_original) {
    const kept = element('span', 'collect-kept', uiText('collect.metaKept'));
    kept.title = uiText('collect.metaKept.title');
    meta.append(kept);
  } else if (articleMatchesTarget(article)) {
    const suggest = linkButton(uiText('collect.keepSuggest', { language: targetLanguageLabel() }), () => setKeepOriginal([article.id], true), 'btn-link collect-suggest');
    suggest.disabled = pile.busy;
    meta.append(suggest);
  }
  return meta;
}

function noteLine(article) {
  const notes = [];
  if (Array.isArray(article.dropped) && article.dropped.length > 0) notes.push(uiText('collect.noteDropped'));
  for (const w of Array.isArray(article.warnings) ? article.warnings : []) if (typeof w === 'string') notes.push(w);
  return notes.length ? element('div', 'collect-note', notes.join(' · ')) : null;
}

function nameField(article) {
  const input = element('input', 'collect-name');
  input.type = 'text';
  input.value = article.title ?? '';
  input.setAttribute('aria-label', uiText('collect.nameAria'));
  input.disabled = pile.busy;
  let escaped = false;
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') input.blur();
    if (event.key === 'Escape') {
      escaped = true;
      input.value = article.title ?? '';
      input.blur();
    }
  });
  input.addEventListener('blur', () => {
    const name = input.value.trim();
    if (!escaped && name && name !== article.title) pileCall('rename', [article.id], { title: name });
    else input.value = article.title ?? '';
    escaped = false;
  });
  return input;
}

function row(article, index) {
  const item = element('div', 'collect-row');
  item.tabIndex = 0;
  item.setAttribute('role', 'listitem');
  item.dataset.index = String(index);
  item.dataset.id = article.id;
  item.classList.toggle('is-picked', pile.selection.has(article.id));
  item.classList.toggle('is-bound', Boolean(article.bound_at));
  item.classList.toggle('is-kept', Boolean(article.keep_original));

  const pick = element('label', 'collect-pick');
  pick.title = uiText('collect.pick.title');
  const box = element('input');
  box.type = 'checkbox';
  box.checked = pile.selection.has(article.id);
  box.setAttribute('aria-label', uiText('collect.pick', { title: article.title ?? '' }));
  box.addEventListener('click', (event) => toggleArticlePick(article, box.checked, event.shiftKey));
  pick.append(box);

  const grip = element('span', 'collect-grip', '⠿');
  grip.title = uiText('collect.reorder');
  grip.addEventListener('pointerdown', (event) => startDrag(event, item, index));

  const main = element('div', 'collect-main');
  main.append(nameField(article), metaLine(article));
  const note = noteLine(article);
  if (note) main.append(note);

  const actions = element('div', 'collect-actions');
  const keep = linkButton(uiText(article.keep_original ? 'collect.keep.undo' : 'collect.keep'),
    () => setKeepOriginal([article.id], !article.keep_original), 'btn-link collect-keep');
  keep.title = uiText(article.keep_original ? 'collect.keep.undoTitle' : 'collect.keep.title');
  keep.setAttribute('aria-pressed', String(Boolean(article.keep_original)));
  const edit = linkButton(uiText('collect.edit'), () => editArticle(article), 'btn-link collect-edit');
  const remove = linkButton('✕', () => removeArticle(article), 'collect-remove');
  remove.setAttribute('aria-label', uiText('collect.remove'));
  for (const b of [keep, edit, remove]) b.disabled = pile.busy;
  actions.append(keep, edit, remove);

  item.append(pick, grip, main, actions);
  item.addEventListener('keydown', (event) => {
    if (!event.altKey || pile.busy || event.target !== item) return;
    if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      event.preventDefault();
      const to = index + (event.key === 'ArrowUp' ? -1 : 1);
      if (to < 0 || to >= pile.articles.length) return;
      const order = ids();
      [order[index], order[to]] = [order[to], order[index]];
      pileCall('order', order).then(() => byId('collect-list')?.querySelector(`[data-index="${to}"]`)?.focus());
    }
  });
  return item;
}

export function renderPile() {
  cleanSelection();
  const list = byId('collect-list');
  if (!list) return;
  list.replaceChildren(...pile.articles.map(row));
  const empty = byId('collect-empty');
  if (empty) empty.hidden = pile.articles.length > 0;
  renderPileSelection();
  renderBookCard();
}

export function rerenderCollectList() {
  if (pile.articles.length > 0) renderPile();
}

// -- selection --

export function toggleArticlePick(article, ticked, shift) {
  const order = ids();
  const at = order.indexOf(article.id);
  const from = shift && pile.anchor !== null ? order.indexOf(pile.anchor) : -1;
  const range = from >= 0 ? order.slice(Math.min(from, at), Math.max(from, at) + 1) : [article.id];
  for (const id of range) {
    if (ticked) pile.selection.add(id);
    else pile.selection.delete(id);
  }
  pile.anchor = article.id;
  renderPile();
}

export function renderPileSelection() {
  const bar = byId('collect-selbar');
  const n = pile.selection.size;
  byId('collect-list')?.classList.toggle('is-picking', n > 0);
  if (!bar) return;
  bar.hidden = n === 0;
  byId('collect-selcount').textContent = uiText('collect.sel.count', { count: n });
  byId('collect-selall').hidden = n === pile.articles.length;
  const picked = pile.articles.filter((a) => pile.selection.has(a.id));
  const keep = byId('collect-selkeep');
  const translate = byId('collect-seltranslate');
  keep.hidden = !picked.some((a) => !a.keep_original);
  translate.hidden = !picked.some((a) => a.keep_original);
  for (const b of [keep, translate, byId('collect-selremove')]) b.disabled = pile.busy;
}

export async function setKeepOriginal(articleIds, keep) {
  if (articleIds.length === 0 || pile.busy) return;
  setPileBusy(true);
  try {
    await pileCall('keep', [keep ? 'on' : 'off', ...articleIds]);
  } finally {
    setPileBusy(false);
  }
}

const pickedIds = () => pile.articles.filter((a) => pile.selection.has(a.id)).map((a) => a.id);

// -- reordering by pointer --

function startDrag(event, item, index) {
  if (event.button !== 0 || pile.busy || pile.articles.length < 2) return;
  event.preventDefault();
  const grip = event.currentTarget;
  grip.setPointerCapture?.(event.pointerId);
  pile.drag = { index, startY: event.clientY, moving: false, slot: index, item };
  const move = (e) => dragMove(e);
  const end = (e) => {
    grip.removeEventListener('pointermove', move);
    grip.removeEventListener('pointerup', end);
    grip.removeEventListener('pointercancel', end);
    dragEnd(e.type === 'pointerup');
  };
  grip.addEventListener('pointermove', move);
  grip.addEventListener('pointerup', end);
  grip.addEventListener('pointercancel', end);
}

function dropLine() {
  let line = byId('collect-drop-line');
  if (!line) {
    line = element('div', 'collect-drop-line');
    line.id = 'collect-drop-line';
    byId('collect-list')?.append(line);
  }
  return line;
}

function dragMove(event) {
  const drag = pile.drag;
  if (!drag) return;
  const dy = event.clientY - drag.startY;
  if (!drag.moving && Math.abs(dy) < dragThresholdPx) return;
  drag.moving = true;
  drag.item.classList.add('is-dragging');
  drag.item.style.transform = `translateY(${dy}px)`;
  const rows = [...(byId('collect-list')?.querySelectorAll('.collect-row') ?? [])];
  // The dragged row follows the pointer: only the others mark the slot.
  const slot = rows.findIndex((r) => {
    if (r === drag.item) return false;
    const box = r.getBoundingClientRect();
    return box.top + box.height / 2 > event.clientY;
  });
  drag.slot = slot < 0 ? rows.length : slot;
  const line = dropLine();
  const list = byId('collect-list').getBoundingClientRect();
  const top = drag.slot < rows.length
    ? rows[drag.slot].getBoundingClientRect().top - list.top - 5
    : rows[rows.length - 1].getBoundingClientRect().bottom - list.top + 2;
  line.style.top = `${top}px`;
}

export function moveArticle(from, slot) {
  const target = slot > from ? slot - 1 : slot;
  if (target === from || target < 0 || target >= pile.articles.length) return null;
  const order = ids();
  const [moved] = order.splice(from, 1);
  order.splice(target, 0, moved);
  return pileCall('order', order);
}

function dragEnd(released) {
  const drag = pile.drag;
  pile.drag = null;
  byId('collect-drop-line')?.remove();
  if (!drag) return;
  drag.item.classList.remove('is-dragging');
  drag.item.style.transform = '';
  if (released && drag.moving) moveArticle(drag.index, drag.slot);
}

// -- the book card --

export function bindCandidates() {
  const picked = pile.articles.filter((a) => pile.selection.has(a.id));
  return picked.length > 0 ? picked : pile.articles;
}

export function collectCostModel() {
  let stored = null;
  try {
    stored = localStorage.getItem('tarno.translateModel');
  } catch {
    stored = null;
  }
  if (stored && stored.trim()) return stored;
  return byId('model-select')?.value || fallbackCostModel;
}

export function pagesOf(words) {
  return words > 0 ? Math.max(1, Math.round(words / wordsPerPage)) : 0;
}

export function renderBookCard() {
  const candidates = bindCandidates();
  const toc = byId('collect-toc');
  if (!toc) return;
  toc.replaceChildren(...candidates.map((a, i) => {
    const item = element('li', 'book-toc-item');
    item.append(element('span', 'book-toc-n', String(i + 1)), element('span', 'book-toc-title', a.title ?? ''),
      element('span', 'book-toc-leader'), element('span', 'book-toc-words', count(a.words)));
    return item;
  }));
  byId('collect-toc-empty').hidden = candidates.length > 0;
  const words = candidates.reduce((sum, a) => sum + (a.words || 0), 0);
  byId('collect-stat-articles').textContent = candidates.length === 1
    ? uiText('collect.book.oneArticle')
    : uiText('collect.book.articles', { count: candidates.length });
  byId('collect-stat-words').textContent = uiText('collect.book.words', { words: count(words) });
  byId('collect-stat-pages').textContent = uiText('collect.book.pages', { pages: pagesOf(words) });

  const model = collectCostModel();
  byId('collect-stat-cost-label').textContent = uiText('collect.book.costLabel', { model: app.modelOptionLabel(model) });
  const cost = byId('collect-stat-cost');
  const sub = byId('collect-stat-cost-sub');
  const allKept = candidates.length > 0 && candidates.every((a) => a.keep_original);
  if (candidates.length === 0) {
    cost.textContent = '—';
    setI18nText(sub, 'collect.book.costSub');
  } else if (allKept) {
    cost.textContent = '—';
    setI18nText(sub, 'collect.book.costKept');
  } else {
    const chars = candidates.filter((a) => !a.keep_original).reduce((sum, a) => sum + (a.chars || 0), 0);
    const target = byId('target-language-select')?.value || null;
    const estimate = app.estimateTranslateCost(model, null, null, false, false, chars, null, target);
    if (estimate.unpriced.length > 0) {
      cost.textContent = '—';
      setI18nText(sub, 'collect.book.costUnpriced');
    } else {
      cost.textContent = `≈ $${estimate.translate.toFixed(2)}`;
      setI18nText(sub, 'collect.book.costSub');
    }
  }

  const bind = byId('collect-bind-btn');
  bind.disabled = candidates.length === 0 || pile.busy;
  setI18nText(byId('collect-bind-label'), allKept ? 'collect.bindKept' : 'collect.bind');
  const bindSub = byId('collect-bind-sub');
  if (candidates.length === 0) setI18nText(bindSub, 'collect.book.bindEmpty');
  else if (allKept) setI18nText(bindSub, 'collect.book.bindSubKept');
  else if (pile.selection.size > 0) setI18nText(bindSub, 'collect.book.bindSubPicked');
  else bindSub.textContent = uiText('collect.book.bindSub', { count: candidates.length });
}

// -- adding files --

export const isPileFile = (path) => pileFile.test(path);
const fileName = (path) => String(path).split('/').pop();

export async function pickPileFiles() {
  let chosen;
  try {
    chosen = await shell.openDialog({
      multiple: true,
      title: uiText('collect.pickTitle'),
      filters: [{ name: 'EPUB, Markdown, text', extensions: ['epub', 'md', 'markdown', 'txt'] }],
    });
  } catch (error) {
    setPileStatus(errorText(error), true);
    return;
  }
  if (!chosen) return;
  await addPileFiles(Array.isArray(chosen) ? chosen : [chosen]);
}

export async function addPileFiles(paths) {
  const files = paths.filter(isPileFile);
  if (files.length === 0) {
    setPileStatus(uiText('collect.onlyEpub'), true);
    return;
  }
  setPileBusy(true);
  try {
    for (const path of files) {
      setPileStatus(uiText('collect.adding', { name: fileName(path) }));
      const reply = await pileCall(/\.epub$/i.test(path) ? 'add' : 'add-text', [path]);
      if (reply?.added) {
        setPileStatus(uiText('collect.added', { title: reply.added.title ?? '', words: count(reply.added.words) }));
        bumpCover();
      }
    }
  } finally {
    setPileBusy(false);
  }
}

export async function dropIntoCollect(paths) {
  if (paths.some(isPileFile)) {
    await addPileFiles(paths.filter(isPileFile));
    return;
  }
  const picture = paths.find((p) => coverFile.test(p));
  if (picture) {
    await setCoverFromFile(picture);
    return;
  }
  showCollectToast(uiText('collect.dropUnknown'), true);
}

// -- the cover --

function loadImage(url) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = url;
  });
}

export function coverCrop(width, height) {
  const wanted = 150 / 210;
  let cropW = width;
  let cropH = height;
  if (width / height > wanted) cropW = Math.round(height * wanted);
  else cropH = Math.round(width / wanted);
  const scale = Math.min(1, 1600 / Math.max(cropW, cropH));
  return {
    x: Math.round((width - cropW) / 2), y: Math.round((height - cropH) / 2), cropW, cropH,
    outW: Math.max(1, Math.round(cropW * scale)), outH: Math.max(1, Math.round(cropH * scale)),
  };
}

export async function coverDataUrlFromFile(path) {
  const source = await invoke('read_picture_data_url', { path });
  const image = await loadImage(source);
  if (!image) return '';
  const c = coverCrop(image.naturalWidth, image.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = c.outW;
  canvas.height = c.outH;
  const context = canvas.getContext('2d');
  if (!context) return '';
  context.fillStyle = '#fff';
  context.fillRect(0, 0, c.outW, c.outH);
  context.drawImage(image, c.x, c.y, c.cropW, c.cropH, 0, 0, c.outW, c.outH);
  return canvas.toDataURL('image/jpeg', 0.85);
}

export async function setCoverFromFile(path) {
  setPileBusy(true);
  try {
    const coverDataUrl = await coverDataUrlFromFile(path);
    if (!coverDataUrl) {
      showCollectToast(uiText('collect.cover.unreadable'), true);
      return;
    }
    const reply = await pileCall('cover', [], { coverDataUrl });
    if (reply) {
      showCoverPicture(coverDataUrl);
      bumpCover();
      showCollectToast(uiText('collect.cover.set'));
    }
  } catch (error) {
    showCollectToast(uiText('collect.cover.failed', { error: errorText(error) }), true);
  } finally {
    setPileBusy(false);
  }
}

async function removeCover() {
  setPileBusy(true);
  try {
    if (await pileCall('uncover')) showCollectToast(uiText('collect.cover.removed'));
  } finally {
    setPileBusy(false);
  }
}

function showCoverPicture(url) {
  const cover = byId('collect-cover');
  if (!cover) return;
  cover.classList.toggle('has-image', Boolean(url));
  cover.style.backgroundImage = url ? `linear-gradient(to top, rgba(0,0,0,.65), rgba(0,0,0,0) 55%), url("${url}")` : '';
  byId('collect-cover-remove').hidden = !url;
}

export async function showPileCover(path) {
  if (path === pile.coverPath) return;
  pile.coverPath = path;
  if (!path) {
    showCoverPicture(null);
    return;
  }
  try {
    showCoverPicture(await invoke('read_picture_data_url', { path }));
  } catch (error) {
    debugLog(`[pile] cover unreadable: ${errorText(error)}`);
    showCoverPicture(null);
  }
}

// -- the book title --

const defaultTitle = () => uiText('collect.bookTitle.placeholder');

function storedTitle() {
  try {
    return localStorage.getItem(titleKey);
  } catch {
    return null;
  }
}

export function restoreBookTitle() {
  const title = byId('collect-cover-title');
  if (title) title.textContent = storedTitle()?.trim() || defaultTitle();
}

export function commitBookTitle() {
  const title = byId('collect-cover-title');
  const text = title.textContent.replace(/\s+/g, ' ').trim() || defaultTitle();
  if (title.textContent !== text) title.textContent = text;
  try {
    if (text === defaultTitle()) localStorage.removeItem(titleKey);
    else localStorage.setItem(titleKey, text);
  } catch {
    // storage refused: the title stays for this session
  }
}

export function bookTitleForBind() {
  return byId('collect-cover-title')?.textContent.trim() || defaultTitle();
}

function wireBookTitle() {
  const title = byId('collect-cover-title');
  if (!title) return;
  title.addEventListener('blur', commitBookTitle);
  title.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      title.blur();
    } else if (event.key === 'Escape') {
      restoreBookTitle();
      title.blur();
    }
  });
  title.addEventListener('paste', (event) => {
    event.preventDefault();
    const text = (event.clipboardData?.getData('text/plain') ?? '').replace(/\s+/g, ' ');
    document.execCommand('insertText', false, text);
  });
}

// -- editing, removing, binding --

export async function editArticle(article) {
  const notes = Array.isArray(article.dropped) && article.dropped.length > 0 ? [uiText('collect.editNote')] : [];
  await app.openProofForRoot(article.root, article.title, notes.length ? { notes } : {});
  const dialog = byId('proof-dialog');
  dialog?.addEventListener('close', () => pileCall('refresh', [article.id]), { once: true });
}

async function confirmed(message) {
  try {
    return Boolean(await shell.confirm(message, { title: uiText('collect.removeConfirmTitle'), kind: 'warning' }));
  } catch {
    return false;
  }
}

export async function removeArticle(article) {
  if (!(await confirmed(uiText('collect.removeConfirm', { title: article.title ?? '' })))) return;
  setPileStatus('');
  await pileCall('remove', [article.id]);
}

async function removePicked() {
  const picked = pickedIds();
  if (picked.length === 0) return;
  if (!(await confirmed(uiText('collect.sel.removeConfirm', { count: picked.length })))) return;
  setPileStatus('');
  pile.selection.clear();
  pile.anchor = null;
  await pileCall('remove', picked);
}

export function keptLanguage(candidates) {
  const tags = [...new Set(candidates.map((a) => String(a.language ?? '').split('-')[0]).filter((t) => t !== ''))];
  return tags.length === 1 ? tags[0] : '';
}

export async function bindPile() {
  const candidates = bindCandidates();
  if (candidates.length === 0 || pile.busy) return;
  const chosen = candidates.map((a) => a.id);
  const button = byId('collect-bind-btn');
  button.disabled = true;
  setPileBusy(true);
  const title = bookTitleForBind();
  try {
    if (candidates.every((a) => a.keep_original)) {
      setPileStatus(uiText('collect.making', { count: candidates.length }));
      const reply = await pileCall('bind', chosen, { title, language: keptLanguage(candidates) });
      if (!reply) return;
      if (!reply.epub_path) {
        setPileStatus(uiText('collect.bindFailed', { error: 'no file' }), true);
        return;
      }
      debugLog(`[pile] made ${candidates.length} kept articles into ${reply.epub_path} — nothing translated`);
      const line = showPileStatusWithReveal(uiText('collect.made', { title: reply.title ?? title, count: candidates.length }), reply.epub_path);
      line.append(' · ', linkButton(uiText('collect.saveCopy'), () => {
        invoke('save_preview_copy', { src: reply.epub_path }).catch((error) => showCollectToast(errorText(error), true));
      }));
      return;
    }
    setPileStatus(uiText('collect.binding', { count: candidates.length }));
    const reply = await pileCall('bind', chosen, { title });
    if (!reply) return;
    if (!reply.epub_path) {
      setPileStatus(uiText('collect.bindFailed', { error: 'no file' }), true);
      return;
    }
    debugLog(`[pile] bound ${reply.chapters} articles (${reply.words} words) → ${reply.epub_path}`);
    showPileStatusWithReveal(uiText('collect.bound', { count: reply.chapters, title: reply.title ?? title }), reply.epub_path);
    const keptPrefixes = candidates
      .map((a, i) => (a.keep_original ? `a${String(i + 1).padStart(3, '0')}_` : null))
      .filter((p) => p !== null);
    await switchTab('translate', { skipConfirm: true });
    await app.openBoundBook(reply, keptPrefixes);
  } finally {
    button.disabled = false;
    setPileBusy(false);
  }
}

export function wirePile() {
  byId('collect-add-btn')?.addEventListener('click', () => pickPileFiles());
  byId('collect-selall')?.addEventListener('click', () => {
    for (const id of ids()) pile.selection.add(id);
    renderPile();
  });
  byId('collect-selnone')?.addEventListener('click', () => {
    pile.selection.clear();
    pile.anchor = null;
    renderPile();
  });
  byId('collect-selkeep')?.addEventListener('click', () => setKeepOriginal(pickedIds(), true));
  byId('collect-seltranslate')?.addEventListener('click', () => setKeepOriginal(pickedIds(), false));
  byId('collect-selremove')?.addEventListener('click', () => removePicked());
  byId('collect-cover-remove')?.addEventListener('click', (event) => {
    event.stopPropagation();
    removeCover();
  });
  byId('collect-bind-btn')?.addEventListener('click', () => bindPile());
  wireBookTitle();
  restoreBookTitle();
  renderPile();
  onUiLanguageChange(() => {
    // A title the user typed is kept; the default one is in the interface language.
    if (document.activeElement !== byId('collect-cover-title')) restoreBookTitle();
    renderPile();
  });
}

// The Library tab: one list_library answer kept in the page; search, chips, sort,
// grouping and the drill-down all work on that copy.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatMoney, forwardArrow, languageDisplayName } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { switchTab } from '../shell/tabs.js';
import { mirroredUiFlag } from '../shell/ui_flags.js';
import { coverElement, queueCovers } from './covers.js';
import { badges, bookStatusChip, chipElement, dateFormat, el, failureNote, progressBlock, titleOf, uploadDate } from './book_parts.js';
import { renderPanel } from './panel.js';
import { bookAmounts, bookDollarCost, bookTime, moneyText, providerOfModelId, statusChips } from './records.js';
import { lib } from './state.js';

const controlsFrom = 8;
const searchQuietMs = 140;
const placeholderRows = 7;
const shelfFlag = mirroredUiFlag('libraryShelfView');

let searchTimer = null;


// ---- Shelf-view preference ----

export async function loadShelfViewChoice() {
  if (lib.shelfChoiceLoaded) return;
  lib.shelfChoiceLoaded = true;
  const shelf = await shelfFlag.read();
  applyView(shelf ? 'shelf' : 'list');
}

function applyView(view) {
  lib.view = view;
  for (const [id, name] of [['library-view-list', 'list'], ['library-view-shelf', 'shelf']]) {
    const button = byId(id);
    if (!button) continue;
    button.classList.toggle('is-active', view === name);
    button.setAttribute('aria-pressed', view === name ? 'true' : 'false');
  }
}

export function setLibraryView(view) {
  applyView(view === 'shelf' ? 'shelf' : 'list');
  shelfFlag.write(lib.view === 'shelf');
  renderLibrary();
}

// ---- Loading ----

export async function loadLibrary() {
  if (page.focusedJobId) await app.refreshActiveRuns();
  const sheet = byId('library-sheet');
  const list = byId('library-list');
  sheet?.classList.add('is-loading');
  list?.setAttribute('aria-busy', 'true');
  if (!lib.books.length && list) {
    list.replaceChildren(...Array.from({ length: placeholderRows }, () => el('div', 'lib-row lib-row-placeholder')));
  }
  let books;
  try {
    books = await invoke('list_library');
  } catch (error) {
    debugLog(`[library] list_library error: ${errorText(error)}`);
    sheet?.classList.remove('is-loading');
    list?.removeAttribute('aria-busy');
    lib.books = [];
    list?.replaceChildren();
    byId('library-shelf')?.replaceChildren();
    const empty = byId('library-empty');
    if (empty) {
      empty.textContent = uiText('library.load_error');
      empty.hidden = false;
    }
    for (const id of ['library-empty-cta', 'library-controls', 'library-count', 'library-no-matches', 'library-summary', 'library-chips']) {
      const node = byId(id);
      if (node) node.hidden = true;
    }
    renderPanel(null, deselectBook);
    return;
  }
  sheet?.classList.remove('is-loading');
  list?.removeAttribute('aria-busy');
  lib.books = Array.isArray(books) ? books : [];
  renderLibrary();
}

// The entry from the kept list, else from a fresh list; null when absent.
export async function findLibraryEntry(epubId) {
  const kept = lib.books.find((b) => b.epub_id === epubId);
  if (kept) return kept;
  try {
    const fresh = await invoke('list_library');
    return (Array.isArray(fresh) ? fresh : []).find((b) => b.epub_id === epubId) ?? null;
  } catch (error) {
    debugLog(`[library] lookup for ${epubId} failed: ${errorText(error)}`);
    return null;
  }
}

export function drillDownToLibrary(kind, value, label) {
  lib.drillDown = { kind, value, label };
  return switchTab('library');
}

export function filterLibrarySoon() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(renderLibrary, searchQuietMs);
}

// ---- Filtering, sorting, grouping ----

const searchFields = ['title', 'author', 'target_language', 'translate_model', 'translate_model_label', 'polish_model', 'polish_model_label', 'glossary_only_model', 'model'];

function bookModel(book) {
  return (typeof book.translate_model === 'string' && book.translate_model.trim()) || book.model || '';
}

function passes(book, search) {
  if (lib.status === '__recoverable' && !book.recoverable) return false;
  if (lib.status === '__polished' && !book.polished) return false;
  if (lib.status && !lib.status.startsWith('__') && book.status !== lib.status) return false;
  if (search && !searchFields.some((key) => typeof book[key] === 'string' && book[key].toLowerCase().includes(search))) return false;
  const drill = lib.drillDown;
  if (!drill) return true;
  const model = bookModel(book);
  switch (drill.kind) {
    case 'model':
      return model === drill.value;
    case 'provider':
      return model !== '' && providerOfModelId(model) === drill.value;
    case 'language':
      return book.target_language === drill.value;
    case 'book':
      return book.title === drill.value;
    default:
      return true;
  }
}

const collator = () => new Intl.Collator(document.documentElement.lang || 'en', { sensitivity: 'base' });

function sortBooks(books, sort) {
  const cmp = collator().compare;
  const list = [...books];
  switch (sort) {
    case 'title':
      return list.sort((a, b) => cmp(a.title ?? '', b.title ?? ''));
    case 'author':
      return list.sort((a, b) => {
        const aa = (a.author ?? '').trim();
        const ba = (b.author ?? '').trim();
        if (!aa !== !ba) return aa ? -1 : 1;
        return cmp(aa, ba) || cmp(a.title ?? '', b.title ?? '');
      });
    case 'cost':
      return list.sort((a, b) => bookDollarCost(b) - bookDollarCost(a));
    case 'oldest':
      return list.sort((a, b) => bookTime(a) - bookTime(b));
    default:
      return list.sort((a, b) => bookTime(b) - bookTime(a));
  }
}

function groupLabel(book, sort) {
  switch (sort) {
    case 'title': {
      const first = (book.title?.trim() || uiText('library.untitled')).charAt(0);
      return first.toLowerCase() !== first.toUpperCase() ? first.toUpperCase() : '#';
    }
    case 'author':
      return book.author?.trim() || uiText('library.group.untitled');
    case 'cost':
      return '';
    default: {
      const time = bookTime(book);
      return time ? dateFormat('month').format(time) : '';
    }
  }
}

export function groupBooks(books, sort) {
  const groups = [];
  for (const book of books) {
    const label = groupLabel(book, sort);
    const last = groups.at(-1);
    if (last && last.label === label) last.books.push(book);
    else groups.push({ label, books: [book] });
  }
  if (groups.length > 1 && groups.length > books.length / 2) return [{ label: '', books }];
  return groups;
}

// ---- Drawing ----

function selectBook(epubId) {
  lib.sel = lib.sel === epubId ? null : epubId;
  renderLibrary();
}

function listRow(book) {
  const row = el('button', 'lib-row');
  row.type = 'button';
  row.dataset.epubId = book.epub_id;
  row.setAttribute('aria-pressed', lib.sel === book.epub_id ? 'true' : 'false');
  if (lib.sel === book.epub_id) row.classList.add('is-selected');
  const cover = coverElement(book, 'lib-row-cover');
  const body = el('span', 'lib-row-body');
  body.append(el('span', 'lib-row-title', titleOf(book)));
  const meta = [];
  if (book.author) meta.push(book.author);
  if (book.target_language) meta.push(`${forwardArrow()} ${languageDisplayName(book.target_language)}`);
  const date = uploadDate(book);
  if (date) meta.push(date);
  body.append(el('span', 'lib-row-meta', meta.join(' · ')), badges(book, false));
  const progress = progressBlock(book);
  if (progress) body.append(progress);
  if (book.status === 'failed' && book.error) body.append(failureNote(book, 'span', 'lib-row-error'));
  const end = el('span', 'lib-row-end');
  end.append(chipElement(book));
  const total = bookAmounts(book).total;
  if (total) {
    const money = el('span', 'lib-row-money', moneyText(total));
    money.title = uiText('library.money.total.title');
    end.append(money);
  }
  row.append(cover, body, end);
  row.addEventListener('click', () => selectBook(book.epub_id));
  return row;
}

function shelfBook(book) {
  const item = el('button', 'lib-shelf-book');
  item.type = 'button';
  item.dataset.epubId = book.epub_id;
  item.setAttribute('aria-pressed', lib.sel === book.epub_id ? 'true' : 'false');
  if (lib.sel === book.epub_id) item.classList.add('is-selected');
  const quiet = book.status === 'completed' && !book.recoverable;
  const chip = bookStatusChip(book);
  const state = el('span', `lib-shelf-state ${quiet ? '' : chip.cls}`.trim());
  if (!quiet) state.append(el('span', 'lib-shelf-bar'), el('span', 'lib-shelf-word', chip.text));
  item.append(coverElement(book, 'lib-shelf-cover'), state, el('span', 'lib-shelf-title', titleOf(book)));
  item.addEventListener('click', () => selectBook(book.epub_id));
  return item;
}

function chipButton(text, count, value, cls = '') {
  const button = el('button', `lib-filter-chip ${cls}`.trim());
  button.type = 'button';
  button.dataset.status = value ?? '';
  button.append(el('span', 'lib-filter-label', text), el('span', 'lib-filter-count', String(count)));
  const on = lib.status === value;
  button.classList.toggle('is-on', on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  button.addEventListener('click', () => {
    lib.status = lib.status === value || value === null ? null : value;
    renderLibrary();
  });
  return button;
}

function drawChips() {
  const bar = byId('library-chips');
  if (!bar) return;
  const chips = [chipButton(uiText('library.chip.all'), lib.books.length, null)];
  for (const [word, key, cls] of statusChips) {
    const count = lib.books.filter((b) => b.status === word).length;
    if (count) chips.push(chipButton(uiText(key), count, word, cls));
  }
  const recoverable = lib.books.filter((b) => b.recoverable).length;
  if (recoverable) chips.push(chipButton(uiText('library.chip.ready_to_recover'), recoverable, '__recoverable'));
  const polished = lib.books.filter((b) => b.polished).length;
  if (polished) chips.push(chipButton(`✦ ${uiText('library.pchip.polished')}`, polished, '__polished'));
  bar.replaceChildren(...chips);
  bar.hidden = chips.length < 3;
}

function drawDrillDown() {
  const bar = byId('library-drilldown');
  if (!bar) return;
  const drill = lib.drillDown;
  bar.hidden = !drill;
  if (!drill) {
    bar.replaceChildren();
    return;
  }
  const chip = el('span', 'lib-drill-chip', uiText(`library.drilldown.${drill.kind}`, { value: drill.label }));
  const clear = el('button', 'lib-drill-clear', '✕');
  clear.type = 'button';
  clear.title = uiText('library.drilldown.clear');
  clear.setAttribute('aria-label', uiText('library.drilldown.clear'));
  clear.addEventListener('click', () => {
    lib.drillDown = null;
    renderLibrary();
  });
  chip.append(clear);
  bar.replaceChildren(chip);
}

function groupHeading(group) {
  const head = el('div', 'lib-group-heading');
  head.append(el('span', 'lib-group-label', group.label), el('span', 'lib-group-count', String(group.books.length)));
  return head;
}

export function renderLibrary() {
  const search = (byId('library-search')?.value ?? '').trim().toLowerCase();
  const filtering = Boolean(search) || lib.status !== null || lib.drillDown !== null;
  const controls = byId('library-controls');
  if (controls) controls.hidden = !(lib.books.length >= controlsFrom || filtering);
  drawDrillDown();
  drawChips();
  const sort = byId('library-sort')?.value || 'recent';
  const shown = sortBooks(lib.books.filter((b) => passes(b, search)), sort);
  if (lib.sel && !shown.some((b) => b.epub_id === lib.sel)) lib.sel = null;
  const groups = groupBooks(shown, sort);
  const list = byId('library-list');
  const shelf = byId('library-shelf');
  const covers = [];
  const inList = lib.view === 'list';
  if (list) list.hidden = !inList;
  if (shelf) shelf.hidden = inList;
  const target = inList ? list : shelf;
  const nodes = [];
  for (const group of groups) {
    if (group.label) nodes.push(groupHeading(group));
    const holder = inList ? null : el('div', 'lib-shelf-group');
    for (const book of group.books) {
      const node = inList ? listRow(book) : shelfBook(book);
      covers.push(node.querySelector('.lib-cover'));
      if (holder) holder.append(node);
      else nodes.push(node);
    }
    if (holder) nodes.push(holder);
  }
  target?.replaceChildren(...nodes);
  (inList ? shelf : list)?.replaceChildren();
  const empty = byId('library-empty');
  if (empty) {
    empty.textContent = uiText('library.empty');
    empty.hidden = lib.books.length > 0;
  }
  const cta = byId('library-empty-cta');
  if (cta) cta.hidden = lib.books.length > 0;
  const noMatches = byId('library-no-matches');
  if (noMatches) noMatches.hidden = !(lib.books.length > 0 && shown.length === 0);
  const count = byId('library-count');
  if (count) {
    count.hidden = !(filtering && lib.books.length > 0);
    count.textContent = uiText('library.countShown', { shown: shown.length, count: lib.books.length });
  }
  const summary = byId('library-summary');
  if (summary) {
    summary.hidden = lib.books.length === 0;
    const total = lib.books.reduce((sum, b) => sum + bookDollarCost(b), 0);
    summary.textContent = uiText('library.summary', { count: lib.books.length, cost: formatMoney(total) });
  }
  renderPanel(lib.books.find((b) => b.epub_id === lib.sel) ?? null, deselectBook);
  queueCovers(covers);
}

export function refreshLibraryProgress() {
  if (page.currentTab !== 'library') return;
  for (const row of document.querySelectorAll('#library-list .lib-row')) {
    const book = lib.books.find((b) => b.epub_id === row.dataset.epubId);
    if (!book) continue;
    const body = row.querySelector('.lib-row-body');
    body?.querySelector('.lib-progress')?.remove();
    const block = progressBlock(book);
    if (block) body?.querySelector('.lib-badges')?.after(block);
  }
  renderPanel(lib.books.find((b) => b.epub_id === lib.sel) ?? null, deselectBook);
}

export function deselectBook() {
  if (lib.sel === null) return;
  lib.sel = null;
  renderLibrary();
}

// The Calibre library browser: the whole library from one engine run, searched,
// filtered and sorted on the page; covers fetched per card as it comes into view.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { currentUiLanguage, uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { app } from '../shell/wiring.js';
import {
  calibreDeriveShelf, columnName, filterCalibreBooks, lengthColumn, listLimit, passesShelf, scaleHint, sizeText,
  sortCalibreBooks, sortOptions, yearOf,
} from './shelf.js';

const coverBandPx = 400;
const coverDelayMs = 60;

const state = {
  books: [],
  columns: [],
  library: '',
  shelf: { tops: null, tags: null },
  view: { q: '', top: null, tag: null, flag: null, series: null, sel: null, sort: 'calibre', view: 'list' },
  coverCache: new Map(),
  coverErrorLogged: false,
  coverQueue: [],
  coverTimer: null,
};

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}

const flagColumns = () => state.columns.filter((c) => c.datatype === 'bool');
const pagesOf = (book) => {
  const column = lengthColumn(state.columns);
  const value = column ? book.custom?.[column.label] : undefined;
  return typeof value === 'number' ? value : null;
};
const selectedBook = () => state.books.find((b) => b.id === state.view.sel) ?? null;

function message(text) {
  const line = byId('calibre-msg');
  line.textContent = text;
  line.classList.add('is-error');
  line.hidden = false;
}

export function applyCalibreReply(reply) {
  state.coverErrorLogged = false;
  state.books = Array.isArray(reply?.books) ? reply.books : [];
  state.columns = Array.isArray(reply?.custom_columns) ? reply.custom_columns : [];
  state.library = typeof reply?.library === 'string' ? reply.library : '';
  state.shelf = calibreDeriveShelf(state.books);
  const sort = byId('calibre-sort');
  const offered = sortOptions(state.columns);
  if (!offered.includes(state.view.sort)) state.view.sort = 'calibre';
  const column = lengthColumn(state.columns);
  const labels = {
    calibre: uiText('calibre.sort.author'),
    added: uiText('calibre.sort.added'),
    pub: uiText('calibre.sort.published'),
    short: column ? uiText('calibre.sort.shortest', { column: columnName(column) }) : '',
    long: column ? uiText('calibre.sort.longest', { column: columnName(column) }) : '',
  };
  sort.replaceChildren(...offered.map((value) => {
    const option = new Option(labels[value], value);
    option.selected = value === state.view.sort;
    return option;
  }));
  const existing = (Array.isArray(reply?.libraries) ? reply.libraries : []).filter((l) => l.exists === true);
  const select = byId('calibre-library-select');
  select.hidden = existing.length < 2;
  if (existing.length >= 2) {
    select.replaceChildren(...existing.map((l) => {
      const last = String(l.path).split('/').filter(Boolean).at(-1);
      const option = new Option(last || l.path, l.path);
      option.selected = l.path === state.library;
      return option;
    }));
  }
}

function chip(name, count, active, onClick, extra = '') {
  const button = el('button', `calibre-chip${active ? ' on' : ''}${extra ? ` ${extra}` : ''}`);
  button.type = 'button';
  button.setAttribute('aria-pressed', String(active));
  button.append(el('span', 'calibre-chip-name', name), el('span', 'n', String(count)));
  button.addEventListener('click', onClick);
  return button;
}

function tagChips(tags) {
  const counted = tags
    .map((tag) => [tag, state.books.filter((b) => passesShelf(b, state.view, 'tag') && b.tags?.includes(tag)).length])
    .filter(([, n]) => n > 0)
    .sort((a, b) => b[1] - a[1]);
  return counted.map(([tag, n]) =>
    chip(tag, n, state.view.tag === tag, () => {
      state.view.tag = state.view.tag === tag ? null : tag;
      renderCalibreList();
    }));
}

export function renderCalibreShelf() {
  const shelf = byId('calibre-shelf');
  const topRow = byId('calibre-shelf-top');
  const tagRow = byId('calibre-shelf-tags');
  const { tops, tags } = state.shelf;
  const flags = flagColumns();
  shelf.hidden = !(tops || tags || flags.length > 0);
  const topChips = [];
  let tagRowChips = [];
  if (tops) {
    const withoutTop = state.books.filter((b) => passesShelf(b, state.view, 'top'));
    topChips.push(chip(uiText('calibre.allBooks'), withoutTop.length, state.view.top == null, () => {
      state.view.top = null;
      state.view.tag = null;
      renderCalibreList();
    }));
    for (const top of tops) {
      const n = withoutTop.filter((b) => b.tags?.includes(top)).length;
      topChips.push(chip(top, n, state.view.top === top, () => {
        state.view.top = state.view.top === top ? null : top;
        state.view.tag = null;
        renderCalibreList();
      }));
    }
    tagRowChips = tagChips(tags ?? []);
  } else {
    const withoutTag = state.books.filter((b) => passesShelf(b, state.view, 'tag'));
    topChips.push(chip(uiText('calibre.allBooks'), withoutTag.length, state.view.tag == null, () => {
      state.view.tag = null;
      renderCalibreList();
    }));
    topChips.push(...tagChips(tags ?? []));
  }
  for (const column of flags) {
    const n = state.books.filter((b) => b.custom?.[column.label] === true).length;
    if (n === 0) continue;
    topChips.push(chip(columnName(column), n, state.view.flag === column.label, () => {
      state.view.flag = state.view.flag === column.label ? null : column.label;
      renderCalibreList();
    }, 'is-flag'));
  }
  topRow.replaceChildren(...topChips);
  tagRow.replaceChildren(...tagRowChips);
  tagRow.hidden = tagRowChips.length === 0;
}

function coverPlaceholder(book, className) {
  const holder = el('span', `${className} calibre-cover-placeholder`);
  holder.setAttribute('aria-hidden', 'true');
  if (book.cover_path && state.coverCache.get(book.cover_path) !== null) state.coverQueue.push({ holder, book, className });
  return holder;
}

function showCover(holder, url, book, className) {
  const img = new Image();
  img.className = className;
  img.alt = book.title || uiText('calibre.untitled');
  img.src = url;
  holder.replaceWith(img);
}

export async function loadCalibreCover(holder, book, className) {
  const path = book.cover_path;
  if (state.coverCache.has(path)) {
    const cached = state.coverCache.get(path);
    if (cached) showCover(holder, cached, book, className);
    return;
  }
  try {
    const url = await invoke('calibre_cover', { library: state.library, coverPath: path });
    state.coverCache.set(path, typeof url === 'string' ? url : null);
    if (typeof url === 'string' && holder.isConnected) showCover(holder, url, book, className);
  } catch (error) {
    if (state.coverErrorLogged) return;
    state.coverErrorLogged = true;
    console.warn(`[calibre] cover failed: ${error?.message ?? error} (library=${state.library || '<empty>'})`);
  }
}

function loadCoversInView() {
  const scroller = byId('calibre-list');
  const box = scroller.getBoundingClientRect();
  const top = box.top - coverBandPx;
  const bottom = box.bottom + coverBandPx;
  const waiting = [];
  for (const item of state.coverQueue) {
    if (!item.holder.isConnected) continue;
    const r = item.holder.getBoundingClientRect();
    if (r.bottom >= top && r.top <= bottom) loadCalibreCover(item.holder, item.book, item.className);
    else waiting.push(item);
  }
  state.coverQueue = waiting;
}

function scheduleCovers() {
  if (state.coverTimer) return;
  state.coverTimer = setTimeout(() => {
    state.coverTimer = null;
    loadCoversInView();
  }, coverDelayMs);
}

function select(book) {
  state.view.sel = state.view.sel === book.id ? null : book.id;
  renderCalibreList();
}

function seriesLine(book) {
  let text = book.authors ?? '';
  if (book.series) {
    text += ` · ${book.series}`;
    if (book.series_index) text += ` #${book.series_index}`;
  }
  return text;
}

function badge() {
  return el('span', 'calibre-badge is-done', uiText('calibre.alreadyTranslated'));
}

function bookRow(book) {
  const row = el('button', 'calibre-row');
  row.type = 'button';
  row.setAttribute('role', 'option');
  row.dataset.bookId = String(book.id);
  row.classList.toggle('is-selected', book.id === state.view.sel);
  row.classList.toggle('is-unavailable', !book.file_path);
  row.setAttribute('aria-selected', String(book.id === state.view.sel));
  const text = el('span', 'calibre-row-text');
  text.append(el('span', 'calibre-row-title', book.title || uiText('calibre.untitled')), el('span', 'calibre-row-author', seriesLine(book)));
  const meta = el('span', 'calibre-row-meta');
  if (book.file_path) {
    const parts = [el('span', '', book.chosen_format)];
    const pages = pagesOf(book);
    if (pages != null) parts.push(el('span', 'pages', uiText('calibre.pages', { count: pages })));
    const year = yearOf(book);
    if (year != null) parts.push(el('span', '', String(year)));
    for (const column of flagColumns()) {
      if (book.custom?.[column.label] === true) parts.push(el('span', 'readmark', `✓ ${columnName(column)}`));
    }
    parts.forEach((part, i) => meta.append(...(i > 0 ? [' · ', part] : [part])));
  } else {
    const formats = Array.isArray(book.formats) && book.formats.length ? book.formats.join(', ') : '—';
    meta.textContent = uiText('calibre.cannotOpen', { formats });
  }
  text.append(meta);
  row.append(coverPlaceholder(book, 'calibre-row-cover'), text);
  if (book.translations_count > 0) row.append(badge());
  row.addEventListener('click', () => select(book));
  return row;
}

function bookCard(book) {
  const card = el('button', 'calibre-card');
  card.type = 'button';
  card.setAttribute('role', 'option');
  card.dataset.bookId = String(book.id);
  card.classList.toggle('is-selected', book.id === state.view.sel);
  card.classList.toggle('is-unavailable', !book.file_path);
  card.setAttribute('aria-selected', String(book.id === state.view.sel));
  card.append(coverPlaceholder(book, 'calibre-card-cover'));
  if (book.translations_count > 0) card.append(badge());
  const pages = pagesOf(book);
  const firstAuthor = String(book.authors ?? '').split(' & ')[0];
  card.append(
    el('span', 'calibre-card-title', book.title || uiText('calibre.untitled')),
    el('span', 'calibre-card-meta', pages != null ? `${firstAuthor} · ${uiText('calibre.pages', { count: pages })}` : firstAuthor),
  );
  card.addEventListener('click', () => select(book));
  return card;
}

function clearFilters() {
  Object.assign(state.view, { q: '', top: null, tag: null, flag: null, series: null });
  byId('calibre-search').value = '';
}

export function renderCalibreList() {
  renderCalibreShelf();
  const shown = sortCalibreBooks(filterCalibreBooks(state.books, state.view), state.view.sort, state.columns);
  if (state.view.sel != null && !shown.some((b) => b.id === state.view.sel)) state.view.sel = null;
  const v = state.view;
  const filtered = v.q !== '' || v.top != null || v.tag != null || v.flag != null || v.series != null;
  const count = byId('calibre-count');
  count.replaceChildren(filtered
    ? uiText('calibre.countFiltered', { shown: shown.length, total: state.books.length })
    : uiText('calibre.count', { total: state.books.length }));
  if (v.series != null) {
    const clear = el('button', 'calibre-active-filter', uiText('calibre.seriesFilter', { series: v.series }));
    clear.type = 'button';
    clear.id = 'calibre-active-filter';
    clear.addEventListener('click', () => {
      v.series = null;
      renderCalibreList();
    });
    count.append(' ', clear);
  }
  count.hidden = false;
  const list = byId('calibre-list');
  state.coverQueue = [];
  list.classList.toggle('is-grid', v.view === 'grid');
  if (shown.length === 0) {
    const empty = el('p', 'calibre-empty', uiText(state.books.length === 0 ? 'calibre.emptyLibrary' : 'calibre.noMatches'));
    list.replaceChildren(empty);
    if (state.books.length > 0) {
      const clear = el('button', 'calibre-empty-clear', uiText('calibre.clearFilters'));
      clear.type = 'button';
      clear.addEventListener('click', () => {
        clearFilters();
        renderCalibreList();
      });
      list.append(clear);
    }
    renderCalibreDetail();
    return;
  }
  const items = shown.slice(0, listLimit).map(v.view === 'grid' ? bookCard : bookRow);
  if (shown.length > listLimit) items.push(el('p', 'calibre-empty', uiText('calibre.tooMany', { hidden: shown.length - listLimit })));
  list.replaceChildren(...items);
  loadCoversInView();
  scheduleCovers();
  renderCalibreDetail();
}

// Only text and a few emphasis elements of Calibre's description, made anew without
// attributes; scripts and styles go with their content.
export function safeDescription(html) {
  const kept = new Set(['P', 'BR', 'EM', 'I', 'STRONG', 'B']);
  const doc = new DOMParser().parseFromString(String(html ?? ''), 'text/html');
  const copy = (from, to) => {
    for (const node of from.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) to.append(node.textContent);
      else if (node.nodeType === Node.ELEMENT_NODE) {
        if (node.tagName === 'SCRIPT' || node.tagName === 'STYLE') continue;
        if (kept.has(node.tagName)) {
          const made = document.createElement(node.tagName.toLowerCase());
          copy(node, made);
          to.append(made);
        } else copy(node, to);
      }
    }
  };
  const fragment = document.createDocumentFragment();
  copy(doc.body, fragment);
  return fragment;
}

function fact(list, term, value) {
  list.append(el('dt', '', term), el('dd', '', value));
}

export function renderCalibreDetail() {
  const pane = byId('calibre-detail');
  const book = selectedBook();
  byId('calibre-body').classList.toggle('has-detail', book != null);
  pane.replaceChildren();
  if (!book) return;
  const back = el('button', 'calibre-back btn-link', uiText('calibre.backToList'));
  back.type = 'button';
  back.addEventListener('click', () => {
    state.view.sel = null;
    renderCalibreList();
  });
  const cover = el('span', 'calibre-detail-cover calibre-cover-placeholder');
  pane.append(back, cover, el('h3', 'calibre-detail-title', book.title || uiText('calibre.untitled')), el('p', 'calibre-detail-author', book.authors ?? ''));
  if (book.cover_path) loadCalibreCover(cover, book, 'calibre-detail-cover');
  if (book.series) {
    const inSeries = state.books.filter((b) => b.series === book.series).length;
    const seriesChip = el('button', 'calibre-series-chip', uiText('calibre.seriesChip', {
      series: book.series, volume: book.series_index || 1, count: inSeries,
    }));
    seriesChip.type = 'button';
    seriesChip.addEventListener('click', () => {
      state.view.series = book.series;
      state.view.q = '';
      byId('calibre-search').value = '';
      renderCalibreList();
    });
    pane.append(seriesChip);
  }
  const facts = el('dl', 'calibre-facts');
  const column = lengthColumn(state.columns);
  const pages = pagesOf(book);
  if (column) fact(facts, columnName(column), pages != null ? pages.toLocaleString(currentUiLanguage()) : '—');
  fact(facts, uiText('calibre.fact.published'), String(yearOf(book) ?? '—'));
  const formats = Array.isArray(book.formats) && book.formats.length ? book.formats.join(', ') : '—';
  fact(facts, uiText('calibre.fact.format'), book.chosen_format || formats);
  fact(facts, uiText('calibre.fact.size'), sizeText(book.size));
  if (pages != null) {
    const largest = Math.max(1, ...state.books.map(pagesOf).filter((p) => p != null));
    const scale = el('span', 'calibre-scale');
    const fill = el('span', 'calibre-scale-fill');
    fill.style.width = `${Math.max(3, Math.round((100 * pages) / largest))}%`;
    scale.append(fill);
    const value = el('span', 'calibre-scale-value');
    value.append(scale, el('span', 'calibre-scale-hint', `${uiText(scaleHint(pages))} ${uiText('calibre.scale.estimate')}`));
    facts.append(el('dt', '', uiText('calibre.fact.roughLength')));
    const dd = el('dd');
    dd.append(value);
    facts.append(dd);
  }
  pane.append(facts);
  if (book.comments) {
    const blurb = el('div', 'calibre-blurb');
    blurb.append(safeDescription(book.comments));
    const toggle = el('button', 'calibre-read-more btn-link', uiText('calibre.readMore'));
    toggle.type = 'button';
    toggle.addEventListener('click', () => {
      const open = blurb.classList.toggle('is-open');
      toggle.textContent = uiText(open ? 'calibre.showLess' : 'calibre.readMore');
    });
    pane.append(blurb, toggle);
  }
  if (book.translations_count > 0) pane.append(el('p', 'calibre-note', uiText('calibre.translatedNote', { count: book.translations_count })));
  if (!book.file_path) pane.append(el('p', 'calibre-note', uiText('calibre.unavailableNote', { formats })));
  const footer = el('div', 'calibre-detail-foot');
  const choose = el('button', 'btn-primary', uiText('calibre.choose'));
  choose.type = 'button';
  choose.id = 'calibre-choose';
  choose.disabled = !book.file_path;
  choose.addEventListener('click', () => chooseCalibreBook(book));
  footer.append(choose);
  pane.append(footer);
}

export function chooseCalibreBook(book) {
  if (!book?.file_path) return;
  byId('calibre-dialog').close();
  app.openBookFile(book.file_path);
}

const errorKeys = {
  no_calibre: 'calibre.error.noCalibre',
  no_library: 'calibre.error.noLibrary',
  not_a_database: 'calibre.error.notADatabase',
  schema_too_new: 'calibre.error.schemaTooNew',
};

export async function loadCalibreLibrary(library) {
  byId('calibre-msg').hidden = true;
  const list = byId('calibre-list');
  if (state.books.length === 0) list.replaceChildren(el('p', 'calibre-empty', uiText('calibre.loading')));
  let reply;
  try {
    reply = await invoke('calibre_books', { library });
  } catch (error) {
    list.replaceChildren();
    message(String(error?.message ?? error));
    return;
  }
  applyCalibreReply(reply);
  if (reply?.ok !== true) {
    list.replaceChildren();
    byId('calibre-shelf').hidden = true;
    const key = errorKeys[reply?.reason];
    message(key ? uiText(key) : reply?.error || uiText('calibre.error.unreadable'));
    return;
  }
  renderCalibreList();
}

export function openCalibrePicker() {
  clearFilters();
  byId('calibre-msg').hidden = true;
  const dialog = byId('calibre-dialog');
  openModal(dialog);
  if (state.books.length > 0) renderCalibreList();
  loadCalibreLibrary(state.library || null);
  byId('calibre-search').focus();
}

export async function probeCalibre() {
  let reply;
  try {
    reply = await invoke('calibre_books', { library: null });
  } catch {
    return;
  }
  const found = reply?.ok === true || (Array.isArray(reply?.libraries) && reply.libraries.some((l) => l.exists === true));
  if (!found) return;
  for (const id of ['calibre-entry', 'simple-calibre-btn']) {
    const entry = byId(id);
    if (entry) entry.hidden = false;
  }
  if (reply.ok === true) applyCalibreReply(reply);
}

function setView(view) {
  state.view.view = view;
  byId('calibre-view-list').setAttribute('aria-pressed', String(view === 'list'));
  byId('calibre-view-grid').setAttribute('aria-pressed', String(view === 'grid'));
  if (state.books.length > 0) renderCalibreList();
}

export function wireCalibreDialog() {
  const dialog = byId('calibre-dialog');
  if (!dialog) return;
  for (const id of ['calibre-open-btn', 'simple-calibre-btn']) byId(id)?.addEventListener('click', openCalibrePicker);
  byId('calibre-search').addEventListener('input', (event) => {
    state.view.q = event.target.value;
    if (state.books.length > 0) renderCalibreList();
  });
  byId('calibre-sort').addEventListener('change', (event) => {
    state.view.sort = event.target.value;
    renderCalibreList();
  });
  byId('calibre-view-list').addEventListener('click', () => setView('list'));
  byId('calibre-view-grid').addEventListener('click', () => setView('grid'));
  byId('calibre-library-select').addEventListener('change', (event) => {
    state.books = [];
    loadCalibreLibrary(event.target.value);
  });
  byId('calibre-list').addEventListener('scroll', scheduleCovers, { passive: true });
  byId('calibre-cancel').addEventListener('click', () => dialog.close());
  // Escape with a book selected goes back to the list; without one it closes.
  dialog.addEventListener('cancel', (event) => {
    if (state.view.sel == null) return;
    event.preventDefault();
    state.view.sel = null;
    renderCalibreList();
  });
  probeCalibre();
}


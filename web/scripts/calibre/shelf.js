// The Calibre browser's reading of a library: the shelf of top-level tags measured from
// the data, the filters, the sorts and the small facts shown per book. No DOM here.

export const listLimit = 400;

// Tags that mark a good share of the tagged books and meet many other tags, and that
// (almost) never meet one another, are the library's top level.
const topShare = 0.15;
const partnerShare = 0.3;
const overlapShare = 0.01;

export function calibreDeriveShelf(books) {
  const tagged = books.map((b) => (Array.isArray(b.tags) ? b.tags : [])).filter((tags) => tags.length > 0);
  const all = [...new Set(tagged.flat())];
  if (all.length === 0) return { tops: null, tags: null };
  if (all.length < 3) return { tops: null, tags: all };
  const count = new Map(all.map((t) => [t, 0]));
  const partners = new Map(all.map((t) => [t, new Set()]));
  for (const tags of tagged) {
    for (const t of new Set(tags)) {
      count.set(t, count.get(t) + 1);
      for (const other of tags) if (other !== t) partners.get(t).add(other);
    }
  }
  const n = tagged.length;
  const m = all.length - 1;
  const candidates = all.filter((t) => count.get(t) / n >= topShare && partners.get(t).size / m >= partnerShare);
  if (candidates.length < 2 || candidates.length > 3) return { tops: null, tags: all };
  for (let i = 0; i < candidates.length; i += 1) {
    for (let j = i + 1; j < candidates.length; j += 1) {
      const both = tagged.filter((tags) => tags.includes(candidates[i]) && tags.includes(candidates[j])).length;
      if (both / n > overlapShare) return { tops: null, tags: all };
    }
  }
  const tops = [...candidates].sort((a, b) => count.get(b) - count.get(a));
  return { tops, tags: all.filter((t) => !tops.includes(t)) };
}

// The first "int" column holds page counts.
export function lengthColumn(columns) {
  return (Array.isArray(columns) ? columns : []).find((c) => c.datatype === 'int') ?? null;
}

export const columnName = (column) => column.name || column.label;

export function passesShelf(book, view, skip = '') {
  const tags = Array.isArray(book.tags) ? book.tags : [];
  if (skip !== 'top' && view.top != null && !tags.includes(view.top)) return false;
  if (skip !== 'tag' && view.tag != null && !tags.includes(view.tag)) return false;
  if (view.flag != null && book.custom?.[view.flag] !== true) return false;
  return true;
}

export function searchText(book) {
  return [book.title, book.authors, book.series, ...(Array.isArray(book.tags) ? book.tags : [])]
    .map((part) => String(part ?? ''))
    .join(' ')
    .toLowerCase();
}

export function filterCalibreBooks(books, view) {
  const words = String(view.q ?? '').toLowerCase().split(/\s+/).filter(Boolean);
  return books.filter((book) => {
    if (!passesShelf(book, view)) return false;
    if (view.series != null && book.series !== view.series) return false;
    if (words.length === 0) return true;
    const text = searchText(book);
    return words.every((w) => text.includes(w));
  });
}

export function sortOptions(columns) {
  const options = ['calibre', 'added', 'pub'];
  if (lengthColumn(columns)) options.push('short', 'long');
  return options;
}

export function sortCalibreBooks(books, sort, columns) {
  const list = [...books];
  const byText = (key) => (a, b) => {
    const x = String(a[key] ?? '');
    const y = String(b[key] ?? '');
    return x < y ? 1 : x > y ? -1 : 0;
  };
  if (sort === 'added') return list.sort(byText('added'));
  if (sort === 'pub') return list.sort(byText('pubdate'));
  const column = lengthColumn(columns);
  if ((sort === 'short' || sort === 'long') && column) {
    const valueOf = (b) => (typeof b.custom?.[column.label] === 'number' ? b.custom[column.label] : null);
    const sign = sort === 'short' ? 1 : -1;
    return list.sort((a, b) => {
      const x = valueOf(a);
      const y = valueOf(b);
      if (x != null && y != null && x !== y) return sign * (x - y);
      if (x == null && y != null) return 1;
      if (x != null && y == null) return -1;
      return String(a.title ?? '').localeCompare(String(b.title ?? ''));
    });
  }
  return list;
}

export function yearOf(book) {
  const year = Number(String(book.pubdate ?? '').slice(0, 4));
  return Number.isFinite(year) && year >= 1400 ? year : null;
}

export function sizeText(bytes) {
  if (!(bytes > 0)) return '—';
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

export function scaleHint(pages) {
  if (pages < 80) return 'calibre.scale.tiny';
  if (pages < 250) return 'calibre.scale.short';
  if (pages < 600) return 'calibre.scale.middle';
  if (pages < 1500) return 'calibre.scale.long';
  return 'calibre.scale.huge';
}

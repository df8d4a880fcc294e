// Where a page break looks to have cut a paragraph in two, and how such a place is named
// for the engine that records the reader's answers. Pure: no page, no book.

// A paragraph that ends on one of these may well end there.
const closers = '.!?:;\u2026"\'\u201d\u2019\u00bb\u203a)]}*';
const seamLeast = 200;
const keyUnits = 120;

// Upper and lower: {text (trimmed), heading}. The upper runs on for at least 200 UTF-16
// units without closing, and the lower's first letter, of any script, is lower case.
export function isSeam(upper, lower) {
  if (upper.heading || lower.heading) return false;
  const a = upper.text.trimEnd();
  if (a.length < seamLeast || closers.includes(a[a.length - 1])) return false;
  const letter = lower.text.match(/\p{L}/u)?.[0];
  if (!letter) return false;
  return letter === letter.toLowerCase() && letter !== letter.toUpperCase();
}

const normalised = (text) => text.replace(/\s+/g, ' ').trim();

// The chapter id, U+001F, the upper's last 120 and the lower's first 120 characters.
export function flagKey(chapterId, upper, lower) {
  const a = normalised(upper);
  return `${chapterId.trim()}\u001f${a.slice(Math.max(0, a.length - keyUnits))}\u001f${normalised(lower).slice(0, keyUnits)}`;
}

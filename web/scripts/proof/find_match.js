// The matcher of Proof & Fix's find and replace, and the before-and-after example its
// confirmation shows. Pure: no page, no book.

const special = /[.*+?^${}()|[\]\\]/g;

// {state: 'none' | 'bad' | 'empty-match' | 'ok', re}. Whole words, outside a pattern,
// keep the character before a match in a group of their own; a pattern sets its own
// boundaries.
export function buildMatcher(query, { matchCase = false, wholeWords = true, pattern = false } = {}) {
  if (!query) return { state: 'none', re: null };
  let source = pattern ? query : query.replace(special, '\\$&');
  if (wholeWords && !pattern) source = `(^|[^\\p{L}\\p{N}])${source}(?![\\p{L}\\p{N}])`;
  const flags = `g${matchCase ? '' : 'i'}${pattern ? '' : 'u'}`;
  let re;
  try {
    re = new RegExp(source, flags);
  } catch {
    return { state: 'bad', re: null };
  }
  if (pattern && new RegExp(source, flags.replace('g', '')).test('')) return { state: 'empty-match', re: null };
  return { state: 'ok', re };
}

// The replacement as String.replace reads it: outside a pattern every "$" stands for
// itself; with whole words the kept character before the match goes first.
export function replacementFor(replacement, { wholeWords = true, pattern = false } = {}) {
  let text = pattern ? replacement : replacement.replace(/\$/g, '$$$$');
  if (wholeWords && !pattern) text = `$1${text}`;
  return text;
}

export function replaceText(text, matcher, replacement) {
  matcher.lastIndex = 0;
  return text.replace(matcher, replacement);
}

const context = 34;

// "old cut\n→ new cut": both texts cut from 34 characters before their first difference
// to 34 past the differing part, "…" where a cut leaves text out.
export function changeExample(before, after) {
  let head = 0;
  while (head < before.length && head < after.length && before[head] === after[head]) head += 1;
  let tail = 0;
  while (
    tail < before.length - head &&
    tail < after.length - head &&
    before[before.length - 1 - tail] === after[after.length - 1 - tail]
  ) {
    tail += 1;
  }
  const cut = (text) => {
    const start = Math.max(0, head - context);
    const end = Math.min(text.length, text.length - tail + context);
    return `${start > 0 ? '…' : ''}${text.slice(start, end)}${end < text.length ? '…' : ''}`;
  };
  return `${cut(before)}\n→ ${cut(after)}`;
}

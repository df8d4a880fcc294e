// The matcher of Compare & Edit's find panel and the small texts it shows. No page.

const special = /[.*+?^${}()|[\]\\]/g;
const wordChar = '[\\p{L}\\p{N}_]';

// A global expression for `query` (trimmed), or null when there is nothing to search or
// the platform cannot form it.
export function comparePattern(query, { matchCase = false, wholeWord = true } = {}) {
  const text = String(query ?? '').trim();
  if (!text) return null;
  const body = text.replace(special, '\\$&');
  const flags = `g${matchCase ? '' : 'i'}u`;
  try {
    return new RegExp(wholeWord ? `(?<!${wordChar})${body}(?!${wordChar})` : body, flags);
  } catch {
    if (!wholeWord) return null;
  }
  try {
    return new RegExp(`\\b${body}\\b`, flags);
  } catch {
    return null;
  }
}

export function countMatches(text, re) {
  re.lastIndex = 0;
  let n = 0;
  for (const m of text.matchAll(re)) if (m[0].length > 0) n += 1;
  return n;
}

const cased = /\p{Lu}|\p{Ll}/u;

// The replacement in the case of the text it replaces: capitals for capitals, a capital
// first letter for a capitalised word, else as typed.
export function adaptCase(found, replacement, matchCase = false) {
  if (matchCase || !cased.test(found)) return replacement;
  if (found === found.toUpperCase()) return replacement.toUpperCase();
  const first = String.fromCodePoint(found.codePointAt(0));
  const rest = found.slice(first.length);
  if (first === first.toUpperCase() && first !== first.toLowerCase() && rest === rest.toLowerCase()) {
    const head = String.fromCodePoint(replacement.codePointAt(0) ?? 0);
    return replacement ? head.toUpperCase() + replacement.slice(head.length) : replacement;
  }
  return replacement;
}

// A cut of `text` around [at, at + length): `before` and `after` characters either side,
// "…" where text is left out. Parts for the caller to build: {head, match, tail}.
export function snippetParts(text, at, length, before, after) {
  const start = Math.max(0, at - before);
  const end = Math.min(text.length, at + length + after);
  return {
    head: `${start > 0 ? '…' : ''}${text.slice(start, at)}`,
    match: text.slice(at, at + length),
    tail: `${text.slice(at + length, end)}${end < text.length ? '…' : ''}`,
  };
}

export const cutText = (text, max) => (text.length > max ? `${text.slice(0, max)}…` : text);

// "<$0.01" below a cent, else dollars with two decimals.
export const sweepCost = (usd) => (usd < 0.01 ? '<$0.01' : `$${usd.toFixed(2)}`);

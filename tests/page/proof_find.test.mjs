// Find and replace across a book in Proof & Fix: which texts a query matches, what a
// replacement writes, and the example the confirmation shows.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { buildMatcher, changeExample, replaceText, replacementFor } from '../../web/scripts/proof/find_match.js';

const matches = (query, text, options) => {
  const { re } = buildMatcher(query, options);
  re.lastIndex = 0;
  return re.test(text);
};

test('whole words match a query standing alone, in any case unless asked', () => {
  const cases = [
    ['an', 'an apple', {}, true],
    ['an', '(an)', {}, true],
    ['an', 'and', {}, false],
    ['an', 'Jan', {}, false],
    ['an', 'An apple', {}, true],
    ['an', 'An apple', { matchCase: true }, false],
    ['1.5', 'it is 1.5 now', {}, true],
    ['1.5', 'it is 105 now', {}, false],
    ['1.5', 'x1.5y', { wholeWords: false }, true],
    ['café', 'un café noir', {}, true],
    ['café', 'cafés', {}, false],
  ];
  for (const [query, text, options, expected] of cases) {
    assert.equal(matches(query, text, options), expected, `${query} in ${text}`);
  }
});

test('a pattern that does not compile, or matches nothing at all, gives no matcher', () => {
  assert.deepEqual(buildMatcher('(', { pattern: true }), { state: 'bad', re: null });
  assert.deepEqual(buildMatcher('x*', { pattern: true }), { state: 'empty-match', re: null });
  assert.deepEqual(buildMatcher('', {}), { state: 'none', re: null });
  assert.equal(buildMatcher('x+', { pattern: true }).state, 'ok');
});

test('replacements: "$1" stands for itself outside a pattern, and the endnote example mends only endnotes', () => {
  const cases = [
    ['cat', '$1', {}, 'a cat sat', 'a $1 sat'],
    ['cat', '$1', { wholeWords: false }, 'a cat sat', 'a $1 sat'],
    ['cat', 'dog', {}, 'cat, cat.', 'dog, dog.'],
    ['([.!?”])\\s?\\d{1,3}(?=\\s+[A-Z])', '$1', { pattern: true }, 'the end.23 Next page 23 of it.', 'the end. Next page 23 of it.'],
  ];
  for (const [query, replacement, options, text, expected] of cases) {
    const { re } = buildMatcher(query, options);
    assert.equal(replaceText(text, re, replacementFor(replacement, options)), expected, query);
  }
});

test('an example shows 34 characters either side of the change, marked where cut', () => {
  const before = `${'a'.repeat(50)} old ${'b'.repeat(50)}`;
  const after = `${'a'.repeat(50)} new ${'b'.repeat(50)}`;
  assert.equal(changeExample(before, after), `…${'a'.repeat(33)} old ${'b'.repeat(33)}…\n→ …${'a'.repeat(33)} new ${'b'.repeat(33)}…`);
  assert.equal(changeExample('end.23 Next', 'end. Next'), 'end.23 Next\n→ end. Next');
});

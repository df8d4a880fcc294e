// The places Proof & Fix flags as a paragraph a page break cut in two, and the key the
// engine records an answer under.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { flagKey, isSeam } from '../../web/scripts/proof/review_rules.js';

const long = (n) => 'a'.repeat(n);

test('a seam is a long open paragraph before one that opens in lower case, never a heading', () => {
  const p = (text, heading = false) => ({ text, heading });
  const cases = [
    ['199 characters', p(long(199)), p('and so'), false],
    ['200 characters', p(long(200)), p('and so'), true],
    ['trailing blanks do not count', p(`${long(199)}   `), p('and so'), false],
    ['a closing quotation mark', p(`${long(200)}\u201d`), p('and so'), false],
    ['an asterisk', p(`${long(200)}*`), p('and so'), false],
    ['a full stop', p(`${long(200)}.`), p('and so'), false],
    ['a comma runs on', p(`${long(200)},`), p('and so'), true],
    ['digits before the first letter', p(long(200)), p('3 and so'), true],
    ['an upper-case start', p(long(200)), p('And so'), false],
    ['a letter without case', p(long(200)), p('中文'), false],
    ['no letter at all', p(long(200)), p('1 2 3'), false],
    ['lower case in another script', p(long(200)), p('и так'), true],
    ['a heading above', p(long(200), true), p('and so'), false],
    ['a heading below', p(long(200)), p('and so', true), false],
  ];
  for (const [name, upper, lower, expected] of cases) assert.equal(isSeam(upper, lower), expected, name);
});

test('a flag key holds the chapter and the two ends of the break, white space made single', () => {
  assert.equal(flagKey(' c1 ', 'one  two\nthree', '  four\tfive '), 'c1\u001fone two three\u001ffour five');
  const key = flagKey('c2', `x${'u'.repeat(130)}`, `${'l'.repeat(130)}y`);
  assert.equal(key, `c2\u001f${'u'.repeat(120)}\u001f${'l'.repeat(120)}`);
});

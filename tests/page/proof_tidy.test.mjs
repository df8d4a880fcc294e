// The tidy dialog's arithmetic: the chapters it offers, the paragraphs it counts in each
// and the rough price of labelling them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { costText, paragraphCount, tidyChapters, tidyCost } from '../../web/scripts/proof/tidy_estimate.js';

test('paragraphs are the paragraph and heading start tags, letters in any case', () => {
  const cases = [
    ['<p>a</p><P class="x">b</P><h2>c</h2><H6\n>d</H6>', 4],
    ['<pre>a</pre><param><hr><header>b</header><h7>c</h7>', 0],
    ['<div><p\tid="1">a</p></div>', 1],
    ['', 0],
  ];
  for (const [html, count] of cases) assert.equal(paragraphCount(html), count, html);
});

test('the colophon is not offered, by href or, without one, by id', () => {
  const chapters = [
    { chapter_id: 'c1', href: 'text/one.xhtml' },
    { chapter_id: 'c2', href: 'text/Colophon.xhtml' },
    { chapter_id: 'COLOPHON-3' },
    { chapter_id: 'colophon', href: 'text/four.xhtml' },
  ];
  assert.deepEqual(tidyChapters(chapters).map((c) => c.chapter_id), ['c1', 'colophon']);
});

test('the estimate prices 177 input and 15 output tokens a paragraph', () => {
  const rates = { input: 0.3, output: 2.5 };
  const cases = [
    [223, '$0.02'],
    [10, '< $0.01'],
    [1000, '$0.09'],
  ];
  for (const [paragraphs, text] of cases) assert.equal(costText(tidyCost(paragraphs, rates)), text, String(paragraphs));
  assert.ok(Math.abs(tidyCost(223, rates) - 0.0202038) < 1e-6);
});

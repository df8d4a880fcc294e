// The comparison's block model in a real browser engine. The engine reads the same
// table (tests/fixtures/compare/blocks.json) in its own suite: a chapter on which the
// two disagree fails one of them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';
import { asReturningUser } from './shell_session.mjs';

const table = JSON.parse(readFileSync(new URL('../fixtures/compare/blocks.json', import.meta.url), 'utf8'));

let session;

before(async () => {
  session = await startSession();
  await asReturningUser(session);
  await openPage(session);
});

after(async () => {
  await session?.close();
});

test('every fixture chapter yields the blocks the engine finds, to the UTF-16 unit', async () => {
  const found = await session.page.evaluate(async (chapters) => {
    const { chapterBlocks } = window.__TARNO_PAGE__.compareBlocks;
    return Promise.all(chapters.map(async (chapter) =>
      (await chapterBlocks(chapter)).map(({ was, occurrence }) => ({ was, occurrence, units: was.length }))));
  }, table.cases.map((c) => c.chapter));
  table.cases.forEach((c, i) => assert.deepEqual(found[i], c.blocks, c.name));
});

test('overlays go to the k-th block of a text; blocks beyond the entries take the first', async () => {
  const shown = await session.page.evaluate(async () => {
    const { applyOverlays } = window.__TARNO_PAGE__.compareBlocks;
    const chapter = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>Same.</p><p>Same.</p><p>Same.</p><p>Other.</p></body></html>';
    const cases = [
      { 0: { was: 'Same.', html: 'first' }, 1: { was: 'Same.', html: 'second' } },
      { 4: { was: 'Same.', html: 'only' } },
      { 0: { was: 'Other.', html: '<b onclick="x()">bold</b>' } },
    ];
    return Promise.all(cases.map(async (saved) => (await applyOverlays(chapter, saved)).map((b) => b.html)));
  });
  assert.deepEqual(shown, [
    ['first', 'second', 'first', 'Other.'],
    ['only', 'only', 'only', 'Other.'],
    ['Same.', 'Same.', 'Same.', '<b>bold</b>'],
  ]);
});

test('saved HTML leaves out the page decorations and puts pictures back on their stored source', async () => {
  const saved = await session.page.evaluate(() => {
    const { compareBlockHtml } = window.__TARNO_PAGE__.compareBlocks;
    const block = document.createElement('p');
    block.innerHTML = 'Text<span class="cmp-echo-badge">echo</span> <img src="data:image/png;base64,AA" data-tarno-src="images/a.png" alt="a"><span class="cmp-gloss-warn">!</span>';
    const plain = document.createElement('p');
    plain.innerHTML = 'Plain <i>text</i>';
    return [compareBlockHtml(block), compareBlockHtml(plain), block.querySelectorAll('.cmp-echo-badge').length];
  });
  assert.deepEqual(saved, ['Text <img src="images/a.png" alt="a">', 'Plain <i>text</i>', 1]);
});

// Review findings in Proof & Fix, in the real window: the places a page break looks to
// have cut a paragraph in two are counted on the tab's badge, marked in the column and
// listed with what the import did; "Looks fine" is recorded with the book and still holds
// after the dialog opens again, and is taken back by Undo; "Join them" mends the place.
// With TARNO_SHOTS naming a folder, the panel is left there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { writeProofBook } from './proof_book.mjs';
import { en, fill, press, roadWindow, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { app, folder } = roadWindow('proof-review', 'http://127.0.0.1:9');
const root = join(folder, 'data', 'clippings', 'harbour');
const open = (n) => `${'The harbour keeper walked the length of the wall while the tide came in, '.repeat(n)}and then he stopped by the`;
writeProofBook(root, {
  title: 'Harbour Walls',
  uuid: '5e2f6c1e-5b1a-4c55-9a44-2f3c1d9e8a13',
  chapters: [
    { title: 'The Wall', body: `<h1>The Wall</h1><p>${open(3)}</p><p>lantern, looking out to sea.</p><p>It was late.</p>` },
    { title: 'The Tide', body: `<h1>The Tide</h1><p>${open(4)}</p><p>bell that hung over the quay.</p>` },
  ],
});
async function openProof(session) {
  await session.execute(`window.__TARNO_PAGE__.openProofForRoot(arguments[0], 'Harbour Walls', { hyphens_repaired: 1200, notes: ['Two columns were read as one.'] })`, [root]);
  await session.waitFor("return document.getElementById('proof-dialog').open && document.querySelector('#proof-col .proof-ch-marker') !== null", ceilingMs);
}
const badge = (session) => session.execute("const b = document.getElementById('proof-review-badge'); return [b.hidden, b.textContent, b.title]");

test('flags show on the badge, in the column and in the panel with what the import did', async () => {
  const { session } = app;
  await openProof(session);
  await session.waitFor("return document.getElementById('proof-review-badge').textContent === '2'", ceilingMs);
  assert.deepEqual(await badge(session), [false, '2', fill('proof.badge.title', { count: 2 })]);
  assert.deepEqual(await session.execute("return [...document.querySelectorAll('#proof-col .proof-seam')].map((b) => [b.textContent.trim(), b.title])"),
    [['lantern, looking out to sea.', en['proof.seams.mark']]]);
  await press(session, '#proof-mode-review');
  await session.waitFor("return document.querySelectorAll('#proof-panel-body .proof-queue-item').length === 2");
  const panel = await session.execute(`return {
    facts: [...document.querySelectorAll('.proof-receipt-fact')].map((f) => [f.textContent, f.querySelector('b')?.textContent ?? null]),
    progress: document.querySelector('.proof-queue-progress').textContent,
    where: [...document.querySelectorAll('.proof-queue-where')].map((w) => w.textContent),
  }`);
  assert.deepEqual(panel, {
    facts: [['Two columns were read as one.', null], [fill('proof.receipt.hyphens', { count: 1200 }), '1200']],
    progress: fill('proof.queue.progress', { done: 0, total: 2 }),
    where: [
      `${fill('proof.queue.whereChapter', { chapter: 1, name: 'The Wall' })} ${fill('proof.queue.wherePara', { paragraph: 3 })}`,
      `${fill('proof.queue.whereChapter', { chapter: 2, name: 'The Tide' })} ${fill('proof.queue.wherePara', { paragraph: 3 })}`,
    ],
  });
  await shoot(session, 'proof-review');
});

test('"Looks fine" is recorded with the book, is taken back by Undo, and holds after reopening', async () => {
  const { session } = app;
  const fine = "document.querySelectorAll('.proof-queue-item')[1].querySelectorAll('.proof-queue-btn')[1].click()";
  await session.execute(fine);
  await session.waitFor("return document.getElementById('proof-review-badge').textContent === '1'", ceilingMs);
  assert.equal(await session.execute("return document.querySelectorAll('.proof-queue-item.is-done').length"), 1);
  await press(session, '#proof-undo');
  await session.waitFor("return document.getElementById('proof-review-badge').textContent === '2'", ceilingMs);
  await session.waitFor("return document.querySelectorAll('.proof-queue-item.is-done').length === 0");
  await session.execute(fine);
  await session.waitFor("return document.getElementById('proof-review-badge').textContent === '1'", ceilingMs);
  await press(session, '#proof-close');
  await session.waitFor("return !document.getElementById('proof-dialog').open");
  await openProof(session);
  await session.waitFor("return document.getElementById('proof-review-badge').textContent === '1'", ceilingMs);
});

test('"Join them" goes to the place, joins it and lists it as joined', async () => {
  const { session } = app;
  await press(session, '#proof-mode-review');
  await session.waitFor("return document.querySelectorAll('#proof-panel-body .proof-queue-join').length === 1");
  await session.execute("document.querySelector('#proof-panel-body .proof-queue-join').click()");
  await session.waitFor("return document.getElementById('proof-review-badge').textContent === '✓'", ceilingMs);
  const seen = await session.execute(`return {
    blocks: [...document.querySelectorAll('#proof-col [data-cmp-block]')].map((b) => b.textContent.trim()),
    mended: [...document.querySelectorAll('#proof-col .proof-mended')].length,
    joined: [...document.querySelectorAll('.proof-queue-item.is-done .proof-queue-reason')].map((r) => r.textContent),
  }`);
  assert.equal(seen.blocks[1], `${open(3)} lantern, looking out to sea.`);
  assert.equal(seen.mended, 1);
  assert.deepEqual(seen.joined.sort(), [`✓ ${en['proof.queue.joined']}`, `✓ ${en['proof.queue.left']}`].sort());
});

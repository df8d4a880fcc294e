// Proof & Fix in the real window, on a converted book in the data folder's clippings:
// the chapter opens with its marker and its picture shown from the book, typing is saved
// by the pause as one correction and undone by its inverse, two paragraphs a PDF broke
// apart are joined and the book is put back as imported, and the corrected book is saved
// as an EPUB that holds the corrections.
// With TARNO_SHOTS naming a folder, the dialog is left there as screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { writeProofBook } from './proof_book.mjs';
import { en, press, roadWindow, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { app, folder, downloads } = roadWindow('proof', 'http://127.0.0.1:9');
const root = join(folder, 'data', 'clippings', 'harbour');

// A small converted book: a picture beside its text, a paragraph a page break cut in two.
writeProofBook(root, {
  title: 'Harbour Notes',
  uuid: '2d9f6c1e-5b1a-4c55-9a44-2f3c1d9e8a10',
  chapters: [
    {
      title: 'The Harbour',
      body: `
<h1>The Harbour</h1><p>The tide came in slowly over the flats, and it was an exam-</p><p>ple of how the town kept time.</p>
<figure><img src="../Images/gull.png" alt="A gull"/><figcaption>A gull on the wall.</figcaption></figure>
<p>The fishermen mended their nets on the quay.</p>`,
    },
    { title: 'The Boats', body: '<h1>The Boats</h1><p>Seven boats went out before dawn.</p><p>Six came back.</p>' },
  ],
  manifest: '\n<item id="gull" href="Images/gull.png" media-type="image/png"/>',
  // A 2×2 PNG.
  extra: {
    'OEBPS/Images/gull.png': Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGNkYPj/n4GBgYGJAQoAABHpAQGh0F+PAAAAAElFTkSuQmCC', 'base64'),
  },
});

const unzipText = (file, entry) => execFileSync('unzip', ['-p', file, entry]).toString();
const blockTexts = (session) =>
  session.execute("return [...document.querySelectorAll('#proof-col [data-cmp-block]')].map((b) => b.textContent.trim())");
const toastSays = (text) => `return [...document.querySelectorAll('#proof-toasts .proof-toast-text')].some((t) => t.textContent === ${JSON.stringify(text)})`;

// Alt+Up in block `index`: the paragraph joins the one above it.
async function joinUp(session, index) {
  const before = await session.execute("return document.querySelectorAll('#proof-col [data-cmp-block]').length");
  await session.execute(`document.getElementById('proof-toasts').replaceChildren();
    document.querySelector('#proof-col [data-cmp-block="${index}"]').focus();`);
  const alt = '\uE00A';
  const up = '\uE013';
  await session.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: alt }, { type: 'keyDown', value: up }, { type: 'keyUp', value: up }, { type: 'keyUp', value: alt }] }],
  });
  await session.waitFor(`return document.querySelectorAll('#proof-col [data-cmp-block]').length === ${before - 1}`, ceilingMs);
}

async function openProof(session) {
  await session.execute(`window.__TARNO_PAGE__.openProofForRoot(arguments[0], 'Harbour Notes', { hyphens_repaired: 3 })`, [root]);
  await session.waitFor("return document.getElementById('proof-dialog').open && document.querySelector('#proof-col .proof-ch-marker') !== null", ceilingMs);
}

test('a converted book opens on its first chapter, with the marker, the title and its picture from the book', async () => {
  const { session } = app;
  await openProof(session);
  const seen = await session.execute(`return {
    marker: document.querySelector('#proof-col .proof-ch-marker').textContent,
    title: document.querySelector('#proof-col .proof-ch-title')?.textContent,
    pos: document.getElementById('proof-pos').textContent,
    rail: [...document.querySelectorAll('#proof-rail-list .proof-rail-name')].map((n) => n.textContent),
    exportShown: !document.getElementById('proof-export-source').hidden,
    revertShown: !document.getElementById('proof-revert-all').hidden,
    counts: document.getElementById('proof-counts').textContent,
  }`);
  assert.deepEqual(seen, {
    marker: en['proof.opening.marker'].replace('{{number}}', '1').replace('{{total}}', '2'),
    title: 'The Harbour',
    pos: '1 / 2',
    rail: ['The Harbour', 'The Boats'],
    exportShown: true,
    revertShown: false,
    counts: en['proof.head.counts'].replace('{{count}}', '2').replace('{{blocks}}', '8'),
  });
  await session.waitFor("return document.querySelector('#proof-col img')?.getAttribute('src')?.startsWith('data:image/png;base64,')");
  assert.equal(await session.execute("return document.querySelector('#proof-col img').getAttribute('data-tarno-src')"), '../Images/gull.png');
  await shoot(session, 'proof-dialog');
});

test('typing is saved after the pause as one correction, and Undo puts the paragraph back', async () => {
  const { session } = app;
  const block = await session.find('#proof-col [data-cmp-block="4"]');
  await session.click(block);
  await session.cmd('POST', `/element/${block}/value`, { text: ' Always.' });
  await session.waitFor(`return document.getElementById('proof-saved').classList.contains('is-unsaved')`);
  // The pause saves it: the block's saved markup is the engine's answer.
  await session.waitFor(`return document.querySelector('#proof-col [data-cmp-block="4"]').getAttribute('data-orig-html').includes('Always.')
    && !document.getElementById('proof-saved').classList.contains('is-unsaved')`, ceilingMs);
  assert.match(unzipText(join(root, 'source.epub'), 'OEBPS/Text/c1.xhtml'), /Always\./);
  assert.equal(await session.execute("return document.getElementById('proof-undo').disabled"), false);
  await session.execute("document.getElementById('proof-toasts').replaceChildren()");
  await press(session, '#proof-undo');
  await session.waitFor(`return !document.querySelector('#proof-col [data-cmp-block="4"]').textContent.includes('Always.')`, ceilingMs);
  assert.doesNotMatch(unzipText(join(root, 'source.epub'), 'OEBPS/Text/c1.xhtml'), /Always\./);
});

test('a save made while another is on its way lands after it, and neither is lost', async () => {
  const { session } = app;
  const typeIn = async (index, text) => {
    const block = await session.find(`#proof-col [data-cmp-block="${index}"]`);
    await session.click(block);
    await session.cmd('POST', `/element/${block}/value`, { text });
  };
  // Leaving each paragraph saves it at once, before the pause: the second save starts
  // while the first is still with the engine.
  await typeIn(4, ' Nets.');
  await typeIn(3, ' Wings.');
  await session.execute("document.querySelector('#proof-col [data-cmp-block=\"1\"]').focus()");
  await session.waitFor(`const orig = (i) => document.querySelector('#proof-col [data-cmp-block="' + i + '"]').getAttribute('data-orig-html');
    return orig(4).includes('Nets.') && orig(3).includes('Wings.') && !document.getElementById('proof-saved').classList.contains('is-unsaved')`, ceilingMs);
  const chapter = unzipText(join(root, 'source.epub'), 'OEBPS/Text/c1.xhtml');
  assert.match(chapter, /Nets\./);
  assert.match(chapter, /Wings\./);
});

test('a paragraph a page break cut is joined, and "Put the book back" restores the import', async () => {
  const { session } = app;
  await joinUp(session, 2);
  const joined = await blockTexts(session);
  assert.equal(joined[1], 'The tide came in slowly over the flats, and it was an example of how the town kept time.');
  assert.equal(await session.execute("return document.getElementById('proof-revert-all').hidden"), false);
  await shoot(session, 'proof-joined');

  await session.execute("document.getElementById('proof-toasts').replaceChildren()");
  await press(session, '#proof-revert-all');
  // The title is a window-name pattern: its question mark is taken as it is.
  await pressInDialog(en['proof.revertTitle'].replace('?', '\\?'), 'Return');
  await session.waitFor("return document.getElementById('proof-revert-all').hidden && document.querySelectorAll('#proof-col [data-cmp-block]').length === 5", ceilingMs);
  assert.equal((await blockTexts(session))[1], 'The tide came in slowly over the flats, and it was an exam-');
  assert.equal(await session.execute("return document.getElementById('proof-revert-all').hidden"), true);
  assert.equal(await session.execute("return document.getElementById('proof-undo').title"), en['proof.undo.title']);
});

test('"Save as EPUB" writes the book as Tarno has it, with the corrections', async () => {
  const { session } = app;
  await joinUp(session, 2);
  await press(session, '#proof-export-source');
  await pressInDialog(en['proof.exportSource'], 'Return');
  await session.waitFor(toastSays(en['proof.exportSource.done']), ceilingMs);
  const saved = join(downloads, 'Harbour Notes.epub');
  // The toast stays until the button is enabled again.
  assert.equal(await session.execute("return document.getElementById('proof-export-source').disabled"), false);
  assert.ok(existsSync(saved));
  assert.match(unzipText(saved, 'OEBPS/Text/c1.xhtml'), /it was an example of how the town kept time\./);
  await press(session, '#proof-close');
  await session.waitFor("return !document.getElementById('proof-dialog').open");
});

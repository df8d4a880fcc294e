// Proof & Fix in the real window, on a converted book in the data folder's clippings:
// the chapter opens with its marker and its picture shown from the book, typing is saved
// by the pause as one correction and undone by its inverse, two paragraphs a PDF broke
// apart are joined and the book is put back as imported, and the corrected book is saved
// as an EPUB that holds the corrections.
// With TARNO_SHOTS naming a folder, the dialog is left there as screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { en, press, roadWindow, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { app, folder, downloads } = roadWindow('proof', 'http://127.0.0.1:9');
const root = join(folder, 'data', 'clippings', 'harbour');

// A small converted book: a picture beside its text, a paragraph a page break cut in two.
function writeBook() {
  const book = join(folder, 'book');
  const files = {
    mimetype: 'application/epub+zip',
    'META-INF/container.xml':
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    'OEBPS/content.opf': `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:uuid:2d9f6c1e-5b1a-4c55-9a44-2f3c1d9e8a10</dc:identifier><dc:title>Harbour Notes</dc:title><dc:language>en</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="c1" href="Text/c1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="Text/c2.xhtml" media-type="application/xhtml+xml"/>
<item id="gull" href="Images/gull.png" media-type="image/png"/></manifest>
<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>`,
    'OEBPS/nav.xhtml':
      '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body><nav epub:type="toc"><ol><li><a href="Text/c1.xhtml">The Harbour</a></li><li><a href="Text/c2.xhtml">The Boats</a></li></ol></nav></body></html>',
    'OEBPS/Text/c1.xhtml': `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>The Harbour</title></head><body>
<h1>The Harbour</h1><p>The tide came in slowly over the flats, and it was an exam-</p><p>ple of how the town kept time.</p>
<figure><img src="../Images/gull.png" alt="A gull"/><figcaption>A gull on the wall.</figcaption></figure>
<p>The fishermen mended their nets on the quay.</p></body></html>`,
    'OEBPS/Text/c2.xhtml':
      '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>The Boats</title></head><body><h1>The Boats</h1><p>Seven boats went out before dawn.</p><p>Six came back.</p></body></html>',
  };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(book, name, '..'), { recursive: true });
    writeFileSync(join(book, name), text);
  }
  // A 2×2 PNG.
  mkdirSync(join(book, 'OEBPS', 'Images'), { recursive: true });
  writeFileSync(join(book, 'OEBPS', 'Images', 'gull.png'), Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGNkYPj/n4GBgYGJAQoAABHpAQGh0F+PAAAAAElFTkSuQmCC', 'base64'));
  mkdirSync(root, { recursive: true });
  const epub = join(root, 'source.epub');
  execFileSync('zip', ['-X0', '-q', epub, 'mimetype'], { cwd: book });
  execFileSync('zip', ['-X9', '-q', '-r', epub, 'META-INF', 'OEBPS'], { cwd: book });
}
writeBook();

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

// A real drop under Xvfb: a drag source offering two files, moved onto the window with
// the pointer, reaches the page's drop router with absolute paths.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dragOntoWindow } from './drag.mjs';
import { bootedWindow, removeScratch } from './webdriver.mjs';

const app = bootedWindow(process.env.TARNO_BIN);
const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-drop-'));
after(() => removeScratch(folder));

test('two files dropped on the idle translate view: the book is opened, then the note', async () => {
  const notes = join(folder, 'notes.docx');
  const book = join(folder, 'A Book.epub');
  writeFileSync(notes, 'not a book');
  writeFileSync(book, 'not really a book');
  // The importer comes with its own feature; here a recorder stands in for it.
  await app.session.execute(`window.opened = [];
    window.__TARNO_PAGE__.provideFeatures({ openBookFile: async (path) => { window.opened.push(path); } });`);
  await dragOntoWindow([notes, book], { dropped: () => app.session.waitFor('return window.opened.length > 0') });
  assert.deepEqual(await app.session.execute('return window.opened'), [book]);
  await app.session.waitFor("return !document.getElementById('drop-msg').hidden");
  assert.equal(
    await app.session.execute("return document.getElementById('drop-msg').textContent"),
    'Multiple files dropped — only the first EPUB was loaded.',
  );
  assert.equal(await app.session.execute('return location.href'), 'tarno://localhost/index.html');
});

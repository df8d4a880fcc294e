// A real book dropped on the real window: the file card, the detected source language
// and the scorecard from the engine's own assessment; a picture is refused.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { dragOntoWindow } from './drag.mjs';
import { bootedWindow, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-pick-'));
const book = join(folder, 'The Dropped Book.epub');
const picture = join(folder, 'cover.png');
execFileSync(MAKE_EPUB, [book, '6', '4']);
writeFileSync(picture, Buffer.from('89504e470d0a1a0a', 'hex'));

const app = bootedWindow(TARNO_BIN, { returningUser: true, env: { TARNO_SIDECAR: TARNO_SIDECAR_BIN } });
after(() => removeScratch(folder));

// A loaded machine can lose a synthetic drag before it starts: try again until `landed`.
async function drop(files, landed) {
  for (let attempt = 1; ; attempt += 1) {
    const ok = await dragOntoWindow(files, { dropped: () => app.session.waitFor(landed, 10000).then(() => true, () => false) });
    if (ok || attempt === 3) return ok;
  }
}

test('a dropped EPUB shows its card, the detected language and the engine assessment', async () => {
  assert.ok(await drop([book], "return document.getElementById('file-name').textContent !== ''"));
  assert.equal(await app.session.execute("return document.getElementById('file-name').textContent"), 'The Dropped Book.epub');
  assert.equal(await app.session.execute("return document.getElementById('s-file-ready').hidden"), false);
  await app.session.waitFor("return document.querySelector('#translatability-panel .tp-label') !== null", 60000);
  const panel = await app.session.execute(`
    const p = window.__TARNO_PAGE__.page;
    const root = document.getElementById('translatability-panel');
    return { label: root.querySelector('.tp-label').textContent, className: root.className, report: p.assessmentReport,
             assessedPath: p.assessedPath };`);
  assert.equal(panel.assessedPath, book);
  const verdict = ['green', 'yellow', 'red'].includes(panel.report.verdict) ? panel.report.verdict : 'green';
  assert.equal(panel.className, `translatability-panel verdict-${verdict}`);
  assert.equal(panel.label, en[`assess.verdict.${verdict}`]);
  assert.ok(panel.report.n_translatable > 0, 'the engine counted the chapters');

  await app.session.waitFor("return window.__TARNO_PAGE__.page.detectedSourceLanguage === 'English'", 30000);
  assert.equal(
    await app.session.execute("return document.getElementById('lang-summary-source').textContent"),
    `English${en['languages.detected']}`,
  );
  assert.equal(await app.session.execute("return window.__TARNO_PAGE__.page.pickedBookStats.chapter_count > 0"), true);
});

test('a dropped picture is refused with the drop message', async () => {
  assert.ok(await drop([picture], "return !document.getElementById('drop-msg').hidden"));
  assert.equal(await app.session.execute("return document.getElementById('drop-msg').textContent"), en['drop.onlyEpubOrPdfSupported']);
  assert.equal(await app.session.execute("return document.getElementById('file-name').textContent"), 'The Dropped Book.epub');
});

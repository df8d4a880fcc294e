// A preview in the real window: the real engine translates one chapter against the fake
// provider, the result shows the source and the translation side by side with the
// whole book's cost, Download saves the sample through the native save dialog, and
// Translate full book goes back to the setup with the book the preview registered.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { saveThroughDialog, shownWindows, sleep } from './app_process.mjs';
import { startFakeProvider } from './fixtures.mjs';
import { bootedWindow, ceilingMs, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, FAKE_PROVIDER_BIN } = process.env;

const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-preview-'));
const book = join(folder, 'The Test Book.epub');

execFileSync(MAKE_EPUB, [book, '6', '40']);
const { provider, url: providerUrl } = await startFakeProvider(FAKE_PROVIDER_BIN);

const app = bootedWindow(TARNO_BIN, {
  returningUser: true,
  env: { TARNO_TEST_OPENAI_BASE_URL: `${providerUrl}/v1`, TARNO_SIDECAR: TARNO_SIDECAR_BIN },
});

after(() => {
  provider.kill();
  removeScratch(folder);
});

test('Preview translates one chapter, shows it beside its source with the cost, and leads on to the full book', async () => {
  const { session } = app;
  // The OpenAI key, saved as the Settings tab saves it: the page lets a preview start
  // only for a provider whose key it has seen, and reads the keys at start-up.
  const saved = await session.executeAsync(
    `const done = arguments[0];
     const { invoke } = window.__TARNO_IPC__;
     invoke('save_key', { provider: 'openai', key: 'sk-e2e-preview' })
       .then(() => invoke('get_key_statuses'))
       .then((answer) => done(answer), (e) => done({ error: String(e) }));`,
  );
  assert.equal(saved?.statuses?.openai, true, JSON.stringify(saved));
  await session.execute("document.documentElement.dataset.booted = 'reloading'; setTimeout(() => location.reload(), 0);");
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");

  await session.execute('return window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
  await session.execute(`
    window.__TARNO_TRANSLATE__.selectTranslateModel('gpt-5.4-mini');
    const target = document.getElementById('target-language-select');
    target.value = 'French';
    target.dispatchEvent(new Event('change', { bubbles: true }));`);
  // Preview, then Run preview, each pressed once the page lets it be.
  const ready = (id) => session
    .waitFor(`return !document.getElementById('${id}').disabled`, 60000)
    .catch(async (error) => {
      const seen = await session.execute(`const p = window.__TARNO_PAGE__.page;
        return { title: document.getElementById('${id}').title, keys: p.providerKeyStatus, state: p.translateViewState.kind,
                 previewAllowed: p.previewAllowed };`);
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });
  await ready('preview-btn');
  await session.click(await session.find('#preview-btn'));
  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'preview-config'", 60000);
  await ready('run-preview-btn');
  await session.click(await session.find('#run-preview-btn'));
  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'preview-result'", 180000);
  await session.waitFor("return document.querySelectorAll('#preview-columns .preview-col p').length > 0", 60000);
  const shown = await session.execute(`
    const col = (side) => [...document.querySelectorAll('.preview-col-' + side + ' p')].map((p) => p.textContent);
    return { original: col('original'), translated: col('translated'), chapter: document.getElementById('preview-result-chapter').textContent,
             costHidden: document.getElementById('preview-cost-panel').hidden,
             realtime: document.querySelector('#preview-cost-panel .preview-cost-main')?.textContent,
             state: window.__TARNO_PAGE__.page.translateViewState };`);
  assert.ok(shown.original.length > 0 && shown.original.length === shown.translated.length, JSON.stringify(shown));
  assert.ok(shown.translated.every((t) => t.startsWith('[FAKE]')), 'the translation column holds the model\'s answer');
  assert.ok(shown.original.every((t) => !t.startsWith('[FAKE]')));
  assert.notEqual(shown.chapter, '');
  assert.equal(shown.costHidden, false);
  assert.match(shown.realtime, /^\d+\.\d\d$/);
  assert.ok(shown.state.outputPath?.endsWith('.epub'), JSON.stringify(shown.state));

  // Download: the save dialog writes the preview EPUB where the user says.
  const copy = join(folder, 'My Sample.epub');
  const before = shownWindows();
  await session.click(await session.find('#preview-download-btn'));
  await saveThroughDialog(before, copy);
  const deadline = Date.now() + ceilingMs;
  while (!existsSync(copy) && Date.now() < deadline) await sleep(100);
  assert.ok(existsSync(copy), 'the copy is on disk');
  assert.deepEqual(readFileSync(copy), readFileSync(shown.state.outputPath), 'the copy is the preview EPUB');
  assert.match(execFileSync('unzip', ['-Z1', copy]).toString(), /^mimetype$/m);
  await session.waitFor("return !document.getElementById('preview-download-msg').hidden", ceilingMs);
  const said = await session.execute(`const line = document.getElementById('preview-download-msg');
    return { text: line.textContent, warning: line.classList.contains('result-warning') };`);
  assert.deepEqual(said, { text: 'A copy of the preview EPUB is saved.', warning: false }, 'the save is confirmed, no failure is shown');

  await session.click(await session.find('#preview-translate-full-btn'));
  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked'", 60000);
  const after = await session.execute(`
    const p = window.__TARNO_PAGE__.page;
    return { reused: p.reusedEpubId, path: p.translateViewState.path, target: document.getElementById('target-language-select').value };`);
  assert.equal(after.reused, shown.state.epubId);
  assert.equal(after.path, book);
  assert.equal(after.target, 'French');
});

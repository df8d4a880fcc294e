// The Library tab in the real window after a real translation: the engine translates
// a small book against the fake provider, the tab lists the finished book with its
// cover, status, cost and rating control, Show in file manager hands the output's
// folder to the file manager, and Delete asks first before it removes the folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { activate, key, startWindowManager, visibleWindows, waitFor } from './app_process.mjs';
import { bootedWindow, removeScratch } from './webdriver.mjs';
import { folderOpenerEnv, recorded, startFakeProvider } from './fixtures.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, FAKE_PROVIDER_BIN } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-library-'));
const book = join(folder, 'Library Book.epub');
const opened = join(folder, 'opened');

execFileSync(MAKE_EPUB, [book, '3', '2']);
const { provider, url: providerUrl } = await startFakeProvider(FAKE_PROVIDER_BIN);

// The delete confirmation is a native dialog: a window manager lets it take the keys.
let wm;
before(async () => {
  wm = await startWindowManager();
});

const app = bootedWindow(TARNO_BIN, {
  returningUser: true,
  env: {
    OPENAI_API_KEY: 'sk-e2e-library',
    TARNO_TEST_OPENAI_BASE_URL: `${providerUrl}/v1`,
    TARNO_SIDECAR: TARNO_SIDECAR_BIN,
    ...folderOpenerEnv(folder, opened),
  },
});

after(async () => {
  provider.kill();
  await wm?.stop();
  removeScratch(folder);
});

const page = (script, args = []) => app.session.execute(script, args);
// The panel slides open: a click waits until the element is there and nothing moves.
async function click(selector) {
  await app.session.waitFor(
    `const el = document.querySelector(${JSON.stringify(selector)});
     return el !== null && el.getBoundingClientRect().width > 0 && document.getAnimations().every((a) => a.playState !== 'running');`,
  );
  await app.session.click(await app.session.find(selector));
}

test('a translated book in the Library: listed with cover, status, cost and rating; revealed; deleted only after asking', async () => {
  const jobId = await app.session.executeAsync(
    `const [epubPath, done] = arguments;
     window.__TARNO_IPC__.invoke('start_translation', {
       epubPath, target: 'French', model: 'gpt-5.4-mini', glossaryMode: 'off', polishMode: 'off',
       polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '',
       chapterConcurrency: 1,
     }).then(done, (error) => done({ error: String(error) }));`,
    [book],
  );
  assert.equal(typeof jobId, 'string', JSON.stringify(jobId));
  await app.session.waitFor(
    `return window.__TARNO_IPC__.invoke('list_library').then((list) => list.length === 1 && list[0].status === 'completed')`,
    180000,
  );
  const [entry] = await app.session.executeAsync("window.__TARNO_IPC__.invoke('list_library').then(arguments[0])");
  const bookFolder = join(app.driver.home, 'data', 'Tarno', entry.epub_id);
  assert.ok(existsSync(bookFolder), bookFolder);

  await click('#tab-library');
  // The first visit explains the panel once, naming the reveal action as this desktop does.
  await app.session.waitFor("return document.getElementById('library-intro-modal').open === true");
  assert.equal(await page("return document.getElementById('library-intro-reveal').textContent"), 'Show in file manager');
  await click('#library-intro-gotit');
  await app.session.waitFor("return document.getElementById('library-intro-modal').open === false");
  await app.session.waitFor("return document.querySelectorAll('#library-list .lib-row:not(.lib-row-placeholder)').length === 1");
  const row = await page(`
    const row = document.querySelector('#library-list .lib-row');
    return { cover: Boolean(row.querySelector('.lib-cover')), title: row.querySelector('.lib-row-title').textContent,
             chip: row.querySelector('.lib-row-end .lib-chip').textContent, money: row.querySelector('.lib-row-money')?.textContent ?? null };`);
  assert.equal(row.cover, true);
  assert.equal(row.chip, en['library.chip.completed']);
  assert.match(row.money ?? '', /^\$\d+\.\d{2,4}$/);

  await click('#library-list .lib-row');
  await click('#library-detail .lib-action[data-action="details"]');
  await app.session.waitFor("return document.querySelectorAll('#book-details-body .rating-control .rating-btn').length === 3");
  await click('#book-details-body .rating-btn[data-rating="very_good"]');
  await app.session.waitFor("return document.querySelector('#library-list .lib-row .rating-badge')?.classList.contains('rating-very_good') === true");
  await click('#book-details-close');

  await app.session.waitFor("return document.querySelector('#library-detail .lib-action[data-action=\"reveal\"]') !== null");
  assert.equal(await page("return document.querySelector('#library-detail .lib-action[data-action=\"reveal\"]').textContent"), 'Show in file manager');
  await click('#library-detail .lib-action[data-action="reveal"]');
  const folders = await waitFor(() => recorded(opened), 'the file manager to be asked');
  assert.deepEqual(folders, [dirname(entry.output_path)]);

  // Cancel keeps the book; OK removes its folder and the list empties.
  // The window title is matched as a regular expression.
  const confirmTitle = en['library.delete_confirm.title'].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  for (const [answer, kept] of [['Escape', true], ['Return', false]]) {
    await click('#library-detail .lib-action[data-action="delete"]');
    const [dialog] = await waitFor(() => visibleWindows(confirmTitle).length === 1 && visibleWindows(confirmTitle), 'the delete confirmation');
    activate(dialog);
    key(answer);
    await waitFor(() => visibleWindows(confirmTitle).length === 0, 'the confirmation to close');
    if (kept) {
      await app.session.waitFor("return document.querySelectorAll('#library-list .lib-row').length === 1");
      assert.ok(existsSync(bookFolder), 'Cancel keeps the folder');
    } else {
      await waitFor(() => !existsSync(bookFolder), 'the folder to go');
      await app.session.waitFor("return document.querySelectorAll('#library-list .lib-row').length === 0 && !document.getElementById('library-empty').hidden");
    }
  }
});

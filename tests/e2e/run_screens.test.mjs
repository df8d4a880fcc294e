// A whole run in the real window: the real engine translates a 12-chapter book against
// the fake provider, started the way the Translate tab starts it, and the page follows
// it on its progress channel from the progress screen to the result screen. The chapter
// grid and the live side-by-side dialog follow the same run.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { waitFor } from './app_process.mjs';
import { bootedWindow, removeScratch } from './webdriver.mjs';
import { folderOpenerEnv, recorded, startFakeProvider } from './fixtures.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, FAKE_PROVIDER_BIN } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-run-'));
const book = join(folder, 'The Test Book.epub');
const opened = join(folder, 'opened');

// Started before the window, whose environment names its address.
execFileSync(MAKE_EPUB, [book, '12', '3']);
// Some latency, so that the page sees the run in several states; one paragraph of
// chapter 2 is never answered, so that its block stays untranslated.
const { provider, url: providerUrl } = await startFakeProvider(FAKE_PROVIDER_BIN, ['--latency-ms', '250', '--drop-passages', 'Chapter 2, paragraph 2:']);

const app = bootedWindow(TARNO_BIN, {
  returningUser: true,
  env: {
    OPENAI_API_KEY: 'sk-e2e-run-screens',
    TARNO_TEST_OPENAI_BASE_URL: `${providerUrl}/v1`,
    TARNO_SIDECAR: TARNO_SIDECAR_BIN,
    ...folderOpenerEnv(folder, opened),
  },
});

after(() => {
  provider.kill();
  removeScratch(folder);
});

test('a real run: progress screen with phase, chips and a moving bar, then the result with cost, outcome and reveal', async () => {
  // What the progress screen showed, noted on every change, and the start as the Translate tab makes it.
  const jobId = await app.session.executeAsync(
    `const [epubPath, done] = arguments;
     const seen = (window.seen = { phases: new Set(), widths: new Set(), chips: [], doneTiles: new Set(), live: null });
     const note = () => {
       seen.phases.add(document.getElementById('progress-phase').textContent);
       seen.widths.add(document.getElementById('progress-fill').style.width);
       seen.doneTiles.add(document.querySelectorAll('#chapter-grid .grid-box-chapter.done').length);
     };
     new MutationObserver(note).observe(document.getElementById('s-progress'), {
       subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['style'],
     });
     const jobs = window.__TARNO_JOBS__;
     jobs.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target: 'French', glossaryMode: 'off',
                              polishMode: 'off', batch: false });
     seen.chips = [...document.querySelectorAll('#config-chips .config-chip')].map((c) => c.textContent);
     window.__TARNO_IPC__.invoke('start_translation', {
       epubPath, target: 'French', model: 'gpt-5.4-mini', glossaryMode: 'off', polishMode: 'off',
       polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '',
       chapterConcurrency: 1,
     }).then(async (jobId) => {
       jobs.setTranslateViewState({ kind: 'translating', jobId, name: 'The Test Book', phase: null,
                                    phaseLabel: 'Starting…', current: null, total: null });
       await jobs.subscribeJobProgress(jobId);
       done(jobId);
     }, (error) => done({ error: String(error) }));`,
    [book],
  );
  assert.equal(typeof jobId, 'string', JSON.stringify(jobId));
  assert.equal(await app.session.execute("return !document.getElementById('s-progress').hidden"), true);

  // While it runs: chapter 2 is finished with its dropped blocks; the live dialog shows
  // it side by side, aligned, and marks those blocks.
  await app.session.waitFor(
    "return document.querySelectorAll('#chapter-grid .grid-box-chapter.done').length >= 3 || window.__TARNO_PAGE__.page.translateViewState.kind !== 'translating'",
    180000,
  );
  await app.session.execute('window.__TARNO_RUN_DETAILS__.openLiveDialog(1)');
  await app.session.waitFor("return document.querySelectorAll('#live-col-target .live-row').length > 0", 60000);
  const live = await app.session.execute(`
    const rows = (id) => [...document.querySelectorAll('#' + id + ' .live-row')];
    const source = rows('live-col-source');
    const target = rows('live-col-target');
    return { open: document.getElementById('live-dialog').open, source: source.length, target: target.length,
             untranslated: target.filter((b) => b.classList.contains('is-untranslated')).map((b) => b.textContent),
             tops: source.map((b, i) => [b.offsetTop, target[i].offsetTop]),
             fake: target.filter((b) => b.textContent.startsWith('[FAKE]')).length,
             selected: document.querySelector('#live-rail-list [aria-selected="true"]')?.dataset.index };`);
  await app.session.execute("document.getElementById('live-close').click()");

  await app.session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind !== 'translating'", 180000);
  const seen = await app.session.execute(
    'return { phases: [...window.seen.phases], widths: [...window.seen.widths], chips: window.seen.chips, doneTiles: [...window.seen.doneTiles] }',
  );
  assert.equal(live.open, true);
  assert.equal(live.selected, '1');
  assert.ok(live.source > 1 && live.source === live.target, JSON.stringify(live));
  assert.ok(live.fake > 0, 'translated blocks beside their sources');
  assert.ok(live.untranslated.length > 0 && live.untranslated.every((t) => t.includes('Chapter 2, paragraph 2')), JSON.stringify(live.untranslated));
  for (const [left, right] of live.tops) assert.equal(left, right, 'each pair starts at the same height');
  // The tiles turned done one after another as chapters finished.
  const counts = seen.doneTiles.filter((n) => n > 0 && n < 12);
  assert.ok(counts.length >= 2, JSON.stringify(seen.doneTiles));
  const ended = await app.session.execute(
    "return [window.__TARNO_PAGE__.page.translateViewState, window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[evt]'))]",
  );
  assert.equal(ended[0].kind, 'completed', JSON.stringify(ended));
  assert.deepEqual(seen.chips, ['GPT-5.4 Mini', '→ French']);
  assert.ok(seen.phases.includes(en['phase.translatingChapters']), JSON.stringify(seen.phases));
  const between = seen.widths.map((w) => parseFloat(w)).filter((w) => w > 0 && w < 100);
  assert.ok(between.length >= 2, `the bar moved through: ${JSON.stringify(seen.widths)}`);

  const lines = await app.session.execute(
    "return window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[evt]'))",
  );
  assert.ok(lines.length >= 3, JSON.stringify(lines));
  for (const line of lines) assert.match(line, /^\[evt\] status=\S+ phase=\S+ ch=(-|\d+)\/(-|\d+)$/);
  assert.equal(lines.at(-1), '[evt] status=complete phase=complete ch=12/12');

  const result = await app.session.execute(`
    const text = (id) => document.getElementById(id).textContent;
    const reveal = document.getElementById('reveal-btn');
    return { kind: window.__TARNO_PAGE__.page.translateViewState.kind, msg: text('result-msg'),
             cost: text('result-cost'), outcome: text('result-outcome'), path: text('result-path'),
             reveal: !reveal.hidden && reveal.classList.contains('btn-primary'), label: reveal.textContent };`);
  assert.equal(result.kind, 'completed');
  assert.equal(result.msg, en['job.translationComplete']);
  assert.match(result.cost, /^Cost: \$\d+\.\d{2,4}$/);
  assert.match(result.outcome, /^12 of 12 chapters translated/);
  assert.ok(result.path.endsWith('.epub') && existsSync(result.path), result.path);
  assert.deepEqual([result.reveal, result.label], [true, 'Show in file manager']);

  await app.session.click(await app.session.find('#reveal-btn'));
  const folders = await waitFor(
    () => recorded(opened),
    'the file manager to be asked',
  );
  // The handler is handed the folder that holds the book.
  assert.deepEqual(folders, [dirname(result.path)]);
});

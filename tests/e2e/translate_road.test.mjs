// The main road in the real window, as a user takes it: a 12-chapter book dropped on
// the window, French and a model chosen, the price read on the receipt, Start pressed
// and the save dialog answered, the progress screen followed to the result. The real
// engine translates against the fake provider; the output file and the job row are
// read back from disk. A second run is cancelled mid-way and tried again.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { basename, join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { dragOntoWindow } from './drag.mjs';
import { bootedWindow, ceilingMs, removeScratch } from './webdriver.mjs';
import { startFakeProvider } from './fixtures.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, FAKE_PROVIDER_BIN } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const runCeilingMs = 240000;

// Under the home folder: the output file goes beside the book, and outputs may only go there.
const folder = mkdtempSync(join(homedir(), 'tarno-e2e-road-'));
const dataFolder = join(folder, 'data');
mkdirSync(dataFolder);
const stateDb = join(dataFolder, 'state.db');
// A Downloads folder of the test's own: a book re-used by its id (Try again) is saved
// there by default, and the shared home folder may hold an earlier run's output, whose
// replace question would stand in the way of the save.
const downloads = join(folder, 'Downloads');
mkdirSync(downloads);
const config = join(folder, 'config');
mkdirSync(config);
writeFileSync(join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
const book = join(folder, 'Moby Dick.epub');
const expectedOutput = join(folder, 'Moby Dick (French).epub');
execFileSync(MAKE_EPUB, [book, '12', '3']);

// Slow enough that a cancel lands mid-run.
const { provider, url: providerUrl } = await startFakeProvider(FAKE_PROVIDER_BIN, ['--latency-ms', '300']);

const app = bootedWindow(TARNO_BIN, {
  returningUser: true,
  env: {
    TARNO_SIDECAR: TARNO_SIDECAR_BIN,
    TARNO_STATE_DB: stateDb,
    TARNO_TEST_OPENAI_BASE_URL: `${providerUrl}/v1`,
    XDG_CONFIG_HOME: config,
  },
});

after(() => {
  provider.kill();
  removeScratch(folder);
});

const requestsOf = (row) => Object.values(JSON.parse(row.usage_by_model)).reduce((sum, entry) => sum + entry.requests, 0);
// Requests a whole 12-chapter book took, from the first run.
let wholeBookRequests = null;

// A loaded machine can lose a synthetic drag before it starts: try again until it lands.
// Landed once the form names this very file: the name of a book picked before stays in
// the hidden file card, so any name at all would count a drop that never arrived.
async function drop(file) {
  const landed = `return document.getElementById('file-name').textContent === ${JSON.stringify(basename(file))}`;
  for (let attempt = 1; ; attempt += 1) {
    const ok = await dragOntoWindow([file], { dropped: () => app.session.waitFor(landed, 10000).then(() => true, () => false) });
    if (ok || attempt === 3) return ok;
  }
}

// The native save dialog, answered with Return as a user accepting the offered name.
const acceptSaveDialog = () => pressInDialog(en['start.saveDialogTitle'], 'Return');

function jobRow(jobId) {
  const row = execFileSync('sqlite3', ['-json', stateDb, `SELECT status, cost_usd, usage_by_model, extra, output_path FROM job_state WHERE job_id = '${jobId}'`]);
  return JSON.parse(row.toString() || '[]')[0];
}

function zipEntries(file) {
  return execFileSync('unzip', ['-Z1', file]).toString().split('\n').filter(Boolean);
}
const zipText = (file, entry) => execFileSync('unzip', ['-p', file, entry]).toString();

// A user's click on what they see: the control is brought to the middle of the view
// first, clear of the start row that sticks to the bottom.
async function press(selector) {
  await app.session.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center', behavior: 'instant' })", [selector]);
  await app.session.click(await app.session.find(selector));
}

async function pressStartAndAccept() {
  await press('#start-btn');
  await acceptSaveDialog();
  await app.session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'translating'", ceilingMs);
}

test('drop, choose French and a model, read the price, start, watch and open the result', async () => {
  // The OpenAI key, saved as the Settings tab saves it; the page reads it at start-up.
  const saved = await app.session.executeAsync(
    `const done = arguments[0];
     const { invoke } = window.__TARNO_IPC__;
     invoke('save_key', { provider: 'openai', key: 'sk-e2e-road' })
       .then(() => invoke('get_key_statuses'))
       .then((answer) => done(answer), (e) => done({ error: String(e) }));`,
  );
  assert.equal(saved?.statuses?.openai, true, JSON.stringify(saved));
  await app.session.execute("document.documentElement.dataset.booted = 'reloading'; setTimeout(() => location.reload(), 0);");
  await app.session.waitFor("return document.documentElement.dataset.booted === 'true'");

  assert.ok(await drop(book), 'the book landed');
  await app.session.waitFor("return window.__TARNO_PAGE__.page.pickedBookStats !== null && window.__TARNO_PAGE__.page.assessmentReport !== null", ceilingMs);

  // French, then GPT-5.4 Mini on its card, in real time.
  await app.session.execute(`
    const select = document.getElementById('target-language-select');
    select.value = 'French';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await press('.family-tab[data-family="openai"]');
  await press('.model-card[data-model="gpt-5.4-mini"]');
  await press('label.speed-card:has(#mode-realtime)');
  await app.session
    .waitFor(
      "const t = document.getElementById('start-hint-text'); return /^\\$\\d+\\.\\d\\d$/.test(t.textContent) && !document.getElementById('start-btn').disabled",
    )
    .catch(async (error) => {
      const seen = await app.session.execute(`const p = window.__TARNO_PAGE__.page;
        return { hint: document.getElementById('start-hint-text').textContent, title: document.getElementById('start-btn').title,
                 keys: p.providerKeyStatus, model: document.getElementById('model-select').value, state: p.translateViewState.kind };`);
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });

  // The receipt opens from the figure and repeats it as its total.
  await press('#start-hint-text');
  const shown = await app.session.execute(`
    const lines = [...document.querySelectorAll('#cr-lines .cr-line')];
    return { figure: document.getElementById('start-hint-text').textContent, open: !document.getElementById('start-hint-receipt').hidden,
             names: lines.map((l) => l.querySelector('.cr-name').textContent), total: lines.at(-1).querySelector('.cr-value').textContent,
             model: document.getElementById('model-select').value, target: document.getElementById('target-language-select').value };`);
  assert.equal(shown.open, true);
  assert.deepEqual([shown.model, shown.target], ['gpt-5.4-mini', 'French']);
  assert.deepEqual(shown.names, [en['receipt.translation'], en['receipt.total']]);
  assert.equal(shown.total, `≈ ${shown.figure}`);
  const estimate = Number(shown.figure.slice(1));
  assert.ok(estimate > 0, shown.figure);

  await pressStartAndAccept();
  const jobId = await app.session.execute('return window.__TARNO_PAGE__.page.focusedJobId');
  assert.equal(await app.session.execute("return !document.getElementById('s-progress').hidden"), true);
  await app.session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'completed'", runCeilingMs);
  const result = await app.session.execute(`
    return { shown: !document.getElementById('s-result').hidden, msg: document.getElementById('result-msg').textContent,
             path: document.getElementById('result-path').textContent, cost: document.getElementById('result-cost').textContent };`);
  assert.deepEqual([result.shown, result.msg, result.path], [true, en['job.translationComplete'], expectedOutput]);
  assert.match(result.cost, /^Cost: \$\d+\.\d{2,4}$/);

  // The book at the chosen path: every chapter translated, in French.
  assert.ok(existsSync(expectedOutput), expectedOutput);
  const entries = zipEntries(expectedOutput);
  const chapters = entries.filter((name) => /ch\d\d\.xhtml$/.test(name));
  assert.equal(chapters.length, 12, entries.join(' '));
  for (const chapter of chapters) {
    const text = zipText(expectedOutput, chapter);
    assert.ok(text.includes('[FAKE]'), `${chapter} holds the translation`);
    assert.ok(!/<p>Chapter \d+, paragraph/.test(text), `${chapter} keeps no source paragraph`);
  }
  const opf = zipText(expectedOutput, entries.find((name) => name.endsWith('.opf')));
  assert.match(opf, /<dc:language>fr<\/dc:language>/);

  // The job row: complete, with its cost and the estimate the receipt showed.
  const row = jobRow(jobId);
  assert.equal(row.status, 'complete');
  assert.ok(row.cost_usd > 0, JSON.stringify(row));
  assert.equal(row.output_path, expectedOutput);
  assert.ok(Math.abs(JSON.parse(row.extra).cost_estimate_usd - estimate) < 0.005, row.extra);
  wholeBookRequests = requestsOf(row);
  assert.ok(wholeBookRequests >= 12, `requests: ${wholeBookRequests}`);
});

test('a run cancelled mid-way shows the cancelled screen; Try again resumes without paying for finished chapters', async () => {
  // Another book of the same shape, so nothing of the first run is reused.
  const second = join(folder, 'Second Book.epub');
  execFileSync(MAKE_EPUB, [second, '12', '4']);
  await press('#restart-btn');
  await app.session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'idle'");
  assert.ok(await drop(second), 'the second book landed');
  await app.session.waitFor("return window.__TARNO_PAGE__.page.assessmentReport !== null && !document.getElementById('start-btn').disabled", ceilingMs);

  await pressStartAndAccept();
  const firstJob = await app.session.execute('return window.__TARNO_PAGE__.page.focusedJobId');
  await app.session.waitFor("return document.querySelectorAll('#chapter-grid .grid-box-chapter.done').length >= 2", runCeilingMs);
  await press('#cancel-btn');
  await app.session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'cancelled'", runCeilingMs);
  const cancelledAt = new RegExp(`^${en['job.cancelledAtChapter'].replace('{{label}}', '\\S+').replace(/\{\{\w+\}\}/g, '\\d+').replace('.', '\\.')}$`);
  assert.match(await app.session.execute("return document.getElementById('result-msg').textContent"), cancelledAt);
  const cancelled = jobRow(firstJob);
  const paid = requestsOf(cancelled);
  assert.ok(paid >= 2, `requests before the cancel: ${paid}`);

  await press('#retry-btn');
  await app.session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked' && !document.getElementById('start-btn').disabled", ceilingMs);
  await pressStartAndAccept();
  const retryJob = await app.session.execute('return window.__TARNO_PAGE__.page.focusedJobId');
  assert.notEqual(retryJob, firstJob);
  await app.session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'completed'", runCeilingMs);
  const retried = jobRow(retryJob);
  assert.equal(retried.status, 'complete');
  // Try again re-uses the book by its id, so its save dialog offered the Downloads folder.
  const retryOutput = join(downloads, 'Second Book (French).epub');
  assert.equal(retried.output_path, retryOutput);
  assert.equal(await app.session.execute("return document.getElementById('result-path').textContent"), retryOutput);
  assert.ok(existsSync(retryOutput), retryOutput);
  const repaid = requestsOf(retried);
  // The chapters finished before the cancel are not asked for again: the retry pays
  // for less than a whole book.
  assert.ok(repaid > 0 && repaid < wholeBookRequests, `requests: ${paid} before the cancel, ${repaid} on retry, ${wholeBookRequests} for a whole book`);
});

// Bug reports in the real window: the Settings section generates a report of the last
// failed run (redacted: no key, no home-folder name, no book title), copies it and
// saves it through the native save dialog as the chosen format; the Diagnostics
// section shows the debug log; the failed run's "Copy error report" copies its report.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { saveThroughDialog, shownWindows, waitFor } from './app_process.mjs';
import { bootedWindow, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, MAKE_STATE_DB } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

const key = `sk-proj-${'Q'.repeat(24)}e2eBugReport${'z'.repeat(12)}`;
const book = 'b0c0ffee0042';
const scratch = mkdtempSync(join(tmpdir(), 'tarno-e2e-bug-report-'));
const stateDb = join(scratch, 'state.db');
execFileSync(MAKE_STATE_DB, [
  stateDb,
  `INSERT INTO job_state (job_id, epub_id, job_kind, status, model, error, cost_usd, updated_at) VALUES
   ('failed-run', '${book}', 'translate', 'failed', 'gpt-5.4', 'HTTP 401 for Authorization: Bearer ${key} at /home/alice/Books', 0.5, 99)`,
]);
mkdirSync(join(scratch, book));
writeFileSync(join(scratch, book, 'meta.json'), JSON.stringify({ title: 'The Quiet River', author: 'Ada Lindqvist' }));
writeFileSync(join(scratch, 'sidecar.log'), `[engine] started\n[engine] request with key=${key} failed in /home/alice/.cache\n`);

const app = bootedWindow(TARNO_BIN, { returningUser: true, env: { TARNO_STATE_DB: stateDb } });

after(() => removeScratch(scratch));

const byId = (id, what) => app.session.execute(`return document.getElementById('${id}').${what}`);
const click = (id) => app.session.execute(`document.getElementById('${id}').click()`);
// A click as the user's own (the clipboard takes text only from one).
const press = async (id) => app.session.click(await app.session.find(`#${id}`));

function assertRedacted(text) {
  assert.ok(!text.includes(key.slice(-12)), 'no key');
  assert.ok(!text.includes('alice'), 'no home-folder name');
  assert.ok(!text.includes('Quiet River') && !text.includes('Lindqvist'), 'no book fact');
}

test('Settings: generate, copy and save a report; the debug log is in Diagnostics', async () => {
  const { session } = app;
  await session.execute("document.getElementById('settings-btn').click()");
  await session.waitFor("return document.getElementById('settings-modal').open");
  assert.equal(await byId('copy-bug-report-btn', 'hidden'), true);
  assert.equal(await byId('bug-report-preview', 'hidden'), true);

  // The debug log: every line the page wrote is in the Diagnostics section.
  await session.execute("document.getElementById('diagnostics-section').open = true");
  assert.equal(await byId('debug-log', 'textContent'),
    await session.execute("return window.__TARNO_PAGE__.debugLogLines().map((l) => l + '\\n').join('')"));

  await click('generate-bug-report-btn');
  await session.waitFor("return !document.getElementById('bug-report-preview').hidden");
  const report = await byId('bug-report-preview', 'value');
  assert.match(report, /^# Tarno bug report\n/);
  assert.match(report, /- \*\*Job ID:\*\* `failed-run`/);
  assert.match(report, /- \*\*Title:\*\* `<REDACTED>`/);
  assert.match(report, /- \*\*Cost \(USD\):\*\* `0\.5000`/);
  assert.match(report, /<API-KEY>/);
  assert.match(report, /\/home\/<USER>\/Books/);
  assertRedacted(report);
  assert.equal(await byId('bug-report-msg', 'textContent'),
    en['bugReport.generated'].replace('{{chars}}', report.length.toLocaleString('en')));
  assert.equal(await byId('bug-report-msg', 'className'), 'bug-report-msg');
  assert.equal(await byId('copy-bug-report-btn', 'hidden'), false);
  assert.equal(await byId('save-bug-report-btn', 'hidden'), false);
  assert.equal(await byId('generate-bug-report-btn', 'disabled'), false);

  // Copy takes the preview as the user left it.
  await session.execute("document.getElementById('bug-report-preview').value += '\\nseen by me'");
  await press('copy-bug-report-btn');
  await session.waitFor(`return document.getElementById('copy-bug-report-btn').textContent === ${JSON.stringify(en['report.copied'])}`);
  await session.waitFor(`return document.getElementById('copy-bug-report-btn').textContent === ${JSON.stringify(en['settings.bug.copy'])}`);

  // Generated as Markdown, saved with the plain-text radio: a .txt holding the Markdown.
  await session.execute("document.querySelector('input[name=\"bug-format\"][value=\"plaintext\"]').click()");
  const file = join(scratch, 'report.txt');
  const before = shownWindows();
  await click('save-bug-report-btn');
  await saveThroughDialog(before, file);
  await waitFor(() => existsSync(file), 'the saved report');
  await session.waitFor(`return document.getElementById('bug-report-msg').textContent === ${JSON.stringify(en['bugReport.savedAttach'])}`);
  const saved = readFileSync(file, 'utf8');
  assert.match(saved, /^# Tarno bug report\n/);
  assert.ok(saved.endsWith('\nseen by me'));

  // A preview cleared by hand saves nothing: no dialog opens.
  await session.execute(`document.getElementById('bug-report-preview').value = '';
    document.getElementById('bug-report-msg').textContent = '';`);
  const windows = shownWindows();
  await click('save-bug-report-btn');
  await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
  assert.deepEqual(shownWindows(), windows);
  assert.equal(await byId('bug-report-msg', 'textContent'), '');

  // Plain text when generated with that radio checked.
  await click('generate-bug-report-btn');
  await session.waitFor("return document.getElementById('bug-report-preview').value.startsWith('TARNO BUG REPORT\\n')");
  assertRedacted(await byId('bug-report-preview', 'value'));
  await session.execute("document.getElementById('settings-modal').close()");
});

test('a failed run: Copy error report copies the report of the focused run', async () => {
  const { session } = app;
  await session.execute(`
    const api = window.__TARNO_JOBS__;
    api.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4', target: 'French' });
    api.setTranslateViewState({ kind: 'translating', jobId: 'failed-run', name: 'Book', phase: null, phaseLabel: null, current: null, total: null });
    window.__TARNO_PAGE__.page.focusedJobId = 'failed-run';
    api.handleProgressEvent({ job_id: 'failed-run', status: 'failed', phase: 'failed', error: 'HTTP 401' });`);
  await session.waitFor("return !document.getElementById('copy-error-report-btn').hidden");
  assert.match(await byId('debug-log', 'textContent'), /^\[evt\] status=failed /m);
  await press('copy-error-report-btn');
  await session.waitFor(`return document.getElementById('copy-error-report-btn').textContent === ${JSON.stringify(en['report.copied'])}`);
  assert.ok(!(await session.execute('return window.__TARNO_PAGE__.debugLogLines()')).some((l) => l.startsWith('[copy-report]')));
});

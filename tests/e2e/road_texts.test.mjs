// What the page says on the main road, in the real window against the real engine: a
// provider whose server fails with HTTP 500 shows its retries while they last, then a
// plain sentence on the result and in the Library, with the run strip gone at once; the
// book named without .epub, providers by their display names, one book counted as one.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';

import {
  chooseFrenchMini, drop, en, jobRow, libraryRows, openLibrary, press, roadWindow, saveOpenAiKey, screenShown, shoot, startAndAccept, waitForKind,
} from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

// A provider whose server fails every call, as OpenAI's does on a bad day.
const failing = createServer((request, response) => {
  request.resume();
  request.on('end', () => {
    response.writeHead(500, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ error: { message: 'The server had an error while processing your request.', type: 'server_error', code: null } }));
  });
});
await new Promise((resolve) => failing.listen(0, '127.0.0.1', resolve));
after(() => failing.close());
// The engine's waits between tries, cut to a tenth: the retries still last seconds.
const { app, folder, stateDb } = roadWindow('texts', `http://127.0.0.1:${failing.address().port}`, { TARNO_TEST_PROVIDER_TIME_SCALE: '0.1' });

const book = join(folder, 'Storm Book.epub');
execFileSync(process.env.MAKE_EPUB, [book, '3', '2']);

test('a provider failing with HTTP 500: retries shown, then a plain sentence on the result and in the Library', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await drop(session, book);
  await session.waitFor("return window.__TARNO_PAGE__.page.assessmentReport !== null", ceilingMs);
  await chooseFrenchMini(session);
  const jobId = await startAndAccept(session);

  // While the engine tries again, the run says so, naming the provider as the page does.
  const retrying = await session.waitFor("const line = document.getElementById('job-ratelimit'); return !line.hidden && line.textContent", ceilingMs);
  await shoot(session, 'texts-retrying');
  assert.match(retrying, /\bOpenAI\b/);
  assert.ok(!/\bopenai\b/.test(retrying), retrying);
  assert.ok(['retrying', 'again'].some((word) => retrying.includes(word)), retrying);

  await waitForKind(session, 'failed');
  // The strip lets go of the run the moment its end arrives.
  assert.equal(await session.execute("return document.getElementById('run-strip').hidden"), true);
  await shoot(session, 'texts-failed-result', screenShown('s-result'));
  const result = await session.execute(`return { msg: document.getElementById('result-msg').textContent,
    hint: document.getElementById('error-user-hint').hidden ? null : document.getElementById('error-user-hint').textContent,
    detail: document.getElementById('error-detail-text').textContent, open: document.getElementById('error-detail').open,
    retry: !document.getElementById('retry-btn').hidden };`);
  assert.deepEqual([result.msg, result.hint, result.open, result.retry], [en['job.translationFailed'], en['error.provider.serverError'], false, true]);
  assert.match(result.detail, /500/, 'the engine\'s own words stay under Show details');
  const run = jobRow(stateDb, jobId);
  assert.equal(run.status, 'failed');

  // The Library says the same sentence, counts one book, and names the book plainly.
  await press(session, '#restart-btn');
  await waitForKind(session, 'idle', ceilingMs);
  await openLibrary(session, 1);
  await shoot(session, 'texts-library-failed');
  const rows = await libraryRows(session);
  const [[title, row]] = Object.entries(rows);
  assert.ok(!title.endsWith('.epub'), title);
  assert.deepEqual([row.chip, row.error], [en['library.chip.failed'], en['error.provider.serverError']], JSON.stringify(row));
  assert.match(await session.execute("return document.getElementById('library-summary').textContent"), /^1 book\b/);
});

test('a preview with a model whose provider has no key names the provider as the page does', async () => {
  const { session } = app;
  await press(session, '#tab-translate');
  await drop(session, book);
  await session.waitFor("return window.__TARNO_PAGE__.page.assessmentReport !== null", ceilingMs);
  await chooseFrenchMini(session);
  await press(session, '#preview-btn');
  await waitForKind(session, 'preview-config', ceilingMs);
  await session.execute(`
    const select = document.getElementById('preview-translate-model');
    select.value = 'claude-sonnet-4-6';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  const hint = await session.waitFor("return document.getElementById('run-preview-btn').disabled && document.getElementById('preview-start-hint').textContent", ceilingMs);
  await shoot(session, 'texts-preview-no-key');
  assert.ok(hint.endsWith(en['previewOpts.blocker.addApiKey'].replace('{{provider}}', 'Anthropic')), hint);
});

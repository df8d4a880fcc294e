// A book kept as one long document in the real window: the assessment offers Detect
// chapters, the dialog shows the guess and the model's refinement, one break is unticked,
// and the translation started after it translates the chapters of that cut.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { startFakeProvider } from './fixtures.mjs';
import { chooseFrenchMini, drop, en, jobRow, press, roadWindow, saveOpenAiKey, screenShown, shoot, startAndAccept, waitForKind } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { provider, url } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, folder, stateDb } = roadWindow('chapters', url);

const chapters = 10;
const book = join(folder, 'One Long Story.epub');
execFileSync(process.env.MAKE_EPUB, [book, 'one-file', String(chapters)]);

const zipEntries = (file) => execFileSync('unzip', ['-Z1', file]).toString().split('\n').filter(Boolean);
const rows = (session) =>
  session.execute(`return [...document.querySelectorAll('#detect-list .detect-row')]
    .map((r) => [r.querySelector('.detect-title').textContent, r.classList.contains('detect-off')]);`);

test('Detect chapters on a one-file book: the guess, the model\'s refinement, a break left out, and a run on the cut chapters', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await drop(session, book);
  await session.waitFor("return window.__TARNO_PAGE__.page.assessmentReport?.is_monolith === true", ceilingMs);
  await chooseFrenchMini(session);
  await shoot(session, 'detect-panel');

  await press(session, '#translatability-panel .tp-detect-btn');
  await session.waitFor("return document.getElementById('detect-dialog').open", ceilingMs);
  const guessed = await rows(session);
  assert.equal(guessed.length, chapters);
  assert.deepEqual(guessed[0], ['Chapter 1', false]);
  assert.equal(await session.execute("return document.getElementById('detect-badge').textContent"), en['detect.badgeReliable']);
  await shoot(session, 'detect-dialog');

  // The model reads the short lines and answers the chapter starts.
  await press(session, '#detect-ai-btn');
  await session.waitFor(`return document.getElementById('detect-status').textContent === ${JSON.stringify(en['detect.aiFoundChapters_other'].replace('{{count}}', String(chapters)))}`, ceilingMs);
  assert.equal(await session.execute("return document.getElementById('detect-badge').textContent"), en['detect.badgeAi']);
  await shoot(session, 'detect-dialog-ai');

  // The third break is a wrong one: chapters 2 and 3 stay one chapter.
  await press(session, '#detect-list .detect-row:nth-child(3) input');
  assert.deepEqual((await rows(session))[2], ['Chapter 3', true]);
  await press(session, '#detect-confirm');
  await session.waitFor("return !document.getElementById('detect-dialog').open && window.__TARNO_PAGE__.page.detectedChapterCut !== null", ceilingMs);
  const listed = await session.execute('return window.__TARNO_PAGE__.page.assessmentReport.chapters.map((c) => c.ids[0])');
  assert.deepEqual(listed, Array.from({ length: chapters }, (_, i) => `tarnoch${String(i).padStart(3, '0')}`));

  const jobId = await startAndAccept(session);
  await waitForKind(session, 'completed');
  await shoot(session, 'detect-result', screenShown('s-result'));
  const run = jobRow(stateDb, jobId);
  // The save dialog offers the picked book's own folder.
  const output = join(folder, 'One Long Story (French).epub');
  assert.deepEqual([run.status, run.output_path], ['complete', output], JSON.stringify(run));
  const files = zipEntries(output).filter((name) => /tarnoch\d{3}\.xhtml$/.test(name)).map((name) => name.replace(/^.*\//, ''));
  assert.deepEqual(files, listed.map((id) => `${id}.xhtml`));
  const translated = files.filter((name) => execFileSync('unzip', ['-p', output, `OEBPS/${name}`]).toString().includes('[FAKE]'));
  assert.deepEqual(translated, files.slice(1), 'every chapter but the note before the first');
  const second = execFileSync('unzip', ['-p', output, 'OEBPS/tarnoch002.xhtml']).toString();
  assert.ok(second.includes('id="c2"') && second.includes('id="c3"'), 'the unticked break left chapters 2 and 3 together');
});

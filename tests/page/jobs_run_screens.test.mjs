// The run screens and the job event pipeline in the page: progress messages handed to
// the pipeline's handler (or arriving on a real progress channel of the development
// host) turn into the progress and result screens, desktop notices and the watchdog's
// forced end of a cancel the engine never confirms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { ceilingMs, openPage } from './harness.mjs';
import { bookId, writeBooks } from './library_fixture.mjs';
import { answerCommands, returningUserSession } from './shell_session.mjs';

const en = JSON.parse(
  await (await import('node:fs/promises')).readFile(new URL('../../web/locales/en.json', import.meta.url), 'utf8'),
);

let session;
returningUserSession((s) => {
  session = s;
});

const jobs = (fn, arg) => session.page.evaluate(fn, arg);
const textOf = (id) => session.page.evaluate((i) => document.getElementById(i).textContent, id);
const shown = (id) => session.page.evaluate((i) => !document.getElementById(i).hidden, id);
const primaryButtons = () =>
  session.page.evaluate(() => [...document.querySelectorAll('#s-result .btn-primary')].filter((b) => !b.hidden).map((b) => b.id));

// A fresh page with a realtime translate run of `name` in view.
async function runInView({ jobId = 'job-1', name = 'The Quiet River', batch = false, focused = true, jobKind = 'translate' } = {}) {
  await openPage(session);
  await session.control('record');
  await jobs(
    ({ jobId, name, batch, focused, jobKind }) => {
      document.hasFocus = () => focused;
      const api = window.__TARNO_JOBS__;
      api.resetProgressView({ jobKind, model: 'gpt-5.4-mini', target: 'French', glossaryMode: 'off', polishMode: 'off', batch });
      api.setTranslateViewState({ kind: 'translating', jobId, name, phase: null, phaseLabel: 'Starting…', current: null, total: null });
    },
    { jobId, name, batch, focused, jobKind },
  );
}

// The notice goes to the core without waiting for its answer: read the record once the
// expected number has arrived (or the ceiling passed, and the assertion shows what came).
async function recordedNotifications(expected) {
  const deadline = Date.now() + ceilingMs;
  for (;;) {
    const { notifications } = await session.control('record');
    if (notifications.length >= expected || Date.now() > deadline) return notifications;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function message(fields) {
  return {
    job_id: 'job-1',
    status: 'running',
    phase: null,
    phase_label: null,
    current_chapter: null,
    total_chapters: null,
    error: null,
    epub_id: null,
    output_path: null,
    cost_usd: null,
    ...fields,
  };
}

const handle = (event) => jobs((e) => window.__TARNO_JOBS__.handleProgressEvent(e), event);

test('running messages draw the header: phase text, chips, bar and one debug line each', async () => {
  await runInView();
  assert.equal(await shown('s-progress'), true);
  assert.deepEqual(
    await jobs(() => [...document.querySelectorAll('#config-chips .config-chip')].map((c) => c.textContent)),
    ['GPT-5.4 Mini', '→ French'],
  );
  await handle(message({ phase: 'translating', current_chapter: 3, total_chapters: 12, done_indices: [0, 1, 2] }));
  assert.equal(await textOf('progress-phase'), en['phase.translatingChapters']);
  assert.equal(await textOf('progress-counter'), 'Chapter 3 of 12');
  assert.equal(await jobs(() => document.getElementById('progress-fill').style.width), '25%');
  await handle(message({ phase: 'translating', current_chapter: 4, total_chapters: 12, done_indices: [0, 1, 2, 3, 4, 5] }));
  assert.equal(await jobs(() => document.getElementById('progress-fill').style.width), '50%');
  const lines = await jobs(() => window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[evt]')));
  assert.deepEqual(lines, ['[evt] status=running phase=translating ch=3/12', '[evt] status=running phase=translating ch=4/12']);
  // The phase is logged once however often it is reported.
  assert.equal(await jobs(() => document.querySelectorAll('#activity-log .log-entry').length), 1);
});

test('a run rendered while another tab is shown keeps the progress screen hidden', async () => {
  await openPage(session);
  await jobs(() => {
    window.__TARNO_PAGE__.showTab('library');
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'translating', jobId: 'j', name: 'B', phase: null, phaseLabel: null, current: null, total: null });
  });
  assert.equal(await shown('s-progress'), false);
  assert.deepEqual(await jobs(() => window.__TARNO_PAGE__.page.focusedRun), { jobId: 'j', name: 'B', kind: 'translate' });
});

test('a completed run with kept-as-is and flagged chapters: outcome warning, cost, notice only without focus', async () => {
  const complete = message({
    status: 'complete',
    phase: 'complete',
    current_chapter: 12,
    total_chapters: 14,
    epub_id: 'a1b2c3d4e5f6',
    output_path: '/books/The Quiet River (fr).epub',
    cost_usd: 0.4213,
    done_indices: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
    skipped_indices: [12],
    omission_indices: [3],
    wrong_language_indices: [3],
    cost_reconciliation: { status: 'mismatch', charged_usd: 0.5 },
  });
  for (const focused of [false, true]) {
    await runInView({ focused });
    await handle(complete);
    assert.equal(await textOf('result-msg'), en['job.translationComplete']);
    assert.equal(await textOf('result-outcome'), '12 of 14 chapters translated · 1 kept as is · 1 chapter may not be in French');
    assert.equal(await jobs(() => document.getElementById('result-outcome').classList.contains('is-warn')), true);
    assert.equal(await textOf('result-cost'), 'Cost: $0.42 · the provider charged $0.50');
    assert.equal(await textOf('result-path'), '/books/The Quiet River (fr).epub');
    assert.deepEqual(await primaryButtons(), ['reveal-btn']);
    assert.equal(await shown('error-user-hint'), false);
    const notifications = await recordedNotifications(focused ? 0 : 1);
    assert.deepEqual(
      notifications,
      focused ? [] : [{ title: 'Tarno is done', body: 'The Quiet River is finished and saved.' }],
      `focused: ${focused}`,
    );
  }
});

test('the outcome says why chapters were flagged, counting each chapter once under its first reason', async () => {
  await runInView();
  const done = (n) => Array.from({ length: n }, (_, i) => i);
  const cases = [
    [{ target: 'French', wrong_language_indices: done(50) }, '50 of 50 chapters translated · 50 chapters may not be in French'],
    [{ target: 'French', wrong_language_indices: [2], omission_indices: [2, 3], drift_indices: [3, 4] },
      '50 of 50 chapters translated · 1 chapter may not be in French · 1 chapter may be missing some text · 1 chapter may have drifted from the source'],
    [{ target: '', wrong_language_indices: [0, 1] }, '50 of 50 chapters translated · 2 chapters may be in the wrong language'],
  ];
  for (const [{ target, ...indices }, expected] of cases) {
    const line = await jobs(
      ({ target, indices }) => {
        const api = window.__TARNO_JOBS__;
        api.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target });
        const done = Array.from({ length: 50 }, (_, i) => i);
        api.renderResultOutcome(api.outcomeFromMessage({ total_chapters: 50, done_indices: done, ...indices }));
        const node = document.getElementById('result-outcome');
        return { text: node.textContent, warn: node.classList.contains('is-warn') };
      },
      { target, indices },
    );
    assert.deepEqual(line, { text: expected, warn: true }, expected);
  }
});

test('the result cost is written as every other amount of the page, small amounts with four places', async () => {
  const cases = [
    { cost: 0.0045, reconciliation: null, line: 'Cost: $0.0045' },
    { cost: 0, reconciliation: null, line: 'Cost: $0.00' },
    { cost: 12.5, reconciliation: { status: 'match' }, line: `Cost: $12.50${en['job.cost.confirmed']}` },
    { cost: 0.0045, reconciliation: { status: 'mismatch', charged_usd: 0.006 }, line: 'Cost: $0.0045 · the provider charged $0.0060' },
  ];
  for (const { cost, reconciliation, line } of cases) {
    await runInView();
    await handle(message({ status: 'complete', phase: 'complete', cost_usd: cost, cost_reconciliation: reconciliation }));
    assert.equal(await textOf('result-cost'), line, JSON.stringify({ cost, reconciliation }));
  }
});

test('a completed run without done indices or output path: no outcome line, Start over is primary', async () => {
  await runInView();
  await handle(message({ status: 'complete', phase: 'complete', cost_usd: null }));
  assert.equal(await shown('result-outcome'), false);
  assert.equal(await shown('result-cost'), false);
  assert.equal(await shown('reveal-btn'), false);
  assert.equal(await shown('polish-book-btn'), false);
  assert.deepEqual(await primaryButtons(), ['restart-btn']);
});

test('Compare & Edit is offered on the result of a run that wrote its book, translate or polish, and on no other ending', async () => {
  const book = { epub_id: '0123456789ab', output_path: '/books/The Quiet River (fr).epub' };
  const cases = [
    ['translate', { status: 'complete', phase: 'complete', ...book }, true],
    ['polish', { status: 'complete', phase: 'complete', ...book, output_path: '/books/The Quiet River (Polished).epub' }, true],
    ['translate', { status: 'complete', phase: 'complete', epub_id: book.epub_id }, false],
    ['translate', { status: 'failed', phase: 'failed', error: 'boom', ...book }, false],
    ['polish', { status: 'cancelled', phase: 'cancelled', current_chapter: 2, total_chapters: 12, ...book }, false],
    ['translate', { status: 'interrupted', phase: 'interrupted', error: 'RateLimitError: 429', ...book }, false],
  ];
  for (const [jobKind, fields, offered] of cases) {
    await runInView({ jobKind });
    await handle(message(fields));
    const label = JSON.stringify({ jobKind, fields });
    assert.equal(await shown('result-compare-btn'), offered, label);
    // The Library's action, word for word.
    assert.deepEqual(await jobs(() => { const b = document.getElementById('result-compare-btn'); return [b.textContent, b.title]; }),
      [en['library.action.compare_versions'], en['library.action.compare_versions.title']], label);
    // It never takes the lead from the button the screen makes primary.
    assert.ok(!(await primaryButtons()).includes('result-compare-btn'), label);
  }
});

test('the result screen\'s Compare & Edit opens the dialog on the finished book, over the result screen', async () => {
  const [id] = writeBooks(session.data, [{ n: 0xc0ffee, meta: { title: 'Harbour Lights', target_language: 'French' }, job: { status: 'complete', target_language: 'French' } }]);
  const xhtml = (text) => `<html xmlns="http://www.w3.org/1999/xhtml"><body><p>${text}</p></body></html>`;
  const asked = await answerCommands(session, {
    get_polish_comparison: {
      ok: true, translated: true, polished: false, source_language: 'English', target_language: 'French',
      chapters: [{ chapter_id: 'c1', safe_id: 'c1', name: 'One', state: 'translated', source_html: xhtml('The lamp was lit.'),
        translated_html: xhtml('La lampe était allumée.'), polished_html: null, source_blocks: 1, unchanged_blocks: 0, total_blocks: 1 }],
      edits: { translate: {}, polish: {} },
    },
  });
  await runInView({ name: 'Harbour Lights.epub' });
  await handle(message({ status: 'complete', phase: 'complete', epub_id: id, output_path: '/books/Harbour Lights (fr).epub' }));
  await session.page.click('#result-compare-btn');
  await session.page.waitForFunction(() => document.getElementById('compare-modal').open
    && document.querySelector('#compare-right .cmp-flow [data-cmp-block]') !== null, null, { timeout: ceilingMs });
  assert.deepEqual(asked('get_polish_comparison'), [{ epubId: id }]);
  assert.equal(await textOf('compare-sub'), 'Harbour Lights');
  assert.match(await jobs(() => document.querySelector('#compare-right .cmp-flow [data-cmp-block]').textContent), /La lampe était allumée\./);
  await session.page.click('#compare-close');
  await session.page.waitForFunction(() => !document.getElementById('compare-modal').open, null, { timeout: ceilingMs });
  // The result screen is still there underneath, its offer standing.
  assert.deepEqual([await shown('s-result'), await shown('result-compare-btn')], [true, true]);
});

test('a failed run shows the classifier hint over a closed detail; a recoverable batch offers the Library first', async () => {
  const raw = 'Error code: 401 – invalid api key';
  const cases = [
    [{ error: raw }, en['error.auth.invalidKey'], false],
    [{ error: raw, recoverable: true }, en['error.auth.invalidKey'], true],
    [{ error: 'Batch stopped: recovery paused at chapter 7' }, en['error.batch.recoverable'], true],
    [{ error: 'Batch stopped: recovery paused at chapter 7', recoverable: false }, en['error.batch.recoverable'], false],
    [{ error: 'InternalServerError: OpenAI answered HTTP 500: boom' }, en['error.provider.serverError'], false],
  ];
  for (const [fields, hint, recover] of cases) {
    await runInView();
    await handle(message({ status: 'failed', phase: 'failed', ...fields }));
    assert.equal(await textOf('result-msg'), en['job.translationFailed']);
    assert.equal(await jobs(() => document.getElementById('result-msg').className), 'result-msg danger');
    assert.equal(await textOf('error-user-hint'), hint);
    assert.deepEqual(
      await jobs(() => {
        const detail = document.getElementById('error-detail');
        return { hidden: detail.hidden, open: detail.open };
      }),
      { hidden: false, open: false },
    );
    assert.equal(await textOf('error-detail-text'), fields.error);
    assert.equal(await shown('go-to-library-btn'), recover, JSON.stringify(fields));
    assert.deepEqual(await primaryButtons(), [recover ? 'go-to-library-btn' : 'restart-btn'], JSON.stringify(fields));
    assert.equal(await shown('result-cost'), false);
  }
});

test('a run the full disk stopped says so in the open, not only in the details', async () => {
  await runInView();
  await handle(message({ status: 'failed', phase: 'failed', error: 'The disk is full (plain).', error_key: 'error.diskFull' }));
  assert.equal(await textOf('result-msg'), en['job.translationFailed']);
  assert.equal(await shown('error-user-hint'), true);
  assert.equal(await textOf('error-user-hint'), en['error.diskFull']);
  assert.equal(await textOf('error-detail-text'), en['error.diskFull']);
});

test('an interrupted run reads as paused with a hint from the provider detail; a cancelled one has no details', async () => {
  await runInView({ focused: false });
  await handle(
    message({
      status: 'interrupted',
      phase: 'interrupted',
      current_chapter: 5,
      total_chapters: 12,
      error_key: 'error.outage.rateLimited',
      error_params: { current: 5, total: 12, detail: 'RateLimitError: 429 Too Many Requests' },
    }),
  );
  assert.equal(await textOf('result-msg'), 'Translation paused at chapter 5 of 12.');
  assert.equal(await textOf('error-user-hint'), en['error.rateLimit']);
  assert.match(await textOf('error-detail-text'), /^The run paused at chapter 5 of 12/);
  assert.deepEqual(await recordedNotifications(1), [
    { title: 'Tarno paused a run', body: 'The Quiet River stopped early — open Tarno to see why.' },
  ]);

  await runInView({ focused: false });
  await handle(message({ status: 'cancelled', phase: 'cancelled', current_chapter: 2, total_chapters: 12 }));
  assert.equal(await textOf('result-msg'), 'Translation cancelled at chapter 2 of 12.');
  assert.equal(await shown('error-detail'), false);
  assert.equal(await shown('copy-error-report-btn'), false);
  assert.deepEqual((await session.control('record')).notifications, []);
});

test('a run cancelled after another one finished shows none of the finished run\'s figures', async () => {
  const [finished] = writeBooks(session.data, [{ n: 41, summary: { model: 'gpt-5.4-mini', mode: 'standard', translatable_chapters: 2, cost_usd: 0.0083 }, job: { status: 'complete' } }]);
  await runInView();
  await handle(message({ status: 'complete', phase: 'complete', epub_id: finished, output_path: '/books/Field Notes (French).epub', cost_usd: 0.0083 }));
  await session.page.waitForFunction(() => !document.getElementById('run-debrief').hidden);

  // The next run, on another book, in the same page.
  await jobs(() => {
    const api = window.__TARNO_JOBS__;
    api.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target: 'French', glossaryMode: 'off', polishMode: 'off', batch: false });
    api.setTranslateViewState({ kind: 'translating', jobId: 'job-2', name: 'Walk Book', phase: null, phaseLabel: 'Starting…', current: null, total: null });
  });
  await handle(message({ job_id: 'job-2', status: 'cancelled', phase: 'cancelled', current_chapter: 4, total_chapters: 8, epub_id: bookId(42) }));
  assert.equal(await textOf('result-msg'), 'Translation cancelled at chapter 4 of 8.');
  assert.deepEqual([await shown('run-debrief'), await textOf('run-debrief')], [false, '']);
});

test('Try again on a cancelled run sets up the same book again by its id, keeping the chosen languages', async () => {
  await runInView();
  const target = await jobs(() => {
    window.__TARNO_PAGE__.page.pickedBook = { path: '/books/The Quiet River.epub', name: 'The Quiet River.epub' };
    return document.getElementById('target-language-select').value;
  });
  await handle(message({ status: 'cancelled', phase: 'cancelled', current_chapter: 2, total_chapters: 12, epub_id: '0123456789ab' }));
  await session.page.click('#retry-btn');
  await session.page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked', null, { timeout: ceilingMs });
  const setup = await jobs(() => {
    const { page } = window.__TARNO_PAGE__;
    return { reused: page.reusedEpubId, book: page.reusedBook, target: document.getElementById('target-language-select').value };
  });
  assert.deepEqual(setup, { reused: '0123456789ab', book: { epubId: '0123456789ab', name: 'The Quiet River.epub' }, target });
});

test('a cancel the engine never confirms is forced to cancelled by the watchdog after 60 s, a batch only after 180 s', async () => {
  const cancelledFor = (ms) =>
    jobs(
      (age) => {
        const { page } = window.__TARNO_PAGE__;
        const api = window.__TARNO_JOBS__;
        api.setTranslateViewState({ ...page.translateViewState, kind: 'cancelling', current: 3, total: 12 });
        page.cancelRequestedAt = Date.now() - age;
        api.startJobWatchdog('no-such-job');
      },
      ms,
    );

  // A batch run 61 s after its cancel: the tick goes on to read the row (there is none) and waits on.
  await runInView({ batch: true, jobId: 'no-such-job' });
  await cancelledFor(61000);
  await session.page.waitForFunction(
    () => window.__TARNO_PAGE__.debugLogLines().some((l) => /^\[watchdog\] (tick|reconcile)/.test(l)),
    null,
    { timeout: 30000 },
  );
  assert.equal(await jobs(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'cancelling');

  await runInView({ jobId: 'no-such-job' });
  await cancelledFor(61000);
  await session.page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'cancelled', null, {
    timeout: 30000,
  });
  assert.ok(
    (await jobs(() => window.__TARNO_PAGE__.debugLogLines())).includes(
      '[watchdog] cancelling timeout (60s) — forcing cancelled state',
    ),
  );
  assert.equal(await textOf('result-msg'), 'Translation cancelled at chapter 3 of 12.');
  assert.equal(await jobs(() => window.__TARNO_PAGE__.page.cancelRequestedAt), null);
  await jobs(() => window.__TARNO_JOBS__.stopJobWatchdog());
});

test('a glossary run that completes without any book id fails with its own text', async () => {
  await openPage(session);
  await jobs(() => {
    window.__TARNO_PAGE__.page.currentEpubId = null;
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'glossary-generating', jobId: 'g-1', path: '/b.epub', name: 'B', phaseLabel: null });
  });
  await handle(message({ job_id: 'g-1', status: 'complete', phase: 'complete' }));
  assert.deepEqual(await jobs(() => window.__TARNO_PAGE__.page.translateViewState), {
    kind: 'failed',
    error: en['error.glossaryNoBookId'],
  });
  assert.equal(await textOf('error-detail-text'), en['error.glossaryNoBookId']);
  // No desktop notice for glossary runs.
  assert.deepEqual((await session.control('record')).notifications, []);
});

test('a real progress channel: a job the engine never started ends on the failed screen with the catalogue text', async () => {
  await runInView({ jobId: 'never-started' });
  await jobs(() => window.__TARNO_JOBS__.subscribeJobProgress('never-started'));
  await session.page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'failed', null, {
    timeout: 30000,
  });
  assert.equal(await textOf('error-detail-text'), en['error.engineDidNotStart']);
  assert.ok(
    (await jobs(() => window.__TARNO_PAGE__.debugLogLines())).includes('[evt] status=failed phase=failed ch=-/-'),
  );
});

test('Save diagnostics saves the focused run\'s report through the save dialog; a cancelled dialog changes nothing', async () => {
  const [id] = writeBooks(session.data, [{ n: 0x5a7ed, job: { status: 'running', model: 'gpt-5.4-mini' } }]);
  await runInView({ jobId: `job-${id}` });
  await handle(message({ job_id: `job-${id}`, phase: 'translating', current_chapter: 1, total_chapters: 12 }));
  assert.equal(await shown('progress-report-btn'), true);
  const file = path.join(session.data, 'diagnostics.md');
  await session.control('dialogs', [{ paths: [file] }]);
  await session.page.click('#progress-report-btn');
  await session.page.waitForFunction((text) => document.getElementById('progress-report-btn').textContent === text,
    en['report.saved'], { timeout: ceilingMs });
  assert.equal(await jobs(() => document.getElementById('progress-report-btn').disabled), false);
  const saved = readFileSync(file, 'utf8');
  assert.match(saved, /^# Tarno bug report\n/);
  assert.match(saved, new RegExp(`- \\*\\*Job ID:\\*\\* \`job-${id}\``));
  assert.match(saved, /- \*\*Title:\*\* `<REDACTED>`/);
  assert.doesNotMatch(saved, /Book 370669/);
  assert.match(saved, /"speed_mode": "(batch|realtime)"/);
  await session.page.waitForFunction((text) => document.getElementById('progress-report-btn').textContent === text,
    en['progress.saveDiagnostics.btn'], { timeout: ceilingMs });

  // No answer scripted: the dialog is cancelled, and the button comes back as it was.
  await session.control('record');
  await session.page.click('#progress-report-btn');
  const deadline = Date.now() + ceilingMs;
  let dialogs = [];
  while (dialogs.length === 0 && Date.now() < deadline) dialogs = (await session.control('record')).dialogs;
  assert.deepEqual(dialogs, ['save: ']);
  await session.page.waitForFunction(
    (text) => {
      const button = document.getElementById('progress-report-btn');
      return button.textContent === text && !button.disabled;
    },
    en['progress.saveDiagnostics.btn'],
    { timeout: ceilingMs },
  );
  assert.ok(!(await jobs(() => window.__TARNO_PAGE__.debugLogLines())).some((l) => l.startsWith('[progress-report]')));
});

test('model short names: the table, else the last path segment, else the id', async () => {
  await openPage(session);
  const cases = [
    ['claude-sonnet-4-6', 'Claude Sonnet 4.6'],
    ['gemini/gemini-2.5-flash', 'Gemini 2.5 Flash'],
    ['openrouter/meta/llama-4', 'llama-4'],
    ['custom/', 'custom/'],
    ['my-local-model', 'my-local-model'],
  ];
  for (const [id, name] of cases) {
    assert.equal(await jobs((m) => window.__TARNO_JOBS__.modelShortName(m), id), name, id);
  }
});

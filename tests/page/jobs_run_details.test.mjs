// The progress screen's details in the page: chapter grid and status line, the batch
// box, the run statistics with the rate-limit readout, the glossary chain stations and
// the live side-by-side dialog. Batch sections and glossary chains are not written by
// the engine yet, so their rows are fixtures drawn through the page's own functions;
// the live dialog reads real chapter files from the development host's data folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(
  await (await import('node:fs/promises')).readFile(new URL('../../web/locales/en.json', import.meta.url), 'utf8'),
);
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

let session;
returningUserSession((s) => {
  session = s;
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const textOf = (id) => run((i) => document.getElementById(i).textContent, id);
const shown = (id) => run((i) => !document.getElementById(i).hidden, id);

async function runInView({ batch = false, options = {} } = {}) {
  await openPage(session);
  await run(
    ({ batch, options }) => {
      const api = window.__TARNO_JOBS__;
      window.__TARNO_PAGE__.page.focusedJobId = 'job-1';
      api.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target: 'fr', glossaryMode: 'off', polishMode: 'off', batch, ...options });
      api.setTranslateViewState({ kind: 'translating', jobId: 'job-1', name: 'The Quiet River', phase: null, phaseLabel: null, current: null, total: null });
    },
    { batch, options },
  );
}

const handle = (fields) =>
  run((e) => window.__TARNO_JOBS__.handleProgressEvent(e), {
    job_id: 'job-1',
    status: 'running',
    phase: 'translating',
    phase_label: null,
    current_chapter: null,
    total_chapters: null,
    error: null,
    epub_id: null,
    output_path: null,
    cost_usd: null,
    ...fields,
  });

const tiles = () => run(() => [...document.querySelectorAll('#chapter-grid .grid-box-chapter')].map((t) => [t.textContent, t.className.split(' ')[2]]));

test('grid: done indices and the current chapter set the tiles, the status line and the names being worked on', async () => {
  await runInView();
  const labels = ['Dawn', 'River', 'Mill', 'Ford', 'Bridge', 'Dusk'];
  await handle({ current_chapter: 3, total_chapters: 6, done_indices: [0, 2], chapter_labels: labels });
  assert.deepEqual(await tiles(), [
    ['1', 'done'],
    ['2', 'running'],
    ['3', 'done'],
    ['4', 'pending'],
    ['5', 'pending'],
    ['6', 'pending'],
  ]);
  assert.deepEqual(
    await run(() => [...document.querySelectorAll('#grid-status > span')].map((s) => [s.className, s.textContent])),
    [
      ['grid-status-seg is-done', fill('grid.status.done_other', { count: 2 })],
      ['grid-status-sep', '·'],
      ['grid-status-seg is-running', fill('grid.status.running_one', { count: 1 })],
      ['grid-status-sep', '·'],
      ['grid-status-seg is-pending', fill('grid.status.pending_other', { count: 3 })],
    ],
    'skipped and failed only when there are some',
  );
  // Three labelled chapters running: two names and "1 more".
  await handle({ current_chapter: 6, total_chapters: 6, done_indices: [0, 2], failed_indices: [1, 9] });
  assert.equal(await textOf('grid-now'), fill('grid.now.more_one', { names: '“Ford”, “Bridge”', count: 1 }));
  const segments = await run(() => [...document.querySelectorAll('#grid-status .grid-status-seg')].map((s) => s.className));
  assert.ok(segments.includes('grid-status-seg is-failed'), 'a failed chapter adds its segment; an index past the tiles is ignored');
  // Labels arriving later are kept from the first list only; complete leaves failed as it is.
  await handle({ status: 'complete', phase: 'done', current_chapter: 6, total_chapters: 6 });
  assert.deepEqual(
    (await tiles()).map(([, s]) => s),
    ['done', 'failed', 'done', 'done', 'done', 'done'],
  );
});

test('grid: the batch timeline never moves back and carries the station blurbs', async () => {
  await runInView({ batch: true });
  await handle({ phase: 'batch_polling' });
  await handle({ phase: 'submitting_batch' });
  const steps = await run(() =>
    [...document.querySelectorAll('#job-journey .journey-step')].map((s) => [s.dataset.boxId, s.className.replace('journey-step ', '')]),
  );
  assert.deepEqual(steps, [
    ['prep', 'done'],
    ['batch_submitted', 'done'],
    ['batch_polling', 'running'],
    ['batch_received', 'pending'],
    ['batch_applying', 'pending'],
    ['done', 'pending'],
  ]);
  assert.equal(
    await run(() => document.querySelector('#job-journey [data-box-id="batch_polling"] .journey-sub').textContent),
    en['grid.blurb.batchPollingTranslate'],
  );
});

const batchRow = (fields) => ({
  job_id: 'job-1',
  status: 'polling',
  kind: 'translate',
  provider: 'openai',
  model: null,
  provider_batch_id: 'batch_abc',
  total_chapters: 10,
  counts: null,
  submitted_at: null,
  next_check_at: null,
  last_check_error: null,
  provider_health: null,
  ...fields,
});

const drawBatch = (row, { sentMinutesAgo = 5, startedHoursAgo = 0 } = {}) =>
  run(
    ({ row, sentMinutesAgo, startedHoursAgo }) => {
      const { runDisplay } = window.__TARNO_JOBS__;
      runDisplay.batchSentAt = Date.now() - sentMinutesAgo * 60000;
      runDisplay.batchStartedAt = Date.now() - startedHoursAgo * 3600000;
      window.__TARNO_RUN_DETAILS__.drawBatchRecord(row);
      const bar = document.getElementById('batch-progress-bar');
      const text = (id) => (document.getElementById(id).hidden ? null : document.getElementById(id).textContent);
      return {
        shown: !document.getElementById('batch-progress-box').hidden,
        bar: bar.classList.contains('indeterminate') ? null : bar.style.width,
        headline: text('batch-progress-headline'),
        detail: text('batch-progress-detail'),
        checked: text('batch-progress-checked'),
        stall: text('batch-progress-stall'),
        title: document.title,
      };
    },
    { row, sentMinutesAgo, startedHoursAgo },
  );

test('batch box: counts, the providers without mid-run counts, stalls and the deadline', async () => {
  await runInView({ batch: true });
  const counted = await drawBatch(batchRow({ counts: { total: 10, completed: 6, succeeded: 4, failed: 2, started: true, checked_at: null } }));
  assert.equal(counted.bar, '40%');
  assert.equal(counted.headline, fill('batch.progress.working', { provider: 'OpenAI', verb: 'translating', pct: 40 }));
  assert.equal(
    counted.detail,
    `${fill('batch.progress.sectionsComplete', { completed: 4, total: 10 })}${fill('batch.progress.willBeRetried', { failed: 2 })}.`,
  );
  assert.match(counted.title, /^4\/10 · OpenAI · /);

  const anthropic = await drawBatch(batchRow({ provider: 'anthropic', counts: { total: 10, completed: 0, succeeded: 0, failed: 0, started: true } }));
  assert.equal(anthropic.bar, null);
  assert.equal(anthropic.headline, fill('batch.progress.noMidRunCounts', { provider: 'Anthropic', verb: 'translating' }));
  assert.equal(anthropic.detail, fill('batch.progress.noMidRunCountsDetail', { provider: 'Anthropic', total: 10 }));
  assert.equal(anthropic.stall, null, 'five minutes is no stall');

  const started = batchRow({ counts: { total: 10, completed: 0, succeeded: 0, failed: 0, started: true } });
  assert.equal((await drawBatch(started)).headline, fill('batch.progress.startedNoneDone', { provider: 'OpenAI', verb: 'translating' }));
  const stalled = await drawBatch(started, { sentMinutesAgo: 61 });
  const elapsed = fill('time.hoursMinutes', { hours: 1, minutes: 1 });
  assert.equal(stalled.stall, fill('batch.progress.stalled', { provider: 'OpenAI', elapsed, total: 10 }));
  const neverStarted = batchRow({ counts: { total: 10, completed: 0, succeeded: 0, failed: 0, started: false } });
  assert.equal((await drawBatch(neverStarted, { sentMinutesAgo: 300 })).stall, null, 'a batch that never started is never stalled');

  const facts = async (startedHoursAgo) => (await drawBatch(started, { startedHoursAgo })).checked;
  assert.ok(!(await facts(17.9)).includes("left before the provider's 24-hour limit"), 'more than 6 h left: no deadline');
  assert.ok((await facts(18.02)).includes("left before the provider's 24-hour limit"), '5 h 59 min left: the deadline fact');
  assert.ok((await facts(24.1)).includes(en['batch.progress.deadlinePassed']));

  const done = await drawBatch(batchRow({ status: 'ready_to_finalize' }));
  assert.equal(done.shown, false, 'a batch no longer in flight hides the box');
});

const costOf = (fields) =>
  run(
    async (fields) => {
      const { runDisplay } = window.__TARNO_JOBS__;
      runDisplay.quoteUsd = 4;
      window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'job-1', status: 'running', phase: 'translating', current_chapter: 1, total_chapters: 10, ...fields });
      const spend = document.querySelector('#run-stat-spend .run-stat-value');
      return { text: spend.textContent, over: spend.classList.contains('over-estimate') };
    },
    fields,
  );

test('run statistics: spend over 1.25 times the quote is flagged, the remaining time waits for the baseline', async () => {
  await runInView();
  assert.deepEqual(await costOf({ cost_usd: 5 }), { text: fill('job.stat.spentOfQuote', { cost: '5.00', quote: '4.00' }), over: false });
  assert.deepEqual(await costOf({ cost_usd: 5.01 }), { text: fill('job.stat.spentOver', { cost: '5.01', estimate: '4.00' }), over: true });
  // Amounts under a cent keep four places, as the result and the Library write them.
  assert.deepEqual(await costOf({ cost_usd: 0.0036 }), { text: fill('job.stat.spentOfQuote', { cost: '0.0036', quote: '4.00' }), over: false });

  // The first message already reports 3 done: no remaining time until a fourth is done.
  await runInView();
  const remaining = (fields, atMs) =>
    run(
      ({ fields, atMs }) => {
        const realNow = Date.now;
        Date.now = () => atMs;
        try {
          window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'job-1', status: 'running', phase: 'translating', total_chapters: 10, ...fields });
          return window.__TARNO_RUN_DETAILS__.remainingMs(atMs);
        } finally {
          Date.now = realNow;
        }
      },
      { fields, atMs },
    );
  const t0 = 1_700_000_000_000;
  assert.equal(await remaining({ current_chapter: 4, done_indices: [0, 1, 2] }, t0), null);
  assert.equal(await remaining({ current_chapter: 4, done_indices: [0, 1, 2] }, t0 + 60_000), null);
  // One chapter in 2 minutes, 6 to go: 12 minutes from the moment it finished.
  assert.equal(await remaining({ current_chapter: 5, done_indices: [0, 1, 2, 3] }, t0 + 120_000), 720_000);
});

test('rate-limit readout: failing, stalled, waiting and low headroom', async () => {
  await runInView();
  const readout = (rateLimit) =>
    run((rateLimit) => {
      window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'job-1', status: 'running', phase: 'translating', rate_limit: rateLimit });
      const element = document.getElementById('job-ratelimit');
      return { text: element.hidden ? null : element.textContent, waiting: element.classList.contains('is-waiting'), tight: element.classList.contains('is-tight') };
    }, rateLimit);
  const cases = [
    [{ provider: 'openai', consecutive_failures: 2, last_error: 'Timeout' }, fill('rateLimit.failingWithReason', { provider: 'OpenAI', count: 2, reason: en['rateLimit.err.Timeout'] }), true, false],
    [{ provider: 'openai', consecutive_failures: 5 }, fill('rateLimit.stalled', { provider: 'OpenAI', count: 5 }), true, true],
    [{ provider: 'anthropic', consecutive_failures: 0, waiting_seconds: 90, waiting_is_rate_limit: true }, fill('rateLimit.waitingQuota', { provider: 'Anthropic', time: fill('rateLimit.minutesSeconds', { minutes: 1, seconds: 30 }) }), true, false],
    [
      { provider: 'openai', consecutive_failures: 0, tightest: 'tokens', tokens: { remaining: 1000, limit: 10000 }, reset_in_seconds: 20 },
      fill('rateLimit.tokens', { provider: 'OpenAI', remaining: '1,000', limit: '10,000' }) + fill('rateLimit.refillSuffix', { time: fill('rateLimit.seconds', { seconds: 20 }) }),
      false,
      true,
    ],
    [{ provider: 'openai', consecutive_failures: 0, tightest: 'tokens', tokens: { remaining: 2000, limit: 10000 } }, null, false, false],
  ];
  for (const [record, text, waiting, tight] of cases) {
    const got = await readout(record);
    assert.equal(got.text, text, JSON.stringify(record));
    if (text !== null) assert.deepEqual([got.waiting, got.tight], [waiting, tight], JSON.stringify(record));
  }
  // A message without the key leaves the readout; null hides it.
  await run(() => window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'job-1', status: 'running', phase: 'translating', rate_limit: { provider: 'openai', consecutive_failures: 5 } }));
  await run(() => window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'job-1', status: 'running', phase: 'translating' }));
  assert.equal(await shown('job-ratelimit'), true);
  await run(() => window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'job-1', status: 'running', phase: 'translating', rate_limit: null }));
  assert.equal(await shown('job-ratelimit'), false);
  // Two failures log one job-log line, however long they go on.
  const logged = await run(() => [...document.querySelectorAll('#activity-log .log-entry-text')].filter((e) => e.textContent.startsWith('Calls to')).length);
  assert.equal(logged, 2, 'once for the first case, once again after the count fell below 2');
});

const chainRow = (fields) => ({
  job_id: 'job-g',
  status: 'polling',
  stage_plan: ['pass1a', 'candidates', 'terms', 'topups', 'pass1b'],
  stage: 'terms',
  stage_index: 3,
  provider: 'anthropic',
  counts: { total: 8, completed: 2, failed: 0, checked_at: null },
  submitted_at: null,
  next_check_at: null,
  last_check_error: null,
  chain_cost_usd: 0.0123,
  ...fields,
});

test('glossary chain: stations from the stage index, failure, and one reconciliation when the row disappears', async () => {
  await openPage(session);
  const jobStatusCalls = [];
  // Answered calls are counted apart: a call is sent before the row is read, and the
  // row must not change under a call still in flight.
  let sent = 0;
  let answered = 0;
  session.page.on('request', (request) => {
    if (!request.url().includes('get_job_status')) return;
    sent += 1;
    jobStatusCalls.push(request.url());
  });
  const finished = (request) => {
    if (request.url().includes('get_job_status')) answered += 1;
  };
  session.page.on('requestfinished', finished);
  session.page.on('requestfailed', finished);
  const stations = (row) =>
    run((row) => {
      const api = window.__TARNO_JOBS__;
      if (window.__TARNO_PAGE__.page.translateViewState.kind !== 'glossary-generating') {
        api.setTranslateViewState({ kind: 'glossary-generating', jobId: '', path: '', name: 'Book', phaseLabel: null });
      }
      window.__TARNO_RUN_DETAILS__.drawChainRecord(row, 'job-g');
      return [...document.querySelectorAll('#glossary-journey .journey-step')].map((s) => s.className.replace('journey-step ', ''));
    }, row);
  assert.deepEqual(await stations(chainRow()), ['done', 'done', 'running', 'pending', 'pending']);
  assert.equal(await textOf('glossary-chain-headline'), fill('glossaryChain.noPct', { provider: 'Anthropic' }));
  assert.equal(
    await textOf('glossary-chain-detail'),
    `${fill('glossaryChain.slices', { completed: 2, total: 8 })} · ${fill('glossaryChain.spentSoFar', { cost: '0.0123' })}`,
  );
  assert.equal(await run(() => document.getElementById('glossary-chain-bar').style.width), '25%');
  assert.equal(await run(() => document.querySelector('.journey-step.running .journey-detail #glossary-chain-live') !== null), true);
  const until = async (condition) => {
    for (let waited = 0; !condition() && waited < 30_000; waited += 50) await new Promise((r) => setTimeout(r, 50));
  };
  assert.deepEqual(await stations(chainRow({ status: 'failed' })), ['done', 'done', 'failed', 'pending', 'pending']);
  // A chain that says it failed asks the job's row for the terminal state.
  await until(() => jobStatusCalls.length >= 1);
  assert.equal(jobStatusCalls.length, 1);
  assert.deepEqual(await stations(chainRow({ stage_plan: [], stage: 'terms', stage_index: null })), ['running']);

  // The job's row in the development host's state database decides the end.
  const jobRow = async (status) => {
    await until(() => answered === sent);
    execFileSync(process.env.MAKE_STATE_DB, [
      path.join(session.data, 'state.db'),
      'DELETE FROM job_state',
      `INSERT INTO job_state (job_id, status, phase, updated_at) VALUES ('job-g', '${status}', 'glossary_batch_polling', 1)`,
    ]);
  };
  const freshChain = () =>
    run(() => {
      const api = window.__TARNO_JOBS__;
      api.setTranslateViewState({ kind: 'idle' });
      api.setTranslateViewState({ kind: 'glossary-generating', jobId: '', path: '', name: 'Book', phaseLabel: null });
    });
  const disappear = () => run(() => window.__TARNO_RUN_DETAILS__.drawChainRecord(null, 'job-g'));
  const lines = () => run(() => window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[glossary-chain] reconciling')));

  // Still running: the look clears its mark, so a later tick looks again.
  await jobRow('running');
  await freshChain();
  await stations(chainRow());
  jobStatusCalls.length = 0;
  await disappear();
  await until(() => jobStatusCalls.length >= 1);
  await session.page.waitForFunction(() => !window.__TARNO_RUN_DETAILS__.chainReconciling(), null, { timeout: 30_000 });
  await disappear();
  await until(() => jobStatusCalls.length >= 2);
  assert.equal(jobStatusCalls.length, 2);

  // Complete: one reconciliation, which hands the end to the job pipeline.
  await jobRow('complete');
  await freshChain();
  await stations(chainRow());
  jobStatusCalls.length = 0;
  await disappear();
  await session.page.waitForFunction(
    () => window.__TARNO_PAGE__.debugLogLines().some((l) => l.startsWith('[glossary-chain] reconciling')),
    null,
    { timeout: 30_000 },
  );
  await disappear();
  assert.equal(jobStatusCalls.length, 1);
  assert.deepEqual(await lines(), ['[glossary-chain] reconciling terminal status complete for job-g']);
});

test('live dialog: the status line names the chapter being translated after a colon, or gives its number alone', async () => {
  await runInView();
  const chapters = { epub_id: '0123456789ab', total_chapters: 3, chapter_sids: ['c1', 'c2', 'c3'], chapter_labels: ['One', 'Chapter 8', ''] };
  await handle({ ...chapters, current_chapter: 1, done_indices: [] });
  await run(() => window.__TARNO_RUN_DETAILS__.openLiveDialog(0));
  const cases = [
    [{ current_chapter: 2, done_indices: [0] }, 'Translating chapter 2 of 3: Chapter 8'],
    [{ current_chapter: 3, done_indices: [0, 1] }, 'Translating chapter 3 of 3'],
  ];
  for (const [progress, status] of cases) {
    await handle({ ...chapters, ...progress });
    assert.equal(await textOf('live-status'), status);
  }
  await run(() => document.getElementById('live-close').click());
});

test('live dialog: equal block counts align pair by pair and untranslated blocks are marked', async () => {
  await runInView();
  const epubId = '0123456789ab';
  const chapters = path.join(session.data, epubId, 'chapters');
  mkdirSync(path.join(chapters, 'source'), { recursive: true });
  writeFileSync(path.join(chapters, 'source', 'c1.xhtml'), '<html><body><h1>One</h1><p>First.</p><p>Second.</p></body></html>');
  writeFileSync(
    path.join(chapters, 'c1.xhtml'),
    '<html><body><h1>Un</h1><p>Premier.</p><p data-morv-untranslated="true">Second.</p></body></html>',
  );
  writeFileSync(path.join(chapters, 'source', 'c2.xhtml'), '<html><body><p>A.</p><p>B.</p></body></html>');
  writeFileSync(path.join(chapters, 'c2.xhtml'), '<html><body><p>A et B.</p></body></html>');
  await handle({ epub_id: epubId, current_chapter: 2, total_chapters: 2, done_indices: [0, 1], chapter_sids: ['c1', 'c2'], chapter_labels: ['One', 'Two'] });
  await run(() => window.__TARNO_RUN_DETAILS__.openLiveDialog(0));
  await session.page.waitForFunction(() => document.querySelectorAll('#live-col-target .live-row').length === 3, null, { timeout: 30_000 });
  const columns = await run(() =>
    ['live-col-source', 'live-col-target'].map((id) =>
      [...document.querySelectorAll(`#${id} .live-row`)].map((b) => [b.tagName, b.textContent, b.classList.contains('is-untranslated')]),
    ),
  );
  assert.deepEqual(columns, [
    [['H1', 'One', false], ['P', 'First.', false], ['P', 'Second.', false]],
    [['H1', 'Un', false], ['P', 'Premier.', false], ['P', 'Second.', true]],
  ]);
  assert.equal(await run(() => document.querySelector('#live-col-target .is-untranslated').title), en['live.untranslatedBlock']);
  // Another block count: both chapters whole, unaligned.
  await run(() => document.querySelector('#live-rail-list [data-index="1"]').click());
  await session.page.waitForFunction(() => document.getElementById('live-col-target').textContent.includes('A et B.'), null, { timeout: 30_000 });
  assert.equal(await run(() => document.querySelectorAll('#live-dialog .live-row').length), 0);
  assert.equal(await run(() => document.getElementById('live-follow').checked), false, 'choosing a chapter stops following');
  await run(() => document.getElementById('live-close').click());
  assert.equal(await run(() => document.getElementById('live-dialog').open), false);
});

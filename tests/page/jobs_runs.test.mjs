// Several runs at once in the page: the run tracker's strip, launcher bar and ended-run
// banner, run admission, the finished-batch and interrupted-run banners, the boot
// restores, the recover dialog and the balance strip. Commands whose answers come from
// an engine or a provider are answered by the test; the rest are the real commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { openPage } from './harness.mjs';
import { featureCalls, recordFeatures, returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

let session;
returningUserSession((s) => {
  session = s;
});

// Command name -> answer (a value, or { error } to fail); calls of every command are noted.
let fakes = {};
let calls = [];
let routed = false;
async function routeCommands() {
  if (routed) return;
  routed = true;
  await session.page.route('**/__tarno/ipc/**', async (route) => {
    const request = route.request();
    const name = decodeURIComponent(new URL(request.url()).pathname.split('/').pop());
    if (name === 'call_list') return fulfillCallList(route, JSON.parse(request.postData()));
    calls.push([name, JSON.parse(request.postData() || '{}')]);
    if (!Object.hasOwn(fakes, name)) return route.continue();
    const answer = fakeAnswer(name, JSON.parse(request.postData() || '{}'));
    if (!answer.ok) return route.fulfill({ status: 500, body: answer.error });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer.value) });
  });
}

function fakeAnswer(name, args) {
  const answer = typeof fakes[name] === 'function' ? fakes[name](args) : fakes[name];
  return answer && typeof answer === 'object' && 'error' in answer ? { ok: false, error: answer.error } : { ok: true, value: answer };
}

// The boot's reads travel together as a call list: each call is recorded and faked on
// its own, and the calls not faked go on to the core as a shorter list.
async function fulfillCallList(route, list) {
  const answers = [];
  const passed = [];
  list.forEach(([name, args = {}], at) => {
    calls.push([name, args]);
    if (Object.hasOwn(fakes, name)) answers[at] = fakeAnswer(name, args);
    else passed.push(at);
  });
  if (passed.length > 0) {
    const response = await route.fetch({ postData: JSON.stringify(passed.map((at) => list[at])) });
    const real = await response.json();
    passed.forEach((at, i) => (answers[at] = real[i]));
  }
  return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers) });
}

async function freshPage(answers = {}) {
  fakes = { list_active_runs: [], get_finalized_batches: [], get_interrupted_jobs: [], subscribe_progress: null, ...answers };
  calls = [];
  await routeCommands();
  await openPage(session);
  await until(() => document.documentElement.dataset.booted === 'true');
  await session.control('record');
}

const run = (fn, arg) => session.page.evaluate(fn, arg);
const callsOf = (name) => calls.filter(([n]) => n === name).map(([, args]) => args);
const until = (fn, arg) => session.page.waitForFunction(fn, arg);
const settle = async (condition) => {
  for (let waited = 0; !condition() && waited < 60_000; waited += 50) await new Promise((r) => setTimeout(r, 50));
};
// The first truthy answer of an asynchronous read.
const settleOn = async (read) => {
  for (let waited = 0; waited < 60_000; waited += 50) {
    const value = await read();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('never settled');
};

const activeRow = (fields) => ({
  job_id: 'job-a',
  epub_id: 'aaaaaaaaaaaa',
  title: 'Alpha',
  job_kind: 'translate',
  batch: false,
  phase: 'translating',
  phase_label: null,
  phase_label_key: null,
  current_chapter: 2,
  total_chapters: 10,
  percent: 20,
  cost_usd: 0,
  started_at: 1_700_000_000,
  target_language: 'French',
  model: 'gpt-5.4-mini',
  ...fields,
});
const alpha = activeRow({ percent: 40 });
const beta = activeRow({ job_id: 'job-b', epub_id: 'bbbbbbbbbbbb', title: 'Beta', percent: 75, model: 'claude-sonnet-4-6' });
const gamma = activeRow({ job_id: 'job-c', epub_id: 'cccccccccccc', title: 'Gamma', percent: null, job_kind: 'polish' });

const refresh = () => run(() => window.__TARNO_JOBS__.tracker.refreshActiveRuns());

test('the launcher bar follows the slowest run and is set again only when its rounded percent changes', async () => {
  await freshPage({ get_job_status: { status: 'complete' } });
  const steps = [
    { rows: [alpha, beta], sent: [{ running: true, percent: 40 }] },
    { rows: [activeRow({ percent: 40.2 }), beta], sent: [] },
    { rows: [beta], sent: [{ running: true, percent: 75 }] },
    { rows: [beta, gamma], sent: [] },
    { rows: [gamma], sent: [{ running: true, percent: null }] },
    // A glossary run is not tracked: no run for the bar.
    { rows: [activeRow({ job_kind: 'glossary' })], sent: [{ running: false, percent: null }] },
  ];
  // The command is sent without waiting for it: the whole sequence is compared once
  // the last send has arrived, so that a send too many shows in its place.
  calls = [];
  for (const { rows } of steps) {
    fakes.list_active_runs = rows;
    await refresh();
  }
  const expected = steps.flatMap(({ sent }) => sent);
  await settle(() => callsOf('set_dock_progress').length >= expected.length);
  assert.deepEqual(callsOf('set_dock_progress'), expected);
});

test('the strip shows each run out of view with phase, percent and cost; Show brings it into view', async () => {
  const row = activeRow({ phase_label_key: 'phase.translatingChapters', percent: 40.4, cost_usd: 1.5 });
  await freshPage({ list_active_runs: [row, activeRow({ job_id: 'job-g', epub_id: 'dddddddddddd', job_kind: 'glossary' })] });
  await until(() => !document.getElementById('run-strip').hidden);
  const rows = await run(() =>
    [...document.querySelectorAll('#run-strip .run-strip-row')].map((r) => ({
      job: r.dataset.jobId,
      text: r.querySelector('.run-strip-text').textContent,
      show: r.querySelector('.run-strip-show').textContent,
    })),
  );
  assert.deepEqual(rows, [
    { job: 'job-a', text: `Alpha  ·  ${en['phase.translatingChapters']}  ·  40%  ·  $1.50`, show: en['runStrip.show'] },
  ]);

  fakes.get_job_status = { status: 'running', extra: JSON.stringify({ journey: { glossary: false, bilingual: true } }) };
  await run(() => document.querySelector('#run-strip .run-strip-show').click());
  await until(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'translating');
  const shown = await run(() => ({
    state: window.__TARNO_PAGE__.page.translateViewState,
    strip: document.getElementById('run-strip').hidden,
    chips: [...document.querySelectorAll('#config-chips .config-chip')].map((c) => c.textContent),
  }));
  assert.equal(shown.state.jobId, 'job-a');
  assert.equal(shown.state.name, 'Alpha');
  assert.equal(shown.strip, true, 'the run in view leaves the strip');
  assert.deepEqual(shown.chips, ['GPT-5.4 Mini', '→ French', en['chip.bilingual']]);
  await settle(() => callsOf('subscribe_progress').length > 0);
  assert.deepEqual(callsOf('subscribe_progress').map((a) => a.jobId), ['job-a']);
});

test('the strip lets go of the shown run when its end arrives, though the last poll still lists it', async () => {
  await freshPage({ list_active_runs: [activeRow({ phase_label_key: 'phase.translatingChapters', percent: 90 })] });
  await run(() => {
    const api = window.__TARNO_JOBS__;
    api.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target: 'French' });
    api.setTranslateViewState({ kind: 'translating', jobId: 'job-a', name: 'Alpha', phase: 'translating', phaseLabel: null, current: 9, total: 10 });
  });
  await refresh();
  assert.equal(await run(() => document.getElementById('run-strip').hidden), true, 'the run in view is not in the strip');
  await run(() =>
    window.__TARNO_JOBS__.handleProgressEvent({
      job_id: 'job-a',
      status: 'complete',
      phase: 'complete',
      current_chapter: 10,
      total_chapters: 10,
      done_indices: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],
      output_path: '/out/Alpha (French).epub',
      cost_usd: 0.2,
    }),
  );
  assert.deepEqual(
    await run(() => ({
      result: !document.getElementById('s-result').hidden,
      strip: document.getElementById('run-strip').hidden,
      text: document.getElementById('run-strip').textContent,
    })),
    { result: true, strip: true, text: '' },
  );
});

test('runs that end out of view give one banner naming the first, counting the others; the shown run is not reported', async () => {
  await freshPage({ get_job_status: ({ jobId }) => ({ status: jobId === 'job-a' ? 'failed' : 'complete' }) });
  fakes.list_active_runs = [alpha, beta, gamma];
  await refresh();
  await run(() => {
    window.__TARNO_PAGE__.page.shownRunJobId = 'job-c';
  });
  fakes.list_active_runs = [];
  await refresh();
  const expected = fill('runDone.andMore', { book: 'Alpha', count: 1 });
  await until((text) => document.getElementById('run-done-text').textContent === text, expected);
  const banner = await run(() => ({
    text: document.getElementById('run-done-text').textContent,
    failed: document.getElementById('run-done-banner').classList.contains('is-failed'),
    open: document.getElementById('run-done-open').textContent,
  }));
  assert.deepEqual(banner, { text: expected, failed: true, open: en['runDone.openLibrary'] });
  assert.deepEqual(callsOf('get_job_status').map((a) => a.jobId), ['job-a', 'job-b']);

  await run(() => document.getElementById('run-done-open').click());
  await until(() => window.__TARNO_PAGE__.page.currentTab === 'library' && document.getElementById('run-done-banner').hidden);
});

test('a run that ends, followed to its end or found gone by the poll, reloads the library shown and renews the balances', async () => {
  const cases = [
    {
      name: 'found gone by the poll',
      end: async () => {
        fakes.list_active_runs = [alpha];
        await refresh();
        fakes.list_active_runs = [];
        await refresh();
      },
    },
    {
      name: 'followed to its end, though it failed',
      end: () =>
        run(() => {
          const api = window.__TARNO_JOBS__;
          window.__TARNO_PAGE__.page.focusedJobId = 'job-1';
          api.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target: 'fr', glossaryMode: 'off', polishMode: 'off', batch: false });
          api.setTranslateViewState({ kind: 'translating', jobId: 'job-1', name: 'Alpha', phase: null, phaseLabel: null, current: null, total: null });
          api.handleProgressEvent({ job_id: 'job-1', status: 'failed', error: 'provider down' });
        }),
    },
  ];
  for (const { name, end } of cases) {
    await freshPage({ get_job_status: { status: 'complete' }, get_account_balance: { remaining: 4, currency: 'USD' }, get_manual_balance: null });
    await recordFeatures(session, ['loadLibrary', 'currentTranslateModel'], { currentTranslateModel: 'claude-sonnet-4-6' });
    await run(() => {
      window.__TARNO_PAGE__.page.currentTab = 'library';
    });
    calls = [];
    await end();
    await settleOn(async () => (await featureCalls(session)).some(([fn]) => fn === 'loadLibrary'));
    await settleOn(() => ['deepseek', 'openrouter'].every((p) => callsOf('get_account_balance').some((a) => a.provider === p)));
    assert.deepEqual(
      (await featureCalls(session)).filter(([fn]) => fn === 'loadLibrary'),
      [['loadLibrary']],
      name,
    );
  }
});

test('admission refuses a fourth run with the three names, a busy book, and asks before sharing a provider', async () => {
  await freshPage({ list_active_runs: [alpha, beta, gamma] });
  await recordFeatures(session, ['submitBatchTranslation', 'startRealtimeTranslation', 'startGlossaryFirst', 'currentTranslateModel'], {
    currentTranslateModel: 'claude-haiku-4-5-20251001',
  });
  const tracker = (name, arg) => run(([n, a]) => window.__TARNO_JOBS__.tracker[n](a), [name, arg]);
  const dialogs = async () => (await session.control('record')).dialogs;

  // Full: the Start of the setup refuses with the names of every active run.
  await run(() => window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: '/books/new.epub', name: 'new.epub' }));
  await tracker('startTranslateFromSetup');
  assert.deepEqual(await dialogs(), [`message: ${fill('run.slotsFull.body', { max: 3, books: 'Alpha, Beta, Gamma' })}`]);
  const starts = async () => (await featureCalls(session)).filter(([name]) => name !== 'currentTranslateModel');
  assert.deepEqual(await starts(), [], 'nothing started');

  // A book with a run of its own is refused whatever the count.
  fakes.list_active_runs = [activeRow({ job_kind: 'glossary' })];
  assert.equal(await tracker('refuseIfSlotsFull', 'aaaaaaaaaaaa'), true);
  assert.deepEqual(await dialogs(), [`message: ${fill('run.bookBusy.body', { book: 'Alpha' })}`]);
  assert.equal(await tracker('admitRunForBook', 'aaaaaaaaaaaa'), false);
  assert.equal(await tracker('admitRunForBook', 'eeeeeeeeeeee'), true);
  await dialogs();

  // Another Anthropic run: the user is asked, and declining starts nothing.
  fakes.list_active_runs = [beta];
  const cases = [
    { model: 'deepseek/deepseek-v4-flash', answers: [], asked: 0, admitted: true },
    { model: 'claude-haiku-4-5-20251001', answers: [{ confirmed: false }], asked: 1, admitted: false },
    { model: 'claude-haiku-4-5-20251001', answers: [{ confirmed: true }], asked: 1, admitted: true },
  ];
  await refresh();
  for (const { model, answers, asked, admitted } of cases) {
    await session.control('dialogs', answers);
    assert.equal(await tracker('confirmSharedProvider', model), admitted, model);
    const seen = await dialogs();
    assert.equal(seen.length, asked, model);
    if (asked) assert.equal(seen[0], `message: ${fill('run.sharedProvider.body', { book: 'Beta', provider: 'Anthropic' })}`);
  }

  // Admitted: the batch start gets the picked book.
  await session.control('dialogs', [{ confirmed: true }]);
  await run(() => window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: '/books/new.epub', name: 'new.epub' }));
  await tracker('startTranslateFromSetup');
  assert.deepEqual(await starts(), [['submitBatchTranslation', { path: '/books/new.epub', name: 'new.epub' }, null]]);
  assert.equal(await run(() => localStorage.getItem('tarno.translateModel')), 'claude-haiku-4-5-20251001');
});

const finished = (fields) => ({
  epub_id: '111111111111',
  job_id: 'job-f',
  output_path: '/out/Book (French).epub',
  finalized_at: null,
  provider: 'anthropic',
  ...fields,
});

test('finished-batch banners: provider and age as text, the reveal link, and × marks the book seen', async () => {
  const hostile = '<img src=x onerror="window.injected=1">Evil';
  const twoHoursAgo = Date.now() / 1000 - 7260;
  const output = path.join(session.data, 'Book (French).epub');
  writeFileSync(output, '');
  await freshPage({
    get_finalized_batches: [
      finished({ provider: hostile, finalized_at: twoHoursAgo, output_path: output }),
      finished({ epub_id: '222222222222', output_path: null }),
    ],
    get_interrupted_jobs: [{ job_id: 'job-i', epub_id: null, job_kind: 'translate', title: 'Kept', current_chapter: null, total_chapters: null, error: null }],
  });
  await until(() => document.querySelectorAll('#batch-banners .batch-banner').length === 3);
  const banners = await run(() =>
    [...document.querySelectorAll('#batch-banners .batch-banner:not(.interrupted-banner)')].map((b) => ({
      book: b.dataset.epubId,
      text: b.querySelector('.batch-banner-body').textContent,
      strong: b.querySelector('strong')?.textContent ?? null,
      img: b.querySelector('img') !== null,
      reveal: b.querySelector('.batch-banner-reveal')?.textContent ?? null,
    })),
  );
  const ago = ` · ${fill('time.hoursMinutes', { hours: 2, minutes: 1 })} ago`;
  assert.deepEqual(banners, [
    { book: '111111111111', text: `Batch completed via ${hostile}${ago} · ${en['reveal.finder']}`, strong: hostile, img: false, reveal: en['reveal.finder'] },
    { book: '222222222222', text: fill('batch.completedUnknownLocation', { provider: 'Anthropic', ago: '' }), strong: null, img: false, reveal: null },
  ]);
  assert.equal(await run(() => window.injected), undefined);

  await run(() => document.querySelector('.batch-banner-reveal').click());
  const revealed = await settleOn(async () => {
    const seen = (await session.control('record')).revealed;
    return seen.length > 0 ? seen : null;
  });
  assert.deepEqual(revealed, [output]);

  // A failing dismiss keeps the banner; a good one removes it.
  fakes.mark_batch_seen = { error: 'database is locked' };
  await run(() => document.querySelector('[data-epub-id="222222222222"] .batch-banner-dismiss').click());
  await settle(() => callsOf('mark_batch_seen').length === 1);
  await until(() => window.__TARNO_PAGE__.debugLogLines().includes('[banners] mark_batch_seen error: database is locked'));
  fakes.mark_batch_seen = null;
  await run(() => document.querySelector('[data-epub-id="222222222222"] .batch-banner-dismiss').click());
  await until(() => !document.querySelector('[data-epub-id="222222222222"]'));
  assert.deepEqual(callsOf('mark_batch_seen'), [{ epubId: '222222222222' }, { epubId: '222222222222' }]);

  // A redraw brings back what is still unseen and keeps the interrupted banner.
  fakes.get_finalized_batches = [finished({})];
  await run(() => window.__TARNO_JOBS__.banners.renderFinalizedBatchBanners());
  assert.deepEqual(
    await run(() => [...document.querySelectorAll('#batch-banners .batch-banner')].map((b) => b.className)),
    ['batch-banner interrupted-banner', 'batch-banner'],
  );
});

const interrupted = (fields) => ({
  job_id: 'job-t',
  epub_id: 'aaaaaaaaaaaa',
  job_kind: 'translate',
  target_language: 'French',
  phase_label: null,
  current_chapter: 3,
  total_chapters: 9,
  updated_at: 1,
  title: 'T',
  error: null,
  ...fields,
});

test('interrupted-run banners: texts, buttons, Hide, Resume and Delete, which asks first and spares a preview book', async () => {
  const records = [
    interrupted({}),
    interrupted({ job_id: 'job-p', epub_id: 'bbbbbbbbbbbb', job_kind: 'polish', title: null, current_chapter: null }),
    interrupted({ job_id: 'job-v', epub_id: 'cccccccccccc', job_kind: 'polish_preview', title: 'P', total_chapters: 0, error: 'cut <b>off</b>' }),
    interrupted({ job_id: 'job-n', epub_id: null, title: null, current_chapter: null, total_chapters: null }),
  ];
  await freshPage({ get_interrupted_jobs: records, dismiss_interrupted_job: null, delete_book: null });
  await recordFeatures(session, ['reuseLibraryBook', 'openPolishForBook']);
  await until(() => document.querySelectorAll('.interrupted-banner').length === 4);
  const drawn = await run(() =>
    [...document.querySelectorAll('.interrupted-banner')].map((b) => ({
      text: b.querySelector('.batch-banner-body').firstChild.textContent,
      reason: b.querySelector('.interrupted-banner-reason')?.textContent ?? null,
      buttons: [...b.querySelectorAll('button')].map((x) => x.textContent),
    })),
  );
  const all = [en['common.resume'], en['common.hide'], en['interruptedJob.deleteBookEllipsis']];
  assert.deepEqual(drawn, [
    { text: 'Translation of "T" was interrupted at chapter 3 of 9.', reason: null, buttons: all },
    { text: 'Polish of "bbbbbbbbbbbb" was interrupted.', reason: null, buttons: all },
    { text: 'Translation of "P" was interrupted.', reason: 'cut <b>off</b>', buttons: all },
    { text: 'Translation of "a book" was interrupted.', reason: null, buttons: all.slice(1) },
  ]);

  const press = (index, cls) => run(([i, c]) => document.querySelectorAll('.interrupted-banner')[i].querySelector(c).click(), [index, cls]);
  const left = () => run(() => document.querySelectorAll('.interrupted-banner').length);

  // Delete of the preview: asked, then only the job is dismissed.
  await session.control('dialogs', [{ confirmed: true }]);
  await press(2, '.batch-banner-discard');
  await until(() => document.querySelectorAll('.interrupted-banner').length === 3);
  assert.deepEqual((await session.control('record')).dialogs, [`message: ${fill('interruptedJob.confirmDeleteBody', { book: 'P' })}`]);
  assert.deepEqual(callsOf('delete_book'), []);
  assert.deepEqual(callsOf('dismiss_interrupted_job'), [{ jobId: 'job-v' }]);

  // Delete of a translation: Cancel does nothing, OK deletes the book and dismisses.
  await session.control('dialogs', [{ confirmed: false }]);
  await press(0, '.batch-banner-discard');
  const asked = await settleOn(async () => {
    const seen = (await session.control('record')).dialogs;
    return seen.length > 0 ? seen : null;
  });
  assert.equal(asked.length, 1);
  assert.equal(await left(), 3);
  await session.control('dialogs', [{ confirmed: true }]);
  await press(0, '.batch-banner-discard');
  await until(() => document.querySelectorAll('.interrupted-banner').length === 2);
  assert.deepEqual(callsOf('delete_book'), [{ epubId: 'aaaaaaaaaaaa' }]);

  // Hide dismisses; Resume of a polish opens the polish view of that book.
  await press(1, '.batch-banner-dismiss');
  await until(() => document.querySelectorAll('.interrupted-banner').length === 1);
  assert.deepEqual(callsOf('dismiss_interrupted_job').map((a) => a.jobId), ['job-v', 'job-t', 'job-n']);
  assert.deepEqual(callsOf('delete_book').length, 1);
  await run(() => window.__TARNO_JOBS__.banners.resumeInterruptedJob(
    { job_id: 'job-p', epub_id: 'bbbbbbbbbbbb', job_kind: 'polish', title: '' },
    null,
  ));
  await run(() => window.__TARNO_JOBS__.banners.resumeInterruptedJob(
    { job_id: 'job-t', epub_id: 'aaaaaaaaaaaa', job_kind: 'translate', title: 'T', target_language: 'French' },
    null,
  ));
  assert.deepEqual(await featureCalls(session), [
    ['openPolishForBook', 'bbbbbbbbbbbb', 'book'],
    ['reuseLibraryBook', { epubId: 'aaaaaaaaaaaa', sourceLang: null, targetLang: 'French', title: 'T' }],
  ]);
});

test('an active batch comes back as translating and subscribed unless its job has ended', async () => {
  const batch = {
    epub_id: 'aaaaaaaaaaaa',
    job_id: 'job-b',
    provider: 'openai',
    submitted_at: Date.now() / 1000 - 600,
    output_path: '/out/Book (French).epub',
    kind: 'translate',
  };
  const cases = [
    { status: 'interrupted', restored: true },
    { status: 'running', restored: true },
    { status: 'failed', restored: false },
    { status: null, restored: false },
  ];
  for (const { status, restored } of cases) {
    await freshPage({
      get_active_batch_job: batch,
      get_job_status: status === null ? null : { job_id: 'job-b', status, phase: null, model: 'gpt-5.4-mini', target_language: 'French', extra: null },
      get_active_glossary_chain: null,
    });
    await until(() => document.documentElement.dataset.booted === 'true');
    const state = await run(() => window.__TARNO_PAGE__.page.translateViewState);
    assert.equal(state.kind, restored ? 'translating' : 'idle', String(status));
    assert.equal(callsOf('subscribe_progress').length, restored ? 1 : 0, String(status));
    if (restored) {
      assert.deepEqual([state.jobId, state.name, state.phase], ['job-b', 'Book (French).epub', 'batch_polling']);
      assert.equal(await run(() => document.getElementById('s-progress').hidden), false);
    }
  }
});

const entry = (fields) => ({
  epub_id: 'aaaaaaaaaaaa',
  title: 'The Book',
  recover_kind: 'translate',
  reusable_chapters: 40,
  total_chapters: 42,
  provider: 'openai',
  model: 'gpt-5.4-mini',
  target_language: 'French',
  ...fields,
});

test('recover dialog: the counted summary, mixed-voice labels, and the own model sent as no model', async () => {
  await freshPage({ recover_batch: 'job-r' });
  const summaries = await run((entries) => entries.map((e) => window.__TARNO_JOBS__.recover.recoverSummary(e)), [
    entry({}),
    entry({ reusable_chapters: 42 }),
    entry({ reusable_chapters: 41 }),
    entry({ reusable_chapters: null }),
    entry({ recover_kind: 'polish' }),
  ]);
  assert.deepEqual(summaries, [
    fill('recover.summary.counted_other', { reuse: 40, total: 42, todo: 2 }),
    fill('recover.summary.allReusable', { total: 42 }),
    fill('recover.summary.counted_one', { reuse: 41, total: 42, todo: 1 }),
    en['recover.summary'],
    en['recover.summary.polish'],
  ]);
  assert.match(summaries[0], /40 of 42.*2 chapters/);

  await run((e) => window.__TARNO_JOBS__.recover.openRecoverDialog(e), entry({}));
  await until(() => document.getElementById('recover-modal').open);
  const options = await run(() =>
    Object.fromEntries([...document.getElementById('recover-model-select').options].map((o) => [o.value, o.textContent])),
  );
  const pickerText = (id) => run((v) => [...document.getElementById('model-select').options].find((o) => o.value === v).textContent.trim(), id);
  assert.equal(options['gpt-5.4-mini'], fill('polishLang.original', { base: await pickerText('gpt-5.4-mini') }));
  assert.equal(options['gpt-5.4'], await pickerText('gpt-5.4'));
  assert.equal(options['claude-sonnet-4-6'], fill('polishLang.mixedVoice', { base: await pickerText('claude-sonnet-4-6') }));
  assert.equal(await run(() => document.getElementById('recover-model-select').value), 'gpt-5.4-mini');
  assert.equal(await run(() => document.getElementById('recover-summary').textContent), summaries[0]);

  await run(() => document.getElementById('recover-confirm').click());
  await until(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'translating');
  assert.deepEqual(callsOf('recover_batch'), [{ epubId: 'aaaaaaaaaaaa', model: null }]);
  const state = await run(() => window.__TARNO_PAGE__.page.translateViewState);
  assert.deepEqual([state.jobId, state.name, state.phaseLabel], ['job-r', 'The Book', en['phase.recoveringChapters']]);

  // Another model is sent by its id; a polish recovery hides the row and sends none.
  await freshPage({ recover_batch: 'job-r2' });
  await run((e) => window.__TARNO_JOBS__.recover.openRecoverDialog(e), entry({}));
  await run(() => {
    document.getElementById('recover-model-select').value = 'claude-sonnet-4-6';
    document.getElementById('recover-confirm').click();
  });
  await settle(() => callsOf('recover_batch').length === 1);
  assert.deepEqual(callsOf('recover_batch'), [{ epubId: 'aaaaaaaaaaaa', model: 'claude-sonnet-4-6' }]);
  await freshPage({ recover_batch: { error: 'no batch to recover' } });
  await run((e) => window.__TARNO_JOBS__.recover.openRecoverDialog(e), entry({ recover_kind: 'polish' }));
  assert.equal(await run(() => document.getElementById('recover-model-row').hidden), true);
  await run(() => document.getElementById('recover-confirm').click());
  await until(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'failed');
  assert.deepEqual(callsOf('recover_batch'), [{ epubId: 'aaaaaaaaaaaa', model: null }]);
  assert.equal(await run(() => window.__TARNO_PAGE__.page.translateViewState.error), 'no batch to recover');
});

test('recover on a book that already runs says so and does not open the dialog', async () => {
  await freshPage({ list_active_runs: [activeRow({ job_kind: 'glossary' })] });
  await run((e) => window.__TARNO_JOBS__.recover.openRecoverDialog(e), entry({}));
  assert.deepEqual((await session.control('record')).dialogs, [`message: ${fill('run.bookBusy.body', { book: 'Alpha' })}`]);
  assert.equal(await run(() => document.getElementById('recover-modal').open), false);
});

test('balance strip: entered and reported balances in order, hidden when none is known', async () => {
  const cases = [
    {
      manual: { anthropic: 12.34 },
      account: { deepseek: { remaining: 5, currency: 'CNY' } },
      text: 'Anthropic $12.34  ·  DeepSeek $5.00',
    },
    { manual: { gemini: 3 }, account: { openrouter: { remaining: 0.5 } }, text: 'Google $3.00  ·  OpenRouter $0.50' },
    { manual: {}, account: {}, text: null },
  ];
  for (const { manual, account, text } of cases) {
    await freshPage({
      get_manual_balance: ({ provider }) => (provider in manual ? { provider, amount: 20, remaining: manual[provider] } : null),
      get_account_balance: ({ provider }) => account[provider] ?? null,
    });
    await run(async () => {
      window.__TARNO_BALANCES__.setBalanceStripVisible(true);
      await window.__TARNO_BALANCES__.renderBalanceStrip();
    });
    const strip = await run(() => ({ hidden: document.getElementById('balance-strip').hidden, text: document.getElementById('balance-strip').textContent }));
    assert.deepEqual(strip, text === null ? { hidden: true, text: '' } : { hidden: false, text }, JSON.stringify(manual));
  }
  // Switched off: hidden at once, and the providers are not asked again.
  const asked = callsOf('get_account_balance').length;
  await run(async () => {
    window.__TARNO_BALANCES__.setBalanceStripVisible(false);
    await window.__TARNO_BALANCES__.renderBalanceStrip();
  });
  assert.equal(await run(() => document.getElementById('balance-strip').hidden), true);
  assert.equal(callsOf('get_account_balance').length, asked);
});

test('balance strip: spending beyond the entered amount shows $0.00, from the real balance and spending', async () => {
  await freshPage({ get_account_balance: null });
  assert.equal(await run(() => window.__TARNO_IPC__.invoke('set_manual_balance', { provider: 'anthropic', amount: 1 })), null);
  const later = Date.now() / 1000 + 60;
  execFileSync(process.env.MAKE_STATE_DB, [
    path.join(session.data, 'state.db'),
    `INSERT INTO job_state (job_id, status, model, cost_usd, finished_at, updated_at) VALUES ('job-s', 'complete', 'claude-sonnet-4-6', 3.5, ${later}, ${later})`,
  ]);
  await run(async () => {
    window.__TARNO_BALANCES__.setBalanceStripVisible(true);
    await window.__TARNO_BALANCES__.renderBalanceStrip();
  });
  assert.equal(await run(() => document.getElementById('balance-strip').textContent), 'Anthropic $0.00');

  // The chosen model's provider gives the current balance; another has none.
  await recordFeatures(session, ['currentTranslateModel', 'updateStartGate'], { currentTranslateModel: 'claude-sonnet-4-6' });
  await run(() => window.__TARNO_BALANCES__.refreshCurrentBalance());
  assert.deepEqual(await run(() => window.__TARNO_PAGE__.page.currentBalance), { provider: 'anthropic', remaining: 0 });
  await recordFeatures(session, ['currentTranslateModel', 'updateStartGate'], { currentTranslateModel: 'mistral/mistral-large-latest' });
  await run(() => window.__TARNO_BALANCES__.refreshCurrentBalance());
  assert.equal(await run(() => window.__TARNO_PAGE__.page.currentBalance), null);
  assert.deepEqual((await featureCalls(session)).map(([name]) => name), ['currentTranslateModel', 'updateStartGate']);
});

// Several runs in the real window with the real engine against the fake provider: two
// books at once in the run strip and on the launcher, a run that ends out of view; the
// engine killed mid-run and the app started again, with the interrupted-run banners and
// a resume that keeps the finished chapters; a fourth start refused while three books
// run; a finished batch announced at start, and one still in flight shown and followed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { pressInDialog, visibleWindows, waitFor } from './app_process.mjs';
import { dragOntoWindow } from './drag.mjs';
import { BOOTED, ceilingMs, Driver, removeScratch } from './webdriver.mjs';
import { startFakeProvider } from './fixtures.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, MAKE_STATE_DB, FAKE_PROVIDER_BIN } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));
const runCeilingMs = 240_000;

const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-runs-'));
function book(name, chapters, title) {
  const file = join(folder, `${name}.epub`);
  execFileSync(MAKE_EPUB, [file, String(chapters), '3', title]);
  return file;
}

const { provider, url: providerUrl } = await startFakeProvider(FAKE_PROVIDER_BIN, ['--latency-ms', '1500']);
const env = { OPENAI_API_KEY: 'sk-e2e-runs', TARNO_TEST_OPENAI_BASE_URL: `${providerUrl}/v1`, TARNO_SIDECAR: TARNO_SIDECAR_BIN };

// The launcher's D-Bus signals on this test's own session bus.
const monitor = spawn('dbus-monitor', ['--session', "type='signal',interface='com.canonical.Unity.LauncherEntry'"], {
  stdio: ['ignore', 'pipe', 'ignore'],
});
let launcherLog = '';
monitor.stdout.on('data', (chunk) => (launcherLog += chunk));

// Each window's session is closed before its driver stops, so that no application outlives the test.
const windows = [];
after(async () => {
  for (const { driver, session } of windows) {
    await session.current?.close().catch(() => {});
    await driver.stop().catch(() => {});
  }
  monitor.kill();
  provider.kill();
  removeScratch(folder);
});

async function openWindow(driver) {
  const session = await driver.newSession(TARNO_BIN);
  await session.waitFor(BOOTED);
  return session;
}

// A window of a returning user on a data folder of its own; `prepare` runs on the
// data folder before the application first starts; `moreEnv` joins the environment.
async function returningUserWindow(prepare, moreEnv = {}) {
  const driver = await Driver.start({ env: { ...env, ...moreEnv } });
  const opened = { current: null };
  windows.push({ driver, session: opened });
  const data = join(driver.home, 'data', 'Tarno');
  mkdirSync(data, { recursive: true });
  prepare?.(data);
  const session = await openWindow(driver);
  opened.current = session;
  await session.execute(`
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen', 'tarno.libraryIntroSeen']) localStorage.setItem(key, '1');
    document.documentElement.dataset.booted = 'reloading';
    setTimeout(() => location.reload(), 0);`);
  await session.waitFor(BOOTED);
  return { driver, session, data, opened };
}

// A realtime translation started the way the Translate tab starts one; answers the job id.
async function startRun(session, args) {
  const jobId = await session.executeAsync(
    `const [args, done] = arguments;
     window.__TARNO_IPC__.invoke('start_translation', {
       target: 'French', model: 'gpt-5.4-mini', glossaryMode: 'off', polishMode: 'off', polishIntensity: 'standard',
       polishCustomInstructions: '', translateCustomInstructions: '', chapterConcurrency: 1, ...args,
     }).then(done, (error) => done({ error: String(error) }));`,
    [args],
  );
  assert.equal(typeof jobId, 'string', JSON.stringify(jobId));
  return jobId;
}

const jobRow = (session, jobId) =>
  session.executeAsync('const [jobId, done] = arguments; window.__TARNO_IPC__.invoke("get_job_status", { jobId }).then(done, () => done(null));', [jobId]);

async function waitForRow(session, jobId, check, what) {
  const deadline = Date.now() + runCeilingMs;
  for (;;) {
    const row = await jobRow(session, jobId);
    if (row && check(row)) return row;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(row)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Processes whose parent is `pid`, read from /proc.
function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

const exeOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
  } catch {
    return '';
  }
};

// The engine the driver's window started: driver -> tarno -> tarno-sidecar.
function enginePid(driver) {
  const apps = childrenOf(driver.proc.pid).filter((pid) => exeOf(pid) === TARNO_BIN);
  const engines = apps.flatMap(childrenOf).filter((pid) => exeOf(pid) === TARNO_SIDECAR_BIN);
  assert.equal(engines.length, 1, `one engine under ${apps}`);
  return engines[0];
}

// The last percent the launcher was given, rounded; null before any.
function launcherPercent() {
  const last = [...launcherLog.matchAll(/"progress"\s+variant\s+double\s+([-+.\deE]+)/g)].at(-1);
  return last ? Math.round(Number(last[1]) * 100) : null;
}

// Works the fake provider's gate (hold, open, release, pass?count=N, held); answers how
// many replies it holds back.
async function gate(what) {
  const response = await fetch(`${providerUrl}/__fake/gate/${what}`, { method: what === 'held' ? 'GET' : 'POST' });
  assert.equal(response.status, 200, what);
  return (await response.json()).held;
}

const stripRows = (session) =>
  session.execute("return [...document.querySelectorAll('#run-strip .run-strip-row')].map((r) => r.querySelector('.run-strip-text').textContent)");

test('two books at once: both in the strip and on the launcher; the one that ends out of view gives the run-done banner', async () => {
  const { session } = await returningUserWindow();
  // Both runs stay running with a chapter held at the provider until the test lets
  // them go; Beta first, so that its chapter is the one held longest.
  await gate('hold');
  try {
    await twoBooks(session);
  } finally {
    await gate('release');
  }
});

async function twoBooks(session) {
  const beta = await startRun(session, { epubPath: book('beta', 3, 'Beta Book') });
  await waitFor(async () => (await gate('held')) === 1, 'a chapter of Beta held');
  const alpha = await startRun(session, { epubPath: book('alpha', 12, 'Alpha Book') });
  await waitFor(async () => (await gate('held')) === 2, 'a chapter of Alpha held');

  // Neither in view: once the engine has written both rows, the tracker finds both and shows both.
  for (const job of [alpha, beta]) await waitForRow(session, job, (row) => row.status === 'running', 'the run to start');
  await session.execute('window.__TARNO_JOBS__.tracker.refreshActiveRuns().then(() => window.__TARNO_JOBS__.tracker.updateRunPolling())');
  await session.waitFor("return document.querySelectorAll('#run-strip .run-strip-row').length === 2");
  const rows = await stripRows(session);
  assert.deepEqual(rows.map((r) => r.split('  ·  ')[0]).sort(), ['Alpha Book', 'Beta Book']);
  await waitFor(() => /progress-visible"\s+variant\s+boolean true/.test(launcherLog), 'the launcher bar to be shown');

  // Alpha into view through its Show button: the strip keeps Beta only.
  await session.execute(
    `[...document.querySelectorAll('#run-strip .run-strip-row')].find((r) => r.dataset.jobId === ${JSON.stringify(alpha)}).querySelector('.run-strip-show').click()`,
  );
  await session.waitFor(`return window.__TARNO_PAGE__.page.translateViewState.jobId === ${JSON.stringify(alpha)} && !document.getElementById('s-progress').hidden`);
  await session.waitFor("return document.querySelectorAll('#run-strip .run-strip-row').length <= 1");

  // Beta ends out of view: the run-done banner names it. Alpha's chapter stays held.
  await gate('open');
  await gate('pass?count=1');
  await session.waitFor("return !document.getElementById('run-done-banner').hidden", runCeilingMs);
  assert.equal(await session.execute("return document.getElementById('run-done-text').textContent"), fill('runDone.completed', { book: 'Beta Book' }));
  assert.equal((await jobRow(session, beta)).status, 'complete');

  // The launcher bar stands at the slowest run, now the shown one alone, as the tracker
  // last read it.
  await waitFor(async () => {
    const percents = await session.execute(
      "return [...window.__TARNO_PAGE__.page.activeRuns.values()].map((r) => r.percent).filter((p) => typeof p === 'number')",
    );
    return percents.length === 1 && launcherPercent() === Math.round(percents[0]);
  }, 'the launcher to follow the shown run');

  // Alpha ends in view on its result screen; the launcher bar goes away.
  await gate('release');
  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'completed'", runCeilingMs);
  await session.waitFor("return document.getElementById('run-strip').hidden", runCeilingMs);
  await waitFor(
    () => /^progress-visible"\s+variant\s+boolean false/.test(launcherLog.slice(launcherLog.lastIndexOf('progress-visible'))),
    'the launcher bar to be cleared',
  );
}

test('the engine killed mid-run: interrupted banners after a restart; Resume keeps finished chapters, Hide dismisses', async () => {
  const { driver, session, data, opened } = await returningUserWindow();
  const tJob = await startRun(session, { epubPath: book('t', 9, 'T') });
  const uJob = await startRun(session, { epubPath: book('u', 9, 'U') });
  const tRow = await waitForRow(session, tJob, (row) => row.current_chapter === 3 && row.status === 'running', 'T at chapter 3');
  process.kill(enginePid(driver), 'SIGKILL');
  await waitForRow(session, tJob, (row) => row.status === 'interrupted', 'T interrupted');
  await waitForRow(session, uJob, (row) => row.status === 'interrupted', 'U interrupted');

  const chapters = join(data, tRow.epub_id, 'chapters');
  const finished = Object.fromEntries(
    readdirSync(chapters).filter((f) => f.endsWith('.xhtml')).map((f) => [f, statSync(join(chapters, f)).mtimeMs]),
  );
  assert.equal(Object.keys(finished).length, 2, JSON.stringify(finished));

  // The app again, on the same data folder.
  await session.close();
  const again = await openWindow(driver);
  opened.current = again;
  await again.waitFor("return document.querySelectorAll('.interrupted-banner').length === 2");
  const banners = await again.execute(
    "return [...document.querySelectorAll('.interrupted-banner')].map((b) => ({ text: b.querySelector('.batch-banner-body').textContent, buttons: [...b.querySelectorAll('button')].map((x) => x.textContent) }))",
  );
  const t = banners.find((b) => b.text.includes('"T"'));
  assert.deepEqual(t, {
    text: 'Translation of "T" was interrupted at chapter 3 of 9.',
    buttons: [en['common.resume'], en['common.hide'], en['interruptedJob.deleteBookEllipsis']],
  });

  // Hide: the job is dismissed for good.
  await again.execute("[...document.querySelectorAll('.interrupted-banner')].find((b) => b.textContent.includes('\"U\"')).querySelector('.batch-banner-dismiss').click()");
  await again.waitFor("return document.querySelectorAll('.interrupted-banner').length === 1");
  const listed = await again.executeAsync('const [done] = arguments; window.__TARNO_IPC__.invoke("get_interrupted_jobs").then(done);');
  assert.deepEqual(listed.map((j) => j.job_id), [tJob]);

  // Resume opens a new setup of the same book; its Start runs it again by its id.
  await again.execute(`window.__TARNO_PAGE__.provideFeatures({ reuseLibraryBook: (book) => { window.reused = book; } });
    document.querySelector('.interrupted-banner .batch-banner-resume').click();`);
  await again.waitFor('return window.reused !== undefined && document.querySelectorAll(".interrupted-banner").length === 0');
  const reused = await again.execute('return window.reused');
  assert.deepEqual(reused, { epubId: tRow.epub_id, sourceLang: null, targetLang: 'French', title: 'T' });
  const resumed = await startRun(again, { epubId: reused.epubId, target: reused.targetLang });
  const done = await waitForRow(again, resumed, (row) => ['complete', 'failed'].includes(row.status), 'the resumed run to end');
  assert.equal(done.status, 'complete', JSON.stringify(done));
  for (const [file, mtime] of Object.entries(finished)) assert.equal(statSync(join(chapters, file)).mtimeMs, mtime, `${file} kept`);
  assert.equal(readdirSync(chapters).filter((f) => f.endsWith('.xhtml')).length, 9);
  assert.ok(existsSync(done.output_path), done.output_path);
});

test('a finished batch not yet seen is announced at start with its age and reveal link; × marks it seen', async () => {
  const finalizedAt = Date.now() / 1000 - 3 * 3600;
  const { session } = await returningUserWindow((data) => {
    execFileSync(MAKE_STATE_DB, [
      join(data, 'state.db'),
      `INSERT INTO batch_state (epub_id, job_id, status, kind, provider, output_path, finalized_at, seen_at, updated_at)
       VALUES ('0123456789ab', 'job-f', 'finalized', 'translate', 'anthropic', '/books/Done (French).epub', ${finalizedAt}, NULL, ${finalizedAt})`,
    ]);
  });
  await session.waitFor("return document.querySelectorAll('#batch-banners .batch-banner').length === 1");
  const banner = await session.execute(
    "const b = document.querySelector('#batch-banners .batch-banner'); return { text: b.querySelector('.batch-banner-body').textContent, strong: b.querySelector('strong').textContent, link: b.querySelector('.batch-banner-reveal').textContent };",
  );
  assert.deepEqual(banner, {
    text: `Batch completed via Anthropic · ${fill('time.hoursMinutes', { hours: 3, minutes: 0 })} ago · ${en['reveal.finder']}`,
    strong: 'Anthropic',
    link: en['reveal.finder'],
  });
  await session.execute("document.querySelector('#batch-banners .batch-banner-dismiss').click()");
  await session.waitFor("return document.querySelectorAll('#batch-banners .batch-banner').length === 0");
  const left = await session.executeAsync('const [done] = arguments; window.__TARNO_IPC__.invoke("get_finalized_batches").then(done);');
  assert.deepEqual(left, []);
});

// A user's click on what they see: the control is brought to the middle of the view
// first, clear of the start row that sticks to the bottom.
async function press(session, selector) {
  await session.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center', behavior: 'instant' })", [selector]);
  await session.click(await session.find(selector));
}

const loggedCalls = (file) =>
  existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)).filter((e) => e.command) : [];

test('a fourth start from the Translate tab is refused with the names of the three books running', async () => {
  const callLog = join(folder, 'fourth-calls.jsonl');
  const { session } = await returningUserWindow(null, { TARNO_TEST_LOG: callLog });
  // The OpenAI key saved as the Settings tab saves it, so that Start is open; the page reads it at start-up.
  const saved = await session.executeAsync(
    `const done = arguments[0];
     const { invoke } = window.__TARNO_IPC__;
     invoke('save_key', { provider: 'openai', key: 'sk-e2e-runs' }).then(() => invoke('get_key_statuses')).then(done, (e) => done({ error: String(e) }));`,
  );
  assert.equal(saved?.statuses?.openai, true, JSON.stringify(saved));
  await session.execute("document.documentElement.dataset.booted = 'reloading'; setTimeout(() => location.reload(), 0);");
  await session.waitFor(BOOTED);

  // Three long books, running until the test has ended.
  const names = ['First Book', 'Second Book', 'Third Book'];
  const jobs = [];
  for (const [i, title] of names.entries()) jobs.push(await startRun(session, { epubPath: book(`slot${i}`, 40, title) }));
  for (const job of jobs) await waitForRow(session, job, (row) => row.status === 'running', 'the run to start');

  // A fourth book dropped on the window, as a user brings one; a loaded machine can
  // lose a synthetic drag before it starts, so it is tried again until it lands.
  const fourth = book('fourth', 2, 'Fourth Book');
  const landed = "return window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked'";
  for (let attempt = 1; ; attempt += 1) {
    const ok = await dragOntoWindow([fourth], { dropped: () => session.waitFor(landed, 10000).then(() => true, () => false) });
    if (ok) break;
    assert.ok(attempt < 3, 'the fourth book landed');
  }
  await session.execute(`
    const select = document.getElementById('target-language-select');
    select.value = 'French';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await press(session, '.family-tab[data-family="openai"]');
  await press(session, '.model-card[data-model="gpt-5.4-mini"]');
  await session.waitFor("return window.__TARNO_PAGE__.page.assessmentReport !== null && !document.getElementById('start-btn').disabled", ceilingMs);
  await press(session, '#start-btn');

  // The refusal is a native message box naming the three running books (in the order
  // the tracker last listed them, which follows their progress).
  await pressInDialog(en['run.slotsFull.title'], 'Return');
  const messages = loggedCalls(callLog).filter((c) => c.command === 'plugin:dialog|message');
  assert.equal(messages.length, 1, JSON.stringify(messages));
  const { title, message, buttons } = messages[0].args;
  assert.deepEqual([title, buttons], [en['run.slotsFull.title'], 'ok']);
  const [head, tail] = fill('run.slotsFull.body', { max: 3, books: '\u0000' }).split('\u0000');
  assert.ok(message.startsWith(head) && message.endsWith(tail), message);
  assert.deepEqual(message.slice(head.length, message.length - tail.length).split(', ').sort(), [...names].sort());

  // Nothing more was started: the setup stays, no save dialog was asked for, three runs go on.
  await waitFor(() => visibleWindows(en['run.slotsFull.title']).length === 0, 'the message box to close');
  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked'");
  const calls = loggedCalls(callLog).map((c) => c.command);
  assert.equal(calls.filter((c) => c === 'start_translation').length, 3);
  assert.ok(!calls.includes('plugin:dialog|save'), calls.join(' '));
  const running = await session.executeAsync('const [done] = arguments; window.__TARNO_IPC__.invoke("list_active_runs").then(done);');
  assert.deepEqual(running.map((r) => r.job_id).sort(), [...jobs].sort());
});

test('a batch still in flight at start is shown as translating and followed: a change of its row reaches the screen', async () => {
  const callLog = join(folder, 'restore-calls.jsonl');
  // An engine stand-in that only reads its lines: the made-up batch is asked of no provider.
  const engine = join(folder, 'idle-engine.sh');
  writeFileSync(engine, '#!/bin/sh\nwhile IFS= read -r line; do [ "$line" = \'{"cmd":"shutdown"}\' ] && exit 0; done\n');
  chmodSync(engine, 0o755);
  const now = Date.now() / 1000;
  const output = '/books/Restored Book (French).epub';
  let stateDb = null;
  const { session } = await returningUserWindow(
    (data) => {
      stateDb = join(data, 'state.db');
      execFileSync(MAKE_STATE_DB, [
        stateDb,
        `INSERT INTO batch_state (epub_id, job_id, status, kind, provider, provider_batch_id, output_path, total_chapters, submitted_at, updated_at)
         VALUES ('0123456789ab', 'job-batch', 'submitted', 'translate', 'anthropic', 'msgbatch_e2e', '${output}', 6, ${now - 600}, ${now - 600})`,
        `INSERT INTO job_state (job_id, status, phase, epub_id, job_kind, target_language, model, mode, provider, current_chapter, total_chapters,
                                output_path, submitted_at, updated_at, cancelled)
         VALUES ('job-batch', 'running', 'batch_polling', '0123456789ab', 'translate', 'French', 'claude-sonnet-4-6', 'batch', 'anthropic', 2, 6,
                 '${output}', ${now - 600}, ${now - 600}, 0)`,
      ]);
    },
    { TARNO_SIDECAR: engine, TARNO_TEST_LOG: callLog },
  );

  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'translating'");
  const restored = await session.execute(`const p = window.__TARNO_PAGE__.page;
    const { kind, jobId, name, phase, total } = p.translateViewState;
    return { state: { kind, jobId, name, phase, total }, speed: p.translateSpeed, focused: p.focusedJobId,
             shown: !document.getElementById('s-progress').hidden, tab: p.currentTab };`);
  assert.deepEqual(restored, {
    state: { kind: 'translating', jobId: 'job-batch', name: 'Restored Book (French).epub', phase: 'batch_polling', total: 6 },
    speed: 'batch',
    focused: 'job-batch',
    shown: true,
    tab: 'translate',
  });
  await session.waitFor(`return document.getElementById('progress-phase').textContent === ${JSON.stringify(en['phase.waitingForProvider'])}`);
  await waitFor(
    () => loggedCalls(callLog).some((c) => c.command === 'subscribe_progress' && c.args.jobId === 'job-batch'),
    'the progress subscription of the restored batch',
  );

  // The engine moves the run on; the page follows its row.
  execFileSync('sqlite3', [stateDb, `UPDATE job_state SET current_chapter = 4, updated_at = ${Date.now() / 1000} WHERE job_id = 'job-batch'`]);
  await session.waitFor("const s = window.__TARNO_PAGE__.page.translateViewState; return s.kind === 'translating' && s.current === 4", ceilingMs);
});

// Quitting the real tarno: the engine is asked to shut down and waited for up to 5 s,
// and a running job that quitting would lose brings the prompt first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  activate, alive, key, requestQuit, scratch, startTarno, startWindowManager, visibleWindows, waitFor,
} from './app_process.mjs';

const SHUTDOWN = '{"cmd":"shutdown"}';
const PROMPT_TITLE = 'Work is still in progress';
const inFlightBatch =
  "INSERT INTO batch_state (epub_id, job_id, status, submitted_at) VALUES ('0123456789ab', 'job-b', 'polling', 100.0)";
const runningJob =
  "INSERT INTO job_state (job_id, epub_id, status, updated_at, cancelled) VALUES ('job-r', 'ba9876543210', 'running', 200.0, 0)";

let wm;
before(async () => {
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
});

// Starts tarno on the scratch folder and waits for its window and, when `engine`, its engine.
async function launch(s, { engine = true } = {}) {
  const app = startTarno(s.env);
  await waitFor(() => visibleWindows('Tarno').length === 1, 'the window');
  const pids = engine ? await waitFor(() => s.enginePids().length === 1 && s.enginePids(), 'the engine') : [];
  return { app, engine: pids[0] };
}

for (const [how, ask] of [
  ['the quit action', () => requestQuit()],
  ['SIGTERM', (app) => app.child.kill('SIGTERM')],
]) {
  test(`${how} with an idle engine: exactly the shutdown line, exit 0 as soon as the engine ends`, async () => {
    const s = scratch({ sql: [inFlightBatch] });
    const { app, engine } = await launch(s);
    try {
      const asked = Date.now();
      ask(app);
      const run = await app.exited;
      assert.equal(run.code, 0, run.stderr);
      // Waiting out the engine's 5 s would take longer than this, however loaded the machine.
      assert.ok(run.at - asked < 5000, `took ${run.at - asked} ms`);
      assert.deepEqual(s.engineLines(), [SHUTDOWN]);
      assert.equal(visibleWindows(PROMPT_TITLE).length, 0);
      await waitFor(() => !alive(engine), 'the engine to end');
    } finally {
      if (app.child.exitCode === null) app.child.kill('SIGKILL');
      s.remove();
    }
  });
}

test('an engine that ignores the shutdown line is killed after 5 s', async () => {
  const s = scratch({ sql: [inFlightBatch], ignoreShutdown: true });
  const { app, engine } = await launch(s);
  try {
    const asked = Date.now();
    requestQuit();
    const run = await app.exited;
    assert.equal(run.code, 0, run.stderr);
    const waited = run.at - asked;
    assert.ok(waited >= 4900 && waited < 9000, `took ${waited} ms`);
    assert.deepEqual(s.engineLines(), [SHUTDOWN]);
    await waitFor(() => !alive(engine), 'the engine to be killed');
  } finally {
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
    s.remove();
  }
});

test('no engine running: the app exits at once', async () => {
  const s = scratch();
  const { app } = await launch(s, { engine: false });
  try {
    const asked = Date.now();
    requestQuit();
    const run = await app.exited;
    assert.equal(run.code, 0, run.stderr);
    assert.ok(run.at - asked < 5000, `took ${run.at - asked} ms: it waited for an engine it does not have`);
    assert.deepEqual(s.enginePids(), []);
  } finally {
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
    s.remove();
  }
});

test('a running job brings the prompt: Keep running changes nothing, Quit anyway quits', async () => {
  const s = scratch({ sql: [runningJob] });
  const { app, engine } = await launch(s);
  try {
    requestQuit();
    const [dialog] = await waitFor(() => visibleWindows(PROMPT_TITLE).length === 1 && visibleWindows(PROMPT_TITLE),
      'the prompt');
    // A second request while the prompt is open.
    requestQuit();

    activate(dialog);
    key('Escape');
    await waitFor(() => visibleWindows(PROMPT_TITLE).length === 0, 'the prompt to close');

    // A later request's prompt is up: a prompt of the second request, or a quit from
    // Keep running, would have come by now.
    requestQuit();
    const [again] = await waitFor(() => visibleWindows(PROMPT_TITLE).length >= 1 && visibleWindows(PROMPT_TITLE),
      'the prompt again');
    assert.equal(visibleWindows(PROMPT_TITLE).length, 1, 'the second request opened no second prompt');
    assert.ok(alive(app.child.pid), 'the app keeps running');
    assert.ok(alive(engine), 'the engine keeps running');
    assert.deepEqual(s.engineLines(), []);
    assert.equal(visibleWindows('Tarno').length, 1);
    activate(again);
    key('Return');
    const run = await app.exited;
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(s.engineLines(), [SHUTDOWN]);
    await waitFor(() => !alive(engine), 'the engine to end');
  } finally {
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
    s.remove();
  }
});

test('a job carried by an in-flight batch brings no prompt', async () => {
  const s = scratch({
    sql: [inFlightBatch, "INSERT INTO job_state (job_id, epub_id, status, updated_at) VALUES ('job-b', '0123456789ab', 'running', 300.0)"],
  });
  const { app } = await launch(s);
  try {
    requestQuit();
    const run = await app.exited;
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(s.engineLines(), [SHUTDOWN]);
  } finally {
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
    s.remove();
  }
});

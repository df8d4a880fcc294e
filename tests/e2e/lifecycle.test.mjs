// The window's life apart from the process's: closing hides it while the app and its
// engine work on, and a second launch hands itself to the first and brings the window
// back, restored and focused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  activate, activeWindow, alive, drivenApp, key, minimize, requestQuit, scratch, startTarno, startWindowManager,
  visibleWindows, waitFor, wmState,
} from './app_process.mjs';

// A batch in flight: start-up starts the engine to carry it on, and quitting asks nothing.
const inFlightBatch =
  "INSERT INTO batch_state (epub_id, job_id, status, submitted_at) VALUES ('0123456789ab', 'job-b', 'polling', 100.0)";

let wm;
before(async () => {
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
});

// Starts tarno again with `args`; it must hand over to the first and end at once.
async function secondLaunch(env, args = []) {
  const started = Date.now();
  const run = await startTarno(env, args).exited;
  assert.equal(run.code, 0, run.stderr);
  assert.ok(run.at - started < 10000, `the second launch took ${run.at - started} ms`);
}

test('close hides the window, the app and its engine live on, and second launches bring it back', async () => {
  const s = scratch({ sql: [inFlightBatch] });
  const app = startTarno(s.env);
  try {
    const [win] = await waitFor(() => visibleWindows('Tarno').length === 1 && visibleWindows('Tarno'), 'the window');
    const [engine] = await waitFor(() => s.enginePids().length === 1 && s.enginePids(), 'the engine');

    activate(win);
    key('alt+F4');
    await waitFor(() => visibleWindows('Tarno').length === 0, 'the window to hide');

    // The file argument of a second launch is never opened.
    await secondLaunch(s.env, ['/tmp/book.epub']);
    await waitFor(() => visibleWindows('Tarno').includes(win), 'the same window to come back');
    // The first instance took the launch over: it lived on through the hiding.
    assert.ok(alive(app.child.pid), 'the app lives on');
    assert.ok(alive(engine), 'the engine lives on');
    await waitFor(() => activeWindow() === win, 'the window to have the focus');
    assert.equal(wmState(win), 'Normal');

    minimize(win);
    await waitFor(() => wmState(win) === 'Iconic' && activeWindow() !== win, 'the window minimized, without focus');
    await secondLaunch(s.env);
    await waitFor(() => wmState(win) === 'Normal' && activeWindow() === win, 'the window restored and focused');

    assert.deepEqual(visibleWindows('Tarno'), [win]);
    assert.deepEqual(s.enginePids(), [engine], 'still one engine');
    assert.ok(alive(engine));
    assert.ok(alive(app.child.pid));

    requestQuit();
    const run = await app.exited;
    assert.equal(run.code, 0, run.stderr);
    await waitFor(() => !alive(engine), 'the engine to end');
  } finally {
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
    s.remove();
  }
});

test('desktop commands on the session bus: the launcher signal, and a notification with no daemon is logged', async () => {
  const monitor = spawn('dbus-monitor', ['--session', "type='signal',interface='com.canonical.Unity.LauncherEntry'"]);
  let signals = '';
  monitor.stdout.on('data', (d) => (signals += d));
  const app = await drivenApp();
  try {
    assert.deepEqual(await app.call('set_dock_progress', { running: true, percent: 37.5 }), { status: 200, text: 'null' });
    await waitFor(() => signals.includes('double 0.38'), 'the launcher update');
    assert.match(signals, /application:\/\/com\.tarno\.desktop\.desktop/);
    assert.match(signals, /"progress-visible"\s+variant\s+boolean true/);

    assert.deepEqual(await app.call('notify_job_done', { title: 'Done', body: 'A book' }), { status: 200, text: 'null' });
    await waitFor(() => app.stderr().includes('[notify] could not show notification: '), 'the notify line');

    const missing = '/nonexistent/book.epub';
    assert.deepEqual(await app.call('reveal_in_finder', { path: missing }), {
      status: 400,
      text: `reveal:missing: ${missing}`,
    });
  } finally {
    monitor.kill();
    await app.session.close();
    await app.driver.stop();
  }
});

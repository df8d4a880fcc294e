// The real tarno as the desktop sees it: started directly (unique on the session
// bus, as a user starts it), a stand-in engine that records what it reads, and the
// window looked at through the X server.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ceilingMs, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, MAKE_STATE_DB } = process.env;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` (sync or async) until it returns a truthy value; that value.
export async function waitFor(check, what, timeoutMs = ceilingMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A scratch folder with a state database made from `sql` and an engine stand-in: it
// writes its pid to engine-pids and every stdin line to engine-lines, and ends at the
// shutdown line unless `ignoreShutdown` (then only a kill ends it). Started with a
// subcommand (the page's one-shot runs, such as its Calibre probe) it answers at once
// and is not counted.
export function scratch({ sql = [], ignoreShutdown = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tarno-life-'));
  const db = join(dir, 'state.db');
  execFileSync(MAKE_STATE_DB, [db, ...sql]);
  const engine = join(dir, 'engine.sh');
  const stop = ignoreShutdown ? ':' : 'exit 0';
  writeFileSync(
    engine,
    `#!/bin/sh
if [ $# -gt 0 ]; then echo '{"ok":false,"error":"stand-in"}'; exit 0; fi
echo $$ >> '${dir}/engine-pids'
while IFS= read -r line; do
  printf '%s\\n' "$line" >> '${dir}/engine-lines'
  if [ "$line" = '{"cmd":"shutdown"}' ]; then ${stop}; fi
done
`,
  );
  chmodSync(engine, 0o755);
  return {
    dir,
    env: {
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      TARNO_STATE_DB: db,
      TARNO_SIDECAR: engine,
    },
    enginePids: () => lines(join(dir, 'engine-pids')).map(Number),
    engineLines: () => lines(join(dir, 'engine-lines')),
    remove: () => removeScratch(dir),
  };
}

// Starts tarno; `exited` settles with { code, signal, stderr, at } when it ends.
export function startTarno(env, args = []) {
  const child = spawn(TARNO_BIN, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal, stderr, at: Date.now() }));
  });
  return { child, exited, stderr: () => stderr };
}

const x = (...args) => {
  try {
    return execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch {
    return '';
  }
};

// The ids of the mapped windows titled exactly `title`.
export const visibleWindows = (title) => x('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
export const activeWindow = () => x('getactivewindow');
export const activate = (id) => x('windowactivate', '--sync', id);
export const minimize = (id) => x('windowminimize', '--sync', id);
export const key = (...keys) => x('key', '--clearmodifiers', ...keys);

// Answers the native dialog titled `title` with one key press, as a user would, once
// it is shown.
export async function pressInDialog(title, keyName) {
  const deadline = Date.now() + ceilingMs;
  for (;;) {
    try {
      const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).toString().trim().split('\n')[0];
      execFileSync('xdotool', ['windowfocus', '--sync', id]);
      execFileSync('xdotool', ['key', keyName]);
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await sleep(100);
    }
  }
}

// Every window shown on the display now.
export function shownWindows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '']).toString().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The native save dialog, answered as a user would: the whole path typed into the
// name field, then Return. The dialog is the window that was not there `before`.
export async function saveThroughDialog(before, file) {
  const deadline = Date.now() + ceilingMs;
  for (;;) {
    const id = shownWindows().find((w) => !before.includes(w));
    if (id) {
      try {
        execFileSync('xdotool', ['windowfocus', '--sync', id]);
        execFileSync('xdotool', ['key', '--window', id, 'ctrl+a']);
        execFileSync('xdotool', ['type', '--window', id, '--delay', '20', file]);
        execFileSync('xdotool', ['key', '--window', id, 'Return']);
        return;
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
    }
    if (Date.now() > deadline) throw new Error('no save dialog showed');
    await sleep(100);
  }
}

// "Normal", "Iconic" or "Withdrawn", as the window manager set it.
export function wmState(id) {
  const out = execFileSync('xprop', ['-id', id, 'WM_STATE']).toString();
  return /window state: (\w+)/.exec(out)?.[1] ?? 'none';
}

// A window manager for the test's display, so that closing, minimizing and focusing
// are what a desktop does. One that ends before it has taken the screen is started
// again; what it said is kept for the error should none come up.
export async function startWindowManager() {
  let wm = null;
  let starts = 0;
  const said = [];
  const launch = () => {
    starts += 1;
    wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'] });
    wm.stderr.on('data', (chunk) => said.push(chunk.toString()));
    wm.on('error', (error) => said.push(String(error)));
  };
  launch();
  try {
    await waitFor(() => {
      if (wm.exitCode !== null || wm.signalCode !== null) {
        if (starts >= 5) throw new Error(`openbox ended ${starts} times`);
        said.push(`openbox ended (${wm.exitCode ?? wm.signalCode}); started again\n`);
        launch();
        return false;
      }
      try {
        return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).toString().includes('window id');
      } catch {
        return false;
      }
    }, 'the window manager');
  } catch (error) {
    wm.kill();
    throw new Error(`${error.message}: ${said.join('').trim() || 'openbox said nothing'}`);
  }
  const running = wm;
  return { stop: () => new Promise((r) => (running.exitCode !== null ? r() : (running.once('exit', r), running.kill()))) };
}

// The application's own quit action, as Ctrl+Q or `gapplication action` sends it.
export function requestQuit() {
  execFileSync('gdbus', [
    'call', '--session', '--dest', 'com.tarno.desktop', '--object-path', '/com/tarno/desktop',
    '--method', 'org.gtk.Actions.Activate', 'quit', '[]', '{}',
  ], { stdio: 'ignore' });
}

// WebKitWebDriver with the app's stderr captured (the app inherits the driver's);
// returns the driver, a session on the booted page, a command caller and the stderr text.
export async function drivenApp() {
  const { Driver, freePort } = await import('./webdriver.mjs');
  const home = mkdtempSync(join(tmpdir(), 'tarno-e2e-'));
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') },
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const driver = new Driver(proc, `http://127.0.0.1:${port}`, home);
  await waitFor(async () => {
    try {
      return (await fetch(`${driver.base}/status`)).ok;
    } catch {
      return false;
    }
  }, 'WebKitWebDriver');
  const session = await driver.newSession(TARNO_BIN);
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");
  const call = (name, args) =>
    session.executeAsync(
      `const [name, args, done] = arguments;
       fetch('ipc://localhost/' + name, { method: 'POST', body: JSON.stringify(args) })
         .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ error: String(e) }));`,
      [name, args],
    );
  return { driver, session, call, stderr: () => stderr };
}

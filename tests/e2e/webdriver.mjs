// A small W3C WebDriver client for WebKitWebDriver, enough to drive the real
// window: sessions, window rect, elements, scripts.
import { spawn } from 'node:child_process';
import { before, after } from 'node:test';
import { createServer } from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// The ceiling of every wait: generous, since the suite runs at full parallelism on
// loaded machines.
export const ceilingMs = 60000;
export const BOOTED = "return document.documentElement.dataset.booted === 'true' && document.readyState === 'complete'";

// WebKit's helper processes may still be writing their caches for a moment after
// the app has quit; a scratch folder that will not go away is left to the system.
export function removeScratch(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.warn(`left ${dir}: ${error.message}`);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForServer(base, deadline) {
  for (;;) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer at ${base}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export class Driver {
  // WebKitWebDriver hands its own environment to the application it starts, so the
  // fresh data and cache folders (and `env`) are set here, for every session it starts.
  static async start({ env = {} } = {}) {
    const home = mkdtempSync(join(tmpdir(), 'tarno-e2e-'));
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], {
      stdio: ['ignore', 'inherit', 'inherit'],
      env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), ...env },
    });
    const base = `http://127.0.0.1:${port}`;
    await waitForServer(base, Date.now() + ceilingMs);
    return new Driver(proc, base, home);
  }

  constructor(proc, base, home) {
    this.proc = proc;
    this.base = base;
    this.home = home;
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  // Starts `binary` with --automation in the driver's data folder; returns the session.
  async newSession(binary) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
          // A script that waits in the page gets the same ceiling as the waits here.
          timeouts: { script: ceilingMs },
        },
      },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    this.proc.kill('SIGTERM');
    await new Promise((r) => this.proc.once('exit', r));
    removeScratch(this.home);
  }
}

// For a test file: starts the driver and one window of `binary` before its tests and
// ends both after them. Its `driver` and `session` are set once the page has booted.
// With `returningUser`, the page is reloaded as a user who has passed the first-run
// dialogs, so nothing modal covers it.
export function bootedWindow(binary, { returningUser = false, ...options } = {}) {
  const window = { driver: null, session: null };
  before(async () => {
    window.driver = await Driver.start(options);
    window.session = await window.driver.newSession(binary);
    await window.session.waitFor(BOOTED);
    if (returningUser) {
      // The reload waits for a task of its own: a page unloaded before the script's
      // answer was sent fails the script.
      await window.session.execute(`
        for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
        document.documentElement.dataset.booted = 'reloading';
        setTimeout(() => location.reload(), 0);`);
      await window.session.waitFor(BOOTED);
    }
  });
  after(async () => {
    await window.session?.close();
    await window.driver?.stop();
  });
  return window;
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  title() { return this.cmd('GET', '/title'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }

  async find(selector) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: selector });
    return v[ELEMENT];
  }

  text(element) { return this.cmd('GET', `/element/${element}/text`); }
  click(element) { return this.cmd('POST', `/element/${element}/click`, {}); }
  // Types `text` into the element, as keys pressed by the user.
  sendKeys(element, text) { return this.cmd('POST', `/element/${element}/value`, { text }); }

  // Polls `script` until it answers truthy, and answers that. A script that meets a
  // document being replaced fails; that is no answer yet.
  async waitFor(script, timeoutMs = ceilingMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      let failure = null;
      try {
        const value = await this.execute(script);
        if (value) return value;
      } catch (error) {
        failure = error;
      }
      if (Date.now() > deadline) throw failure ?? new Error(`timed out waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  close() {
    return this.cmd('DELETE', '');
  }
}

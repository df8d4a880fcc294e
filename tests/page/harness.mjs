// Shared set-up of the page tests: the development host serving the embedded page,
// and Debian's Chromium driven through playwright-core.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { isDeepStrictEqual } from 'node:util';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const chromiumPath = '/usr/bin/chromium';
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The ceiling of every wait: generous, since the suite runs at full parallelism on
// loaded machines.
export const ceilingMs = 60_000;

// Starts tarno-devhost on a free port, with a data folder of its own (the stores and
// the state database the real commands use); resolves once it prints its address,
// with the per-run token that its command and control routes require. `keys` (the
// members of the key file) are stored before it starts.
export function startDevhost({ args = [], env = {}, keys = null } = {}) {
  const executable = process.env.TARNO_DEVHOST;
  if (!executable) throw new Error('TARNO_DEVHOST must name the tarno-devhost executable');
  const data = mkdtempSync(path.join(tmpdir(), 'tarno-devhost-'));
  // With keys stored, every provider address points at a closed loopback port: a tier
  // probe or a balance query fails at once and never leaves the machine.
  const closedRoots = {};
  if (keys) {
    mkdirSync(path.join(data, 'Tarno'), { recursive: true, mode: 0o700 });
    writeFileSync(path.join(data, 'Tarno', 'api_keys.json'), JSON.stringify(keys), { mode: 0o600 });
    for (const provider of ['ANTHROPIC', 'OPENAI', 'GEMINI', 'MISTRAL', 'DEEPSEEK', 'OPENROUTER']) {
      closedRoots[`TARNO_TEST_${provider}_API_ROOT`] = 'http://127.0.0.1:1';
    }
  }
  const child = spawn(executable, ['--port', '0', ...args], {
    env: { ...process.env, XDG_DATA_HOME: data, TARNO_STATE_DB: path.join(data, 'state.db'), ...closedRoots, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve)).then(() =>
    rmSync(data, { recursive: true, force: true }),
  );
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('tarno-devhost did not start in time')), ceilingMs);
    const lines = createInterface({ input: child.stdout });
    let token = '';
    lines.on('line', (line) => {
      const tokenLine = /^token ([0-9a-f]+)$/.exec(line);
      if (tokenLine) token = tokenLine[1];
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line);
      if (!match) return;
      clearTimeout(timer);
      resolve({ url: match[1], token });
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`tarno-devhost exited early (code ${code}, signal ${signal})`));
    });
  });
  return ready.then(({ url, token }) => ({
    url,
    token,
    // The data folder: the state database and the book folders the commands read.
    data,
    // Test controls of the development host: "dialogs" (scripted answers), "record"
    // (what the shell was asked to do since the last look), "emit" (a window event).
    async control(what, body = null) {
      const response = await fetch(new URL(`__tarno/test/${what}`, url), {
        method: 'POST',
        headers: { 'X-Tarno-Token': token },
        body: JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`control ${what}: ${response.status} ${await response.text()}`);
      return response.json();
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  }));
}

// Chromium's helpers may still write to a profile for a while after it closed, longer
// on a loaded machine: a folder that will not go away is left to the system rather
// than failing a test, or hiding the error that ended the browser.
function removeProfile(profile) {
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.warn(`left ${profile}: ${error.message}`);
  }
}

// A persistent browser context on a fresh profile folder, removed on close; `locale` is
// the system's language as the page sees it (the browser's own when not given).
export async function launchBrowser({ locale } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'tarno-page-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumArgs,
      ...(locale ? { locale } : {}),
    });
    context.setDefaultTimeout(ceilingMs);
    return {
      context,
      async close() {
        await context.close();
        removeProfile(profile);
      },
    };
  } catch (error) {
    removeProfile(profile);
    throw error;
  }
}

// Devhost and browser together, plus a page that records script errors and console errors.
export async function startSession(options = {}) {
  const host = await startDevhost(options);
  let browser;
  try {
    browser = await launchBrowser({ locale: options.locale });
  } catch (error) {
    await host.stop();
    throw error;
  }
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // A command that fails answers with an error status, which the browser logs; the page handles it.
    if (message.location().url?.includes('/__tarno/ipc/')) return;
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  return {
    url: host.url,
    data: host.data,
    control: host.control,
    page,
    context: browser.context,
    problems,
    async close() {
      await browser.close();
      await host.stop();
    },
  };
}

// Loads `route` (relative to the host) and waits until the page has booted.
export async function openPage(session, route = '') {
  const response = await session.page.goto(new URL(route, session.url).href);
  await session.page.waitForFunction(() => document.documentElement.dataset.booted === 'true');
  return response;
}

// Polls `read` (async) until its value deep-equals `expected` or the ceiling passes;
// answers the last value read, for the caller to assert on.
export async function eventually(read, expected, timeoutMs = ceilingMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (isDeepStrictEqual(value, expected) || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// With TARNO_SHOTS naming a folder, a screenshot of the page as `name`.png there, in the
// scheme TARNO_SHOTS_SCHEME names (light unless "dark"); nothing without it.
export async function shootPage(session, name) {
  const folder = process.env.TARNO_SHOTS;
  if (!folder) return;
  const colorScheme = process.env.TARNO_SHOTS_SCHEME === 'dark' ? 'dark' : 'light';
  await session.page.emulateMedia({ colorScheme });
  await session.page.setViewportSize({ width: 1280, height: 860 });
  // Dialogs fade in: shoot once nothing moves.
  await session.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  mkdirSync(folder, { recursive: true });
  await session.page.screenshot({ path: path.join(folder, `${name}-${colorScheme}.png`) });
}

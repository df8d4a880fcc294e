// Shared set-up of the page tests: the development host serving the embedded page,
// and Debian's Chromium driven through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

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

const startTimeoutMs = 15_000;

// Starts tarno-devhost on a free port; resolves once it prints its address.
export function startDevhost({ args = [], env = {} } = {}) {
  const executable = process.env.TARNO_DEVHOST;
  if (!executable) throw new Error('TARNO_DEVHOST must name the tarno-devhost executable');
  const child = spawn(executable, ['--port', '0', ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('tarno-devhost did not start in time')), startTimeoutMs);
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line);
      if (!match) return;
      clearTimeout(timer);
      resolve(match[1]);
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
  return ready.then((url) => ({
    url,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  }));
}

// A persistent browser context on a fresh profile folder, removed on close.
export async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'tarno-page-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumArgs,
    });
    return {
      context,
      async close() {
        await context.close();
        rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      },
    };
  } catch (error) {
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    throw error;
  }
}

// Devhost and browser together, plus a page that records script errors and console errors.
export async function startSession() {
  const host = await startDevhost();
  let browser;
  try {
    browser = await launchBrowser();
  } catch (error) {
    await host.stop();
    throw error;
  }
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  return {
    url: host.url,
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

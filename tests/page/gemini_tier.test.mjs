// The boot settles the Gemini tier from the real core: the stored tier reaches the page,
// which then applies it and offers the free-tier notice, in that order.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, test } from 'node:test';

import { launchBrowser, startDevhost } from './harness.mjs';

let cleanup = [];

afterEach(async () => {
  for (const step of cleanup.reverse()) await step();
  cleanup = [];
});

// A host whose key store holds `store`, and a returning user's page booted against it.
async function bootWithStore(store) {
  const data = mkdtempSync(path.join(tmpdir(), 'tarno-tier-'));
  cleanup.push(() => rmSync(data, { recursive: true, force: true }));
  if (store) {
    mkdirSync(path.join(data, 'Tarno'), { recursive: true, mode: 0o700 });
    writeFileSync(path.join(data, 'Tarno', 'api_keys.json'), JSON.stringify(store), { mode: 0o600 });
  }
  // No provider address is reachable from here: a probe would fail, never leave the machine.
  const host = await startDevhost({
    env: { XDG_DATA_HOME: data, TARNO_STATE_DB: path.join(data, 'state.db'), TARNO_TEST_GEMINI_API_ROOT: 'http://127.0.0.1:1' },
  });
  cleanup.push(() => host.stop());
  const browser = await launchBrowser();
  cleanup.push(() => browser.close());
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.addInitScript(() => {
    for (const key of ['termsAcceptedV1', 'onboardingCompleted', 'whatsNewV1Seen', 'libraryIntroSeen']) {
      localStorage.setItem(`tarno.${key}`, '1');
    }
    document.addEventListener(
      'DOMContentLoaded',
      () => {
        window.tierCalls = [];
        const record = (name) => () => window.tierCalls.push([name, window.__TARNO_PAGE__.page.geminiTier]);
        window.__TARNO_PAGE__.provideFeatures({
          applyGeminiTier: record('applyGeminiTier'),
          showGeminiFreeTierNoticeOnce: record('showGeminiFreeTierNoticeOnce'),
        });
      },
      { once: true },
    );
  });
  await page.goto(host.url);
  await page.waitForFunction(() => window.tierCalls?.length === 2, null, { timeout: 60_000 });
  return page.evaluate(() => ({ calls: window.tierCalls, log: window.__TARNO_PAGE__.debugLogLines() }));
}

test('cases: the stored tier, or none, is applied and then offered to the notice', async () => {
  const cases = [
    { store: { gemini_tier: 'paid' }, tier: 'paid' },
    { store: { gemini_tier: 'free' }, tier: null },
    { store: null, tier: null },
  ];
  for (const { store, tier } of cases) {
    const { calls, log } = await bootWithStore(store);
    assert.deepEqual(calls, [
      ['applyGeminiTier', tier],
      ['showGeminiFreeTierNoticeOnce', tier],
    ], JSON.stringify(store));
    assert.ok(!log.some((line) => line.startsWith('[tier]')), log.join('\n'));
    for (const step of cleanup.reverse()) await step();
    cleanup = [];
  }
});

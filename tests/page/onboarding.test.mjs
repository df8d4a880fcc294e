// The first run: the terms gate, the onboarding sheet and the notices shown once,
// each decision kept in local storage and in the native flag store.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';

import { launchBrowser, startDevhost } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startDevhost();
});

after(async () => {
  await host?.stop();
});

// Each test starts with an empty browser profile against the same native flag store
// unless it asks for a fresh host.
// `withheld`: dialogs taken out as the parser adds them, before any page script runs,
// and kept in window.withheld[id] for the test to put back.
async function openFresh({ storage = {}, withheld = [] } = {}) {
  browser = await launchBrowser();
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await browser.context.addInitScript(
    ({ entries, ids }) => {
      if (sessionStorage.getItem('seeded') !== '1') {
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        sessionStorage.setItem('seeded', '1');
      }
      if (ids.length === 0) return;
      window.withheld = {};
      const watcher = new MutationObserver(() => {
        for (const id of ids) {
          const dialog = document.getElementById(id);
          if (!dialog) continue;
          window.withheld[id] = dialog;
          dialog.remove();
        }
        if (ids.every((id) => window.withheld[id])) watcher.disconnect();
      });
      watcher.observe(document, { childList: true, subtree: true });
    },
    { entries: storage, ids: withheld },
  );
  await load();
}

async function load() {
  await page.goto(host.url);
  await page.waitForFunction(() => document.documentElement.dataset.booted === 'true');
}

afterEach(async () => {
  await browser?.close();
  browser = null;
});

async function restartHost() {
  await host.stop();
  host = await startDevhost();
}

const nativeFlag = (name) =>
  page.evaluate(async (flag) => {
    const token = document.querySelector('meta[name="tarno-ipc-token"]')?.content ?? '';
    const response = await fetch('/__tarno/ipc/ui_flag_get', { method: 'POST', headers: { 'X-Tarno-Token': token }, body: JSON.stringify({ name: flag }) });
    return response.json();
  }, name);

const local = (key) => page.evaluate((name) => localStorage.getItem(name), key);
const isOpen = (id) => page.evaluate((which) => document.getElementById(which)?.open === true, id);

test('first start: the gate holds until the box is ticked, then stores both marks and opens the onboarding', async () => {
  await restartHost();
  await openFresh();
  assert.equal(await isOpen('terms-gate-dialog'), true);
  const start = await page.evaluate(() => ({
    ticked: document.getElementById('terms-gate-accept').checked,
    continueDisabled: document.getElementById('terms-gate-continue').disabled,
    termsOpen: document.getElementById('terms-gate-details').open,
    focused: document.activeElement?.id,
  }));
  assert.deepEqual(start, { ticked: false, continueDisabled: true, termsOpen: false, focused: 'terms-gate-accept' });

  for (let press = 0; press < 3; press += 1) await page.keyboard.press('Escape');
  assert.equal(await isOpen('terms-gate-dialog'), true, 'Escape leaves the gate open');

  await page.click('#terms-gate-show');
  assert.equal(await page.evaluate(() => document.getElementById('terms-gate-details').open), true);
  assert.equal(await page.locator('#terms-gate-details code[data-support-address]').first().textContent().then((t) => t.includes('@')), true);

  await page.check('#terms-gate-accept');
  assert.equal(await page.isDisabled('#terms-gate-continue'), false);
  await page.uncheck('#terms-gate-accept');
  assert.equal(await page.isDisabled('#terms-gate-continue'), true);
  await page.check('#terms-gate-accept');
  assert.equal(await local('tarno.termsAcceptedV1'), null, 'nothing is stored before Continue');
  await page.click('#terms-gate-continue');

  await page.waitForFunction(() => document.getElementById('onboarding-dialog').classList.contains('is-open'));
  assert.equal(await isOpen('terms-gate-dialog'), false);
  assert.equal(await local('tarno.termsAcceptedV1'), '1');
  assert.equal(await nativeFlag('termsAcceptedV1'), true);
  const sheet = await page.evaluate(() => ({
    screen: document.getElementById('onboarding-dialog').dataset.screen,
    backHidden: document.getElementById('onboarding-back-btn').hidden,
    next: document.getElementById('onboarding-next-btn').textContent,
    shown: [...document.querySelectorAll('.onboarding-screen')].filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.dataset.screenId),
    focused: document.activeElement?.id,
    viewCard: document.querySelector('input[name="onboarding-view"]:checked')?.value,
  }));
  assert.deepEqual(sheet, { screen: '1', backHidden: true, next: 'Next', shown: ['1'], focused: 'onboarding-skip-btn', viewCard: 'simple' });
  // A new user never sees the what's-new notice of the version they installed.
  await page.waitForFunction(() => localStorage.getItem('tarno.whatsNewV1Seen') === '1');
  assert.equal(await nativeFlag('whatsNewV1Seen'), true);
  assert.equal(await page.evaluate(() => document.querySelector('#whats-new-modal[open]')), null);
});

test('cleared local storage with the flags kept: no gate, the mark comes back, and the onboarding shows again', async () => {
  // The flag store of the previous test still says the terms were accepted.
  await openFresh();
  assert.equal(await isOpen('terms-gate-dialog'), false);
  assert.equal(await local('tarno.termsAcceptedV1'), '1');
  await page.waitForFunction(() => document.getElementById('onboarding-dialog').open);
  assert.equal(await page.evaluate(() => document.getElementById('onboarding-dialog').dataset.screen), '1');
});

test('Back and Next walk the five screens; Done on the last one finishes and applies the ticked view', async () => {
  await openFresh({ storage: { 'tarno.termsAcceptedV1': '1' } });
  await page.waitForFunction(() => document.getElementById('onboarding-dialog').classList.contains('is-open'));
  const state = () =>
    page.evaluate(() => ({
      screen: document.getElementById('onboarding-dialog').dataset.screen,
      back: !document.getElementById('onboarding-back-btn').hidden,
      next: document.getElementById('onboarding-next-btn').textContent,
      dot: document.querySelector('.onboarding-dot[data-dot="' + document.getElementById('onboarding-dialog').dataset.screen + '"]') &&
        getComputedStyle(document.querySelector('.onboarding-dot[data-dot="' + document.getElementById('onboarding-dialog').dataset.screen + '"]')).backgroundColor,
    }));
  const steps = [
    ['#onboarding-next-btn', { screen: '2', back: true, next: 'Next' }],
    ['#onboarding-back-btn', { screen: '1', back: false, next: 'Next' }],
    ['#onboarding-next-btn', { screen: '2', back: true, next: 'Next' }],
    ['#onboarding-next-btn', { screen: '3', back: true, next: 'Next' }],
    ['#onboarding-next-btn', { screen: '4', back: true, next: 'Next' }],
    ['#onboarding-next-btn', { screen: '5', back: true, next: 'Done' }],
  ];
  for (const [button, expected] of steps) {
    await page.click(button);
    const { dot, ...seen } = await state();
    assert.deepEqual(seen, expected, `after ${button}`);
    assert.equal(dot, 'rgb(132, 104, 57)', `the dot of screen ${seen.screen} takes the accent`);
  }
  await page.click('input[name="onboarding-view"][value="standard"]');
  await page.click('#onboarding-next-btn');
  await page.waitForFunction(() => !document.getElementById('onboarding-dialog').open);
  assert.equal(await local('tarno.onboardingCompleted'), '1');
  assert.equal(await local('tarno.translateViewMode'), 'standard');
  assert.equal(await page.evaluate(() => document.getElementById('onboarding-dialog').classList.contains('is-closing')), false);
});

test('Skip, the cross and Escape all finish the onboarding with the ticked view', async () => {
  const ways = [
    ['skip', (p) => p.click('#onboarding-skip-text-btn')],
    ['cross', (p) => p.click('#onboarding-skip-btn')],
    ['Escape', (p) => p.keyboard.press('Escape')],
  ];
  for (const [name, finish] of ways) {
    await openFresh({ storage: { 'tarno.termsAcceptedV1': '1' } });
    await page.waitForFunction(() => document.getElementById('onboarding-dialog').classList.contains('is-open'));
    await page.click('#onboarding-next-btn');
    await finish(page);
    await page.waitForFunction(() => !document.getElementById('onboarding-dialog').open);
    assert.equal(await local('tarno.onboardingCompleted'), '1', name);
    assert.equal(await local('tarno.translateViewMode'), 'simple', name);
    await browser.close();
    browser = null;
  }
});

test('"Show first-run guide again" reopens the sheet; finishing within 20 ms closes it at once', async () => {
  const returning = { 'tarno.termsAcceptedV1': '1', 'tarno.onboardingCompleted': '1', 'tarno.whatsNewV1Seen': '1', 'tarno.translateViewMode': 'standard' };
  await openFresh({ storage: returning });
  assert.equal(await isOpen('onboarding-dialog'), false);
  await page.click('#settings-btn');
  const section = await page.evaluate(() => {
    const button = document.getElementById('show-onboarding-again-btn');
    const part = button.closest('#settings-modal .settings-section');
    return { heading: part.querySelector('h3').textContent, hint: part.querySelector('.sub-hint').textContent, button: button.textContent };
  });
  assert.deepEqual(section, { heading: 'First-run guide', hint: 'Show the welcome guide again, with the API keys, privacy and view choice.', button: 'Show first-run guide again' });
  const seen = await page.evaluate(async () => {
    const sheet = document.getElementById('onboarding-dialog');
    document.getElementById('show-onboarding-again-btn').click();
    const settingsClosed = !document.getElementById('settings-modal').open;
    const completedRemoved = localStorage.getItem('tarno.onboardingCompleted') === null;
    // The click opens the sheet in a frame callback; this one, asked for after it, runs
    // right after it in the same frame, before the slide-in timer can run.
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const opened = { open: sheet.open, screen: sheet.dataset.screen, view: sheet.querySelector('input[name="onboarding-view"]:checked')?.value };
    sheet.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    const closedAtOnce = !sheet.open;
    // Timers run in the order they fall due: one set now for longer than the slide-in
    // delay runs after the slide-in would have, however loaded the machine.
    await new Promise((resolve) => setTimeout(resolve, 60));
    return { settingsClosed, completedRemoved, opened, closedAtOnce, slidIn: sheet.classList.contains('is-open') };
  });
  assert.deepEqual(seen, {
    settingsClosed: true,
    completedRemoved: true,
    opened: { open: true, screen: '1', view: 'standard' },
    closedAtOnce: true,
    slidIn: false,
  });
  assert.equal(await local('tarno.onboardingCompleted'), '1');
});

test("a user who finished the onboarding sees this version's what's-new notice once", async () => {
  await restartHost();
  const returning = { 'tarno.termsAcceptedV1': '1', 'tarno.onboardingCompleted': '1' };
  await openFresh({ storage: returning });
  await page.waitForFunction(() => document.getElementById('whats-new-modal').open);
  assert.equal(await page.evaluate(() => document.getElementById('whats-new-title').textContent), "What's new");
  assert.equal(await page.locator('#whats-new-modal li').count(), 6);
  assert.equal(await isOpen('onboarding-dialog'), false);
  assert.equal(await local('tarno.whatsNewV1Seen'), '1');
  assert.equal(await nativeFlag('whatsNewV1Seen'), true);
  await page.click('#whats-new-gotit');
  assert.equal(await isOpen('whats-new-modal'), false);
  await browser.close();
  // Next start, even with local storage cleared: the flag answers.
  await openFresh({ storage: returning });
  // Copying the mark back is the check's last step when the flag answers.
  await page.waitForFunction(() => localStorage.getItem('tarno.whatsNewV1Seen') === '1');
  assert.equal(await isOpen('whats-new-modal'), false);
});

test('a notice whose dialog is missing is not marked seen; it shows, and is marked, at its next chance', async () => {
  const notices = [
    { check: 'showWhatsNewOnce', dialog: 'whats-new-modal', flag: 'whatsNewV1Seen', tier: null, seen: {} },
    { check: 'showGeminiFreeTierNoticeOnce', dialog: 'gemini-free-tier-modal', flag: 'geminiFreeTierNoticeSeen', tier: 'free', seen: { 'tarno.whatsNewV1Seen': '1' } },
  ];
  for (const { check, dialog, flag, tier, seen } of notices) {
    await restartHost();
    await openFresh({ storage: { 'tarno.termsAcceptedV1': '1', 'tarno.onboardingCompleted': '1', ...seen }, withheld: [dialog] });
    const runCheck = () =>
      page.evaluate(async ([name, geminiTier]) => {
        window.__TARNO_PAGE__.page.geminiTier = geminiTier;
        await window.__TARNO_FIRST_RUN__[name]();
      }, [check, tier]);
    await runCheck();
    assert.equal(await local(`tarno.${flag}`), null, check);
    assert.equal(await nativeFlag(flag), false, check);

    await page.evaluate((id) => document.body.append(window.withheld[id]), dialog);
    await runCheck();
    assert.equal(await isOpen(dialog), true, check);
    assert.equal(await local(`tarno.${flag}`), '1', check);
    assert.equal(await nativeFlag(flag), true, check);

    await page.keyboard.press('Escape');
    assert.equal(await isOpen(dialog), false, check);
    await runCheck();
    assert.equal(await isOpen(dialog), false, `${check} shows once`);
    await browser.close();
    browser = null;
  }
});

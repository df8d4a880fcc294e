// The boot on the real page: its steps in order, the ones whose feature is missing
// skipped, and the restore path chosen from the runs that survived.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

let session;

returningUserSession((started) => {
  session = started;
});

// Features are provided by an init script that runs before the page's own boot.
async function bootWithFeatures(source) {
  await session.page.addInitScript(`document.addEventListener('DOMContentLoaded', () => { ${source} }, { once: true });`);
  await openPage(session);
}

// The boot's order, step by step: features rely on what the steps before them wired.
const bootOrder = [
  'gemini-tier', 'openrouter-and-custom-endpoint', 'language-options', 'balance-strip', 'ereader-flags',
  'tab-buttons', 'collect-tab', 'library-and-stats-controls', 'recover-dialog', 'book-details-and-sending',
  'notice-buttons', 'book-picker', 'start-and-clear', 'option-blocks', 'drop-subscription', 'critic-info',
  'polish-popovers-and-demos', 'help-dialogs', 'advanced-options-dialog', 'setup-options', 'result-screen',
  'cancel-batch-dialog', 'polish-setup', 'api-help-and-links', 'how-tarno', 'pricing-dialog', 'critic-log-buttons',
  'terms-gate-controls', 'onboarding', 'settings-button', 'settings', 'bug-report-controls',
  'update-and-news-controls', 'show-onboarding-again', 'language-summary', 'minimalism', 'glossary-disclosure',
  'start-hint', 'language-selects', 'restore-setup', 'app-version', 'key-statuses', 'preview-controls',
  'view-defaults', 'terms-gate', 'job-banners', 'active-runs', 'restore-path', 'run-strip', 'glossary-chain',
  'quit-prompt',
];

test('the steps run in order and a step without its feature is skipped', async () => {
  await openPage(session);
  const trace = await session.page.evaluate(() => window.__TARNO_PAGE__.bootTrace);
  assert.deepEqual(trace.map((entry) => entry.step), bootOrder);
  const ran = trace.filter((entry) => entry.ran).map((entry) => entry.step);
  for (const step of ['openrouter-and-custom-endpoint', 'tab-buttons', 'collect-tab', 'library-and-stats-controls', 'drop-subscription',
                      'minimalism', 'balance-strip', 'recover-dialog', 'job-banners', 'active-runs', 'restore-path',
                      'run-strip', 'glossary-chain', 'quit-prompt'])
    assert.ok(ran.includes(step), `step ${step} runs`);
  for (const step of ['option-blocks'])
    assert.ok(!ran.includes(step), `step ${step} waits for its feature`);
  assert.deepEqual(session.problems, []);
});

test('with its reads answered ahead, the boot ends in the call that starts it', async () => {
  // Before any test here provides features of its own. Each DOMContentLoaded listener of the document is noted before and after its call.
  // A boot that awaited even a settled answer would return first and end in a later
  // microtask, and the web view may lay out the half-booted page in between.
  await session.page.addInitScript(() => {
    window.bootCallsSeen = [];
    const add = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (type, listener, options) {
      if (this !== document || type !== 'DOMContentLoaded' || typeof listener !== 'function') {
        return add.call(this, type, listener, options);
      }
      const booted = () => document.documentElement.dataset.booted ?? 'no';
      return add.call(this, type, function (event) {
        const before = booted();
        const result = listener.call(this, event);
        window.bootCallsSeen.push([before, booted()]);
        return result;
      }, options);
    };
  });
  await openPage(session);
  const seen = await session.page.evaluate(() => window.bootCallsSeen);
  assert.ok(seen.some(([before, after]) => before === 'no' && after === 'true'), JSON.stringify(seen));
});

test('what many boot steps render is drawn once at the boot\'s end, and at once after it', async () => {
  // Each watched element's writes are counted until the booted marker is set; one
  // observer sees both in the order they happened.
  await session.page.addInitScript(() => {
    const watched = {
      inheritLabel: () => document.querySelector('#glossary-fast-model-select option[value=""]'),
      glossarySummary: () => document.getElementById('glossary-summary'),
    };
    const writes = Object.fromEntries(Object.keys(watched).map((name) => [name, 0]));
    window.rendersSeen = { writes, atBoot: null };
    const note = (records) => {
      for (const record of records) {
        if (record.attributeName === 'data-booted') window.rendersSeen.atBoot ??= { ...writes };
        for (const [name, find] of Object.entries(watched)) if (record.target === find()) writes[name] += 1;
      }
    };
    document.addEventListener('DOMContentLoaded', () => {
      const observer = new MutationObserver(note);
      observer.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-booted'] });
      window.noteRenders = () => note(observer.takeRecords());
    }, { once: true });
  });
  await openPage(session);
  const { atBoot, afterChange } = await session.page.evaluate(() => {
    window.noteRenders();
    const before = { ...window.rendersSeen.writes };
    // Another model chosen after the boot redraws in the same call.
    const other = [...document.querySelectorAll('#model-picker .family-panel.active input[type="radio"]')].find((radio) => !radio.checked);
    other.click();
    window.noteRenders();
    const after = window.rendersSeen.writes;
    return {
      atBoot: window.rendersSeen.atBoot,
      afterChange: Object.fromEntries(Object.keys(after).map((name) => [name, after[name] - before[name]])),
    };
  });
  // At start-up each is written as often as one redraw writes it.
  for (const name of ['inheritLabel', 'glossarySummary']) {
    assert.ok(afterChange[name] > 0, `${name} is redrawn after the boot`);
    assert.equal(atBoot[name], afterChange[name], `${name}: ${JSON.stringify({ atBoot, afterChange })}`);
  }
  assert.deepEqual(session.problems, []);
});

test('with runs of two books surviving, the Library is shown and nothing is focused', async () => {
  await bootWithFeatures(`
    window.bootCalls = [];
    window.__TARNO_PAGE__.provideFeatures({
      refreshActiveRuns: async () => {
        window.bootCalls.push('refreshActiveRuns');
        const runs = window.__TARNO_PAGE__.page.activeRuns;
        runs.set('book-a', [{ job_id: 'j1' }]);
        runs.set('book-b', [{ job_id: 'j2' }, { job_id: 'j3' }]);
      },
      restoreActiveBatchJob: async () => window.bootCalls.push('restoreActiveBatchJob'),
      restoreActiveGlossaryChain: async () => window.bootCalls.push('restoreActiveGlossaryChain'),
      loadLibrary: () => window.bootCalls.push('loadLibrary'),
    });`);
  // The Library loads once its stored view choice is read, after the boot itself.
  await session.page.waitForFunction(() => window.bootCalls.includes('loadLibrary'));
  const result = await session.page.evaluate(() => ({
    calls: window.bootCalls,
    tab: window.__TARNO_PAGE__.page.currentTab,
    focused: window.__TARNO_PAGE__.page.focusedJobId,
    log: window.__TARNO_PAGE__.debugLogLines(),
    library: !document.getElementById('view-library').hidden,
  }));
  assert.equal(result.calls[0], 'refreshActiveRuns');
  assert.deepEqual([...result.calls].sort(), ['loadLibrary', 'refreshActiveRuns', 'restoreActiveGlossaryChain']);
  assert.equal(result.tab, 'library');
  assert.equal(result.library, true);
  assert.equal(result.focused, null);
  assert.ok(result.log.includes('[boot] 2 runs survived the restart — no autofocus'), result.log.join('\n'));
});

test('an application folder that is a file is named at boot and left as it was', async () => {
  const folder = path.join(session.data, 'Tarno');
  const notice = () =>
    session.page.evaluate(() => ({
      shown: !document.getElementById('store-problem').hidden,
      heading: document.querySelector('#store-problem strong').textContent,
      body: document.querySelector('#store-problem p').textContent,
      detail: document.getElementById('store-problem-detail').textContent,
    }));
  rmSync(folder, { recursive: true, force: true });
  writeFileSync(folder, 'not a folder');
  try {
    await openPage(session);
    await session.page.waitForFunction(() => !document.getElementById('store-problem').hidden);
    assert.deepEqual(await notice(), {
      shown: true,
      heading: en['storeProblem.heading'],
      body: en['storeProblem.body'],
      detail: `${folder} is a file, not a folder, so Tarno cannot read or save your API keys and settings there. ` +
        'Tarno changes nothing in that file; move or rename it, then restart Tarno.',
    });
    assert.equal(readFileSync(folder, 'utf8'), 'not a folder', 'the boot wrote nothing over the file');
  } finally {
    rmSync(folder, { force: true });
  }
  await openPage(session);
  assert.equal((await notice()).shown, false, 'a usable folder shows no notice');
});

test('the boot runs to its end in the task that starts it', async () => {
  // Registered before the page's own listener: the next task after DOMContentLoaded
  // sees the boot finished only if no step gave way to the event loop.
  await session.page.addInitScript(() => {
    document.addEventListener(
      'DOMContentLoaded',
      () => setTimeout(() => (window.bootedByNextTask = document.documentElement.dataset.booted ?? 'no')),
      { once: true },
    );
  });
  await openPage(session);
  await session.page.waitForFunction(() => window.bootedByNextTask !== undefined);
  assert.equal(await session.page.evaluate(() => window.bootedByNextTask), 'true');
});

test('the boot asks the reads of its awaited steps in one request before the first step and asks each once', async () => {
  const asked = [];
  const lists = [];
  const note = (request) => {
    const command = /\/__tarno\/ipc\/([^/?]+)$/.exec(new URL(request.url()).pathname);
    if (!command) return;
    const name = decodeURIComponent(command[1]);
    if (name !== 'call_list') return asked.push(name);
    // A call list carries its calls in the body: [[name, arguments], ...].
    lists.push(asked.length);
    for (const [listed] of JSON.parse(request.postData())) asked.push(listed);
  };
  session.page.on('request', note);
  try {
    await openPage(session);
    const firstStep = asked.indexOf('ensure_gemini_tier');
    assert.ok(firstStep > 0, asked.join(' '));
    assert.equal(lists.filter((at) => at < firstStep).length, 1, asked.join(' '));
    for (const read of ['get_key_statuses', 'list_active_runs', 'get_active_batch_job', 'get_active_glossary_chain']) {
      assert.ok(asked.indexOf(read) >= 0 && asked.indexOf(read) < firstStep, `${read} goes ahead: ${asked.join(' ')}`);
      assert.equal(asked.filter((name) => name === read).length, 1, `${read} is asked once: ${asked.join(' ')}`);
    }
    // After the boot nothing is kept: a later call asks the core again.
    await session.page.evaluate(() => window.__TARNO_IPC__.invoke('get_active_batch_job'));
    assert.equal(asked.filter((name) => name === 'get_active_batch_job').length, 2);
  } finally {
    session.page.off('request', note);
  }
});

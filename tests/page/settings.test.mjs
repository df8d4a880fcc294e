// The settings dialog on the real page against the real core: key rows and the
// unreadable store, the key markers in the pickers, the own endpoint's checks and
// tuning, the OpenRouter list, and the API key help.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { eventually, openPage, startSession } from './harness.mjs';
import { asReturningUser } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const providers = ['anthropic', 'openai', 'mistral', 'deepseek', 'gemini', 'openrouter'];

let session;

before(async () => {
  // No session bus: the keys go to the private file, never to a keyring of the machine.
  session = await startSession({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tarno-test-bus' } });
  await asReturningUser(session);
  await openPage(session);
});

after(async () => {
  await session?.close();
});

const evaluate = (fn, arg) => session.page.evaluate(fn, arg);
const badges = () => evaluate(() => [...document.querySelectorAll('#settings-modal .provider-row')].map((row) => [row.dataset.provider, row.querySelector('.provider-status').textContent]));
const message = (selector) => evaluate((s) => ({ text: document.querySelector(s).textContent, className: document.querySelector(s).className }), selector);
// The row's message, read in the look that finds its status reached: a saved or cleared
// message fades after three seconds.
const messageOnceStatus = async (row, status) =>
  (
    await session.page.waitForFunction(
      ([r, wanted]) => {
        if (document.querySelector(`${r} .provider-status`).dataset.status !== wanted) return null;
        const line = document.querySelector(`${r} .provider-msg`);
        return { text: line.textContent, className: line.className };
      },
      [row, status],
    )
  ).jsonValue();
const closeSettings = () => evaluate(() => document.getElementById('settings-modal').close());

// Opens the dialog; with `status`, waits until its own status load has painted it.
async function openSettings(status = null) {
  await session.page.click('#settings-btn');
  await session.page.waitForFunction(
    (wanted) => {
      const shown = document.querySelector('#settings-modal .provider-status').dataset.status;
      return wanted ? shown === wanted : shown !== 'unknown';
    },
    status,
  );
}

test('six rows in order; a blank key is refused, a saved key is trimmed and set, Clear asks and removes it', async () => {
  await openSettings();
  assert.deepEqual(await badges(), providers.map((p) => [p, en['settings.keyNotSet']]));
  const row = '#settings-modal .provider-row[data-provider="mistral"]';
  await session.page.fill(`${row} .provider-input`, '   ');
  await session.page.click(`${row} [data-action="save"]`);
  assert.deepEqual(await message(`${row} .provider-msg`), { text: en['settings.enterKeyFirst'], className: 'provider-msg warning' });
  await session.page.click(`${row} [data-action="test"]`);
  assert.deepEqual(await message(`${row} .provider-msg`), { text: en['settings.enterKeyToTest'], className: 'provider-msg warning' });

  await session.page.fill(`${row} .provider-input`, '  mk-page-test  ');
  await session.page.click(`${row} [data-action="save"]`);
  const saved = await messageOnceStatus(row, 'set');
  assert.ok([en['settings.savedSidecarRestarted'], en['settings.saved'], en['settings.savedTakesEffectAfterJob']].includes(saved.text), saved.text);
  assert.equal(await session.page.inputValue(`${row} .provider-input`), '');
  const stored = JSON.parse(readFileSync(path.join(session.data, 'Tarno', 'api_keys.json'), 'utf8'));
  assert.equal(stored.mistral, 'mk-page-test');

  // Cancel changes nothing; OK clears.
  await session.control('dialogs', [{ confirmed: false }, { confirmed: true }]);
  await session.page.click(`${row} [data-action="clear"]`);
  assert.equal(await evaluate((r) => document.querySelector(`${r} .provider-status`).dataset.status, row), 'set');
  await session.page.click(`${row} [data-action="clear"]`);
  assert.equal((await messageOnceStatus(row, 'unset')).text, en['settings.cleared']);
  await closeSettings();
});

test('a key saved or cleared in Settings re-marks its picker tab at once', async () => {
  await openSettings();
  const row = '#settings-modal .provider-row[data-provider="deepseek"]';
  const locked = () => evaluate(() => document.querySelector('.family-tab[data-family="deepseek"]').classList.contains('tab-key-missing'));
  assert.equal(await locked(), true);
  await session.page.fill(`${row} .provider-input`, 'sk-page-marks');
  await session.page.click(`${row} [data-action="save"]`);
  await messageOnceStatus(row, 'set');
  assert.equal(await locked(), false);
  await session.control('dialogs', [{ confirmed: true }]);
  await session.page.click(`${row} [data-action="clear"]`);
  await messageOnceStatus(row, 'unset');
  assert.equal(await locked(), true);
  await closeSettings();
});

test('an unreadable key store: every badge reads Unreadable and the warning shows the error', async () => {
  const store = path.join(session.data, 'Tarno', 'api_keys.json');
  const before = readFileSync(store, 'utf8');
  writeFileSync(store, '{"anthropic": ');
  try {
    await openSettings('unreadable');
    assert.deepEqual(await badges(), providers.map((p) => [p, en['settings.keyStatusUnreadable']]));
    const warning = await evaluate(() => ({
      shown: !document.getElementById('key-store-error').hidden,
      detail: document.getElementById('key-store-error-detail').textContent,
      unreadable: window.__TARNO_PAGE__.page.keyStoreUnreadable,
      customKeyLine: !document.getElementById('ce-key-stored').hidden,
    }));
    assert.equal(warning.shown, true);
    assert.ok(warning.detail.length > 0);
    assert.equal(warning.detail, warning.unreadable);
    assert.equal(warning.customKeyLine, false);
    // Saving over it is refused in the row.
    const row = '#settings-modal .provider-row[data-provider="openai"]';
    await session.page.fill(`${row} .provider-input`, 'sk-would-overwrite');
    await session.page.click(`${row} [data-action="save"]`);
    await session.page.waitForFunction((r) => document.querySelector(`${r} .provider-msg`).classList.contains('error'), row);
    assert.equal(await session.page.inputValue(`${row} .provider-input`), 'sk-would-overwrite');
  } finally {
    writeFileSync(store, before);
    await closeSettings();
  }
  // Reopened over a readable store, the warning goes and the badges show the real state.
  await openSettings('unset');
  assert.equal(await evaluate(() => document.getElementById('key-store-error').hidden), true);
  assert.deepEqual(await badges(), providers.map((p) => [p, en['settings.keyNotSet']]));
  await closeSettings();
});

test('without a Google key the tabs, panels and cards carry the lock; the cards stay choosable', async () => {
  const marks = await evaluate(() => {
    const { page } = window.__TARNO_PAGE__;
    page.providerKeyStatus = { anthropic: true };
    window.__TARNO_SETUP_PARTS__.providers.refreshKeyMarkers();
    const tab = (f) => document.querySelector(`.family-tab[data-family="${f}"]`).classList.contains('tab-key-missing');
    const note = (f) => !document.querySelector(`.family-panel[data-family="${f}"] .missing-key-note`).hidden;
    const google = [...document.querySelectorAll('.model-card[data-model^="gemini/"]')];
    return {
      tabs: [tab('google'), tab('anthropic')],
      notes: [note('google'), note('anthropic')],
      noteText: document.querySelector('.family-panel[data-family="google"] .missing-key-note').textContent,
      googleCards: google.map((card) => card.classList.contains('card-key-missing')),
      googleEnabled: google.map((card) => !card.querySelector('input').disabled),
      claudeMarked: document.querySelector('.model-card[data-model="claude-opus-5"]').classList.contains('card-key-missing'),
    };
  });
  assert.deepEqual(marks.tabs, [true, false]);
  assert.deepEqual(marks.notes, [true, false]);
  assert.equal(marks.noteText, `${en['apiKey.none.google']} ${en['common.addInSettings']}`);
  assert.ok(marks.googleCards.length >= 5 && marks.googleCards.every(Boolean));
  assert.ok(marks.googleEnabled.every(Boolean));
  assert.equal(marks.claudeMarked, false);

  // The note's button opens the dialog at the Google row.
  await session.page.click('.family-tab[data-family="google"]');
  await session.page.click('.family-panel[data-family="google"] .missing-key-settings-btn');
  assert.equal(await evaluate(() => document.getElementById('settings-modal').open), true);
  await closeSettings();
});

test('on the free tier Google models with a note are disabled except the chosen one', async () => {
  const state = await evaluate(() => {
    const { page } = window.__TARNO_PAGE__;
    const radio = (id) => document.querySelector(`input[name="model-radio"][value="${id}"]`);
    page.geminiTier = 'paid';
    window.__TARNO_SETUP_PARTS__.providers.applyGeminiTier();
    radio('gemini/gemini-4-argon').click();
    page.geminiTier = 'free';
    window.__TARNO_SETUP_PARTS__.providers.applyGeminiTier();
    const read = (id) => ({ disabled: radio(id).disabled, unavailable: radio(id).closest('.model-card').classList.contains('model-card--unavailable'), title: radio(id).closest('.model-card').title });
    const free = ['gemini/gemini-4-argon', 'gemini/gemini-3.1-pro-preview', 'gemini/gemini-3.8-flash', 'gemini/gemini-3.1-flash-lite'].map(read);
    page.geminiTier = 'paid';
    window.__TARNO_SETUP_PARTS__.providers.applyGeminiTier();
    return { free, paid: read('gemini/gemini-3.8-flash') };
  });
  assert.deepEqual(state.free, [
    { disabled: false, unavailable: false, title: en['model.freeTier.notOnPlan'] },
    { disabled: true, unavailable: true, title: en['model.freeTier.notOnPlan'] },
    { disabled: true, unavailable: true, title: en['model.freeTier.dailyCapTooLow'] },
    { disabled: false, unavailable: false, title: '' },
  ]);
  assert.deepEqual(state.paid, { disabled: false, unavailable: false, title: '' });
});

test('a locked OpenRouter group sends a glossary menu to its empty option with one change event; DeepSeek is never locked', async () => {
  const result = await evaluate(() => {
    const { page } = window.__TARNO_PAGE__;
    page.providerKeyStatus = { anthropic: true, openai: true, gemini: true, mistral: true, openrouter: true };
    const { providers } = window.__TARNO_SETUP_PARTS__;
    providers.refreshKeyMarkers();
    const menu = document.getElementById('glossary-fast-model-select');
    const first = menu.querySelector('optgroup[label="OpenRouter"] option');
    menu.value = first.value;
    let changes = 0;
    document.addEventListener('change', (event) => {
      if (event.target === menu) changes += 1;
    });
    page.providerKeyStatus = { anthropic: true, openai: true, gemini: true, mistral: true };
    providers.refreshKeyMarkers();
    const group = (label) => [...menu.querySelectorAll('optgroup')].find((g) => g.label.startsWith(label));
    return {
      chosen: first.value,
      value: menu.value,
      changes,
      lockedLabel: group('OpenRouter').label,
      lockedDisabled: group('OpenRouter').disabled,
      deepseekDisabled: group('DeepSeek').disabled,
      anthropicLabel: group('Anthropic').label,
    };
  });
  assert.ok(result.chosen.startsWith('openrouter/'));
  assert.deepEqual(
    { value: result.value, changes: result.changes, lockedLabel: result.lockedLabel, lockedDisabled: result.lockedDisabled, deepseekDisabled: result.deepseekDisabled, anthropicLabel: result.anthropicLabel },
    { value: '', changes: 1, lockedLabel: 'OpenRouter 🔒', lockedDisabled: true, deepseekDisabled: false, anthropicLabel: 'Anthropic' },
  );
});

test('firstModelMissingKey and allModelsOnGeminiFreeTier', async () => {
  const answers = await evaluate(() => {
    const { page } = window.__TARNO_PAGE__;
    const { providers } = window.__TARNO_SETUP_PARTS__;
    page.providerKeyStatus = { anthropic: true };
    const missing = [
      ['claude-opus-5', 'gpt-5.5'],
      ['', 'claude-opus-5'],
      ['', 'unknown-model'],
      ['custom/llama'],
      ['deepseek/deepseek-v4-pro'],
    ].map((models) => providers.firstModelMissingKey(models));
    page.geminiTier = 'free';
    const free = [['gemini/gemini-3.1-flash-lite', ''], [], ['gemini/gemini-3.1-flash-lite', 'claude-opus-5']].map((m) => providers.allModelsOnGeminiFreeTier(m));
    page.geminiTier = 'paid';
    return { missing, free, paidFree: providers.allModelsOnGeminiFreeTier(['gemini/gemini-3.1-flash-lite']) };
  });
  assert.deepEqual(answers, { missing: ['openai', null, null, 'custom', 'deepseek'], free: [true, false, false], paidFree: false });
});

test('an address with a user name and password can be neither tested nor saved', async () => {
  await openSettings();
  await session.page.fill('#ce-url-input', 'http://me:secret@localhost:11434');
  assert.equal(await session.page.textContent('#ce-url-preview'), en['settings.custom.credentialsInUrl']);
  for (const button of ['#ce-test-btn', '#ce-save-btn']) {
    await evaluate(() => {
      document.getElementById('ce-msg').textContent = '';
    });
    await session.page.click(button);
    assert.deepEqual(await message('#ce-msg'), { text: en['settings.custom.credentialsInUrl'], className: 'provider-msg error' }, button);
  }
  const stored = await evaluate(() => window.__TARNO_IPC__.invoke('get_custom_endpoint'));
  assert.equal(stored.base_url, '');
  // A bare local host gains scheme and path, and the mode follows while nothing is saved.
  await session.page.fill('#ce-url-input', 'example.com:8080/v1/');
  assert.equal(await session.page.textContent('#ce-url-preview'), en['settings.custom.willUse'].replace('{{url}}', 'http://example.com:8080/v1'));
  assert.equal(await evaluate(() => [!document.getElementById('ce-http-warning').hidden, document.querySelector('input[name="ce-mode"]:checked').value]).then((v) => v.join()), 'true,cloud');
  await session.page.fill('#ce-url-input', 'localhost:11434');
  assert.equal(await evaluate(() => [!document.getElementById('ce-http-warning').hidden, document.querySelector('input[name="ce-mode"]:checked').value]).then((v) => v.join()), 'false,local');
  await closeSettings();
});

test('tuning: a stored parallel of 3 shows as an extra option; three changes within the wait save once, with the last value', async () => {
  const { page } = session;
  await evaluate(async () => {
    await window.__TARNO_IPC__.invoke('save_custom_endpoint', { baseUrl: 'http://127.0.0.1:9/v1', mode: 'local', parallel: '3' });
    await window.__TARNO_SETTINGS__.endpoint.loadCustomEndpoint();
    window.__TARNO_SETUP_PARTS__.picker.switchFamily('custom');
  });
  const select = await evaluate(() => {
    const menu = document.getElementById('ce-parallel-select');
    return { shown: !document.getElementById('custom-tuning-section').hidden, value: menu.value, options: [...menu.options].map((o) => o.value) };
  });
  assert.deepEqual(select, { shown: true, value: '3', options: ['', '1', '2', '4', '6', '8', '3'] });
  // Collapsed at first; opening it is remembered.
  await page.click('#custom-tuning-disclosure-btn');
  assert.equal(await evaluate(() => localStorage.getItem('tarno.customTuningOpen')), '1');

  // The save waits on a clock the test steps; every command the page sends is counted.
  await evaluate(() => {
    const { tuning } = window.__TARNO_SETTINGS__;
    window.tuningTimers = new Map();
    let next = 1;
    tuning.tuningClock.setTimeout = (fn, ms) => {
      window.tuningTimers.set(next, { fn, ms });
      return next++;
    };
    tuning.tuningClock.clearTimeout = (id) => window.tuningTimers.delete(id);
    window.saveCalls = 0;
    const original = window.fetch;
    window.fetch = (url, init) => {
      if (String(url).endsWith('/save_custom_endpoint')) window.saveCalls += 1;
      return original(url, init);
    };
  });
  for (const value of ['2', '8', '4']) await page.selectOption('#ce-parallel-select', value);
  await page.selectOption('#ce-blocks-select', '8');
  const pending = await evaluate(() => [...window.tuningTimers.values()].filter((t) => t.ms === 600).length);
  assert.equal(pending, 1);
  assert.equal(await evaluate(() => window.saveCalls), 0);
  await evaluate(() => {
    const saves = [...window.tuningTimers.entries()].filter(([, t]) => t.ms === 600);
    for (const [id, timer] of saves) {
      window.tuningTimers.delete(id);
      timer.fn();
    }
  });
  await page.waitForFunction(() => document.getElementById('custom-tuning-msg').textContent !== '');
  assert.equal(await page.textContent('#custom-tuning-msg'), en['settings.custom.saved']);
  assert.equal(await evaluate(() => window.saveCalls), 1);
  const stored = await evaluate(() => window.__TARNO_IPC__.invoke('get_custom_endpoint'));
  assert.deepEqual([stored.parallel, stored.max_blocks, stored.base_url], ['4', '8', 'http://127.0.0.1:9/v1']);
  const chips = await evaluate(() => [...document.querySelectorAll('#custom-tuning-summary .summary-chip')].map((c) => c.textContent));
  assert.deepEqual(chips, [`${en['settings.custom.parallel']}: 4`, `${en['settings.custom.blocks']}: 8`]);

  // Use automatic on the longest answer: the field is emptied and the computed value shown.
  await evaluate(() => window.__TARNO_SETTINGS__.tuning.changeCustomTuning({ maxTokens: '24000', maxBlocks: '32' }));
  await page.click('[data-auto-for="ce-maxtokens-range"]');
  const readout = await evaluate(() => ({ text: document.getElementById('ce-maxtokens-value').textContent, auto: document.getElementById('ce-maxtokens-value').classList.contains('is-auto'), field: window.__TARNO_PAGE__.page.customEndpoint.maxTokens }));
  assert.deepEqual(readout, { text: en['translate.customTuning.autoValue'].replace('{{value}}', en['translate.customTuning.tokens'].replace('{{value}}', (16000).toLocaleString())), auto: true, field: '' });

  // Removing the endpoint hides the section and forgets the models.
  await evaluate(async () => {
    await window.__TARNO_IPC__.invoke('save_custom_endpoint', { baseUrl: '', mode: 'local' });
    await window.__TARNO_SETTINGS__.endpoint.loadCustomEndpoint();
  });
  assert.equal(await evaluate(() => document.getElementById('custom-tuning-section').hidden), true);
});

test('the balance switch: off at first; it shows or hides the strip at once and is kept in the native flag', async () => {
  const invoke = (command, args) => evaluate(([c, a]) => window.__TARNO_IPC__.invoke(c, a), [command, args]);
  const strip = () => evaluate(() => ({ hidden: document.getElementById('balance-strip').hidden, text: document.getElementById('balance-strip').textContent }));
  const flag = () => invoke('ui_flag_get', { name: 'balanceStripVisible' });
  await invoke('set_manual_balance', { provider: 'anthropic', amount: 12.5 });
  try {
    await openSettings();
    const row = await evaluate(() => {
      const check = document.getElementById('balance-strip-check');
      const part = check.closest('.balance-strip-row');
      return { checked: check.checked, label: check.closest('label').textContent.trim(), hint: part.querySelector('.sub-hint').textContent };
    });
    assert.deepEqual(row, { checked: false, label: en['settings.balanceStrip.label'], hint: en['settings.balanceStrip.hint'] });
    assert.deepEqual(await strip(), { hidden: true, text: '' });

    const shown = { hidden: false, text: 'Anthropic $12.50' };
    for (const [on, expected] of [[true, shown], [false, { hidden: true, text: '' }]]) {
      await session.page.setChecked('#balance-strip-check', on);
      assert.deepEqual(await eventually(strip, expected), expected, `switched ${on ? 'on' : 'off'}`);
      assert.equal(await eventually(flag, on), on);
    }
    // The next start reads the switch back from the native flag.
    await session.page.setChecked('#balance-strip-check', true);
    await eventually(flag, true);
    // A figure from a row's Balance button joins the strip.
    const reported = { remaining: 7, used: null, currency: 'USD', is_available: true };
    await session.page.route('**/__tarno/ipc/get_account_balance', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(reported) }));
    try {
      await session.page.click('#settings-modal .provider-row[data-provider="deepseek"] [data-action="balance"]');
      const both = { hidden: false, text: 'Anthropic $12.50  ·  DeepSeek $7.00' };
      assert.deepEqual(await eventually(strip, both), both);
    } finally {
      await session.page.unroute('**/__tarno/ipc/get_account_balance');
    }
    await closeSettings();
    await openPage(session);
    assert.equal(await evaluate(() => document.getElementById('balance-strip-check').checked), true);
    assert.deepEqual(await eventually(strip, shown), shown);
  } finally {
    await invoke('set_manual_balance', { provider: 'anthropic', amount: null });
    await invoke('ui_flag_set', { name: 'balanceStripVisible', value: false });
    await openPage(session);
  }
});

test('the OpenRouter list: add, refuse with a reason, reset, and an empty stored list', async () => {
  const { page } = session;
  await openSettings();
  const add = async (id) => {
    await page.fill('#or-model-id-input', id);
    await page.click('#or-model-add-btn');
    return message('#or-models-msg');
  };
  const stored = () => evaluate(() => JSON.parse(localStorage.getItem('tarno.openrouterModels')).map((e) => e.id));
  assert.deepEqual(await add('x/y'), { text: '', className: 'provider-msg' });
  assert.equal((await stored()).at(-1), 'openrouter/x/y');
  assert.ok(await evaluate(() => [...document.getElementById('openrouter-model-select').options].some((o) => o.value === 'openrouter/x/y')));
  const refusals = [
    ['openrouter/x/y', 'openrouter.editor.error.duplicate'],
    ['bare-name', 'openrouter.editor.error.badFormat'],
    ['openrouter/bare-name', 'openrouter.editor.error.badFormat'],
    ['   ', 'openrouter.editor.error.noId'],
  ];
  for (const [id, key] of refusals) assert.deepEqual(await add(id), { text: en[key], className: 'provider-msg error' }, id);
  assert.equal((await stored()).length, 5);
  await page.click('#or-models-reset-btn');
  assert.deepEqual(await message('#or-models-msg'), { text: en['openrouter.editor.resetDone'], className: 'provider-msg success' });
  assert.deepEqual(await stored(), [
    'openrouter/deepseek/deepseek-v3.2',
    'openrouter/deepseek/deepseek-v4-flash',
    'openrouter/google/gemini-2.5-flash',
    'openrouter/meta-llama/llama-4-maverick',
  ]);
  await closeSettings();

  // What a reload makes of stored lists.
  const cases = [
    ['[]', []],
    ['not json', 4],
    ['{"id":"a/b"}', 4],
    ['[{"id":"a/b","label":"AB"},{"id":"openrouter/a/b"},{"label":"no id"}]', ['openrouter/a/b']],
  ];
  for (const [raw, expected] of cases) {
    await evaluate((value) => localStorage.setItem('tarno.openrouterModels', value), raw);
    await openPage(session);
    const list = await evaluate(() => window.__TARNO_SETTINGS__.openRouter.openRouterModels.map((e) => e.id));
    if (typeof expected === 'number') assert.equal(list.length, expected, raw);
    else assert.deepEqual(list, expected, raw);
    if (raw === '[]') {
      assert.equal(await evaluate(() => document.querySelector('#or-models-list .or-models-empty')?.textContent), en['openrouter.editor.empty']);
      assert.equal(await evaluate(() => localStorage.getItem('tarno.openrouterModels')), '[]');
    }
  }
  await evaluate(() => localStorage.removeItem('tarno.openrouterModels'));
  await openPage(session);
});

test('API key help: one item open at a time; a link opens the browser and leaves its item open', async () => {
  const { page } = session;
  await page.click('#api-help-btn');
  const openItems = () => evaluate(() => [...document.querySelectorAll('#api-help-modal .api-help-item')].filter((d) => d.open).map((d) => d.dataset.provider));
  assert.deepEqual(await openItems(), []);
  await page.click('#api-help-modal .api-help-item[data-provider="google"] summary');
  assert.deepEqual(await eventually(openItems, ['google']), ['google']);
  await page.click('#api-help-modal .api-help-item[data-provider="anthropic"] summary');
  assert.deepEqual(await eventually(openItems, ['anthropic']), ['anthropic']);
  await page.click('#api-help-modal .api-help-item[data-provider="google"] summary');
  assert.deepEqual(await eventually(openItems, ['google']), ['google']);
  await session.control('record');
  const billing = '#api-help-modal .api-help-item[data-provider="google"] ul li .api-help-ext-link';
  const url = await evaluate((s) => document.querySelector(s).dataset.url, billing);
  await page.click(billing);
  // Each look at the record takes what came since the last one.
  const opened = [];
  await eventually(async () => {
    opened.push(...(await session.control('record')).opened_urls);
    return opened.length > 0;
  }, true);
  assert.deepEqual(opened, [url]);
  assert.deepEqual(await openItems(), ['google']);
  assert.equal(await evaluate(() => document.getElementById('api-help-modal').open), true);
  const names = await evaluate(() => [...document.querySelectorAll('#api-help-modal .api-help-name')].map((n) => n.textContent));
  assert.deepEqual(names, ['Google', 'OpenRouter', 'Anthropic', 'OpenAI', 'Mistral', 'DeepSeek']);
  await page.keyboard.press('Escape');
});

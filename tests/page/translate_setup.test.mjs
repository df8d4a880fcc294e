// The Translate setup on the real page: restore from storage after a reload, presets,
// the newest assessment winning, and the generation settings a run is read with.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

// Every provider has a key, so that no menu group is locked and the stored choices stand.
const keys = Object.fromEntries(['anthropic', 'openai', 'gemini', 'mistral', 'deepseek', 'openrouter'].map((p) => [p, `test-${p}`]));
let session;
returningUserSession((started) => {
  session = started;
}, { keys });

// The seed a reload applies before the page's scripts run: storage values and the
// browser language. The first-run keys of the returning user stay.
let seedScript = false;
async function openWith(stored, language = 'en-US') {
  if (!seedScript) {
    seedScript = true;
    await session.page.addInitScript(() => {
      const seed = sessionStorage.getItem('tarno-test-seed');
      if (seed) {
        sessionStorage.removeItem('tarno-test-seed');
        const { values, lang } = JSON.parse(seed);
        const kept = /(Seen|V1|Completed)$/;
        for (const key of Object.keys(localStorage)) if (!kept.test(key)) localStorage.removeItem(key);
        for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
        sessionStorage.setItem('tarno-test-lang', lang);
      }
      const lang = sessionStorage.getItem('tarno-test-lang');
      if (lang) Object.defineProperty(navigator, 'language', { get: () => lang, configurable: true });
    });
    await openPage(session);
  }
  await session.page.evaluate((seed) => sessionStorage.setItem('tarno-test-seed', JSON.stringify(seed)), { values: stored, lang: language });
  await session.page.reload();
  await session.page.waitForFunction(() => document.documentElement.dataset.booted === 'true');
}

const form = () =>
  session.page.evaluate(() => ({
    target: document.getElementById('target-language-select').value,
    model: document.getElementById('model-select').value,
    glossary: document.getElementById('glossary-toggle').checked,
    voice: document.getElementById('deep-analysis-toggle').checked,
    voiceRowShown: !document.getElementById('deep-analysis-sub').hidden,
    fast: document.getElementById('glossary-fast-model-select').value,
    style: document.getElementById('glossary-style-model-select').value,
    policy: document.querySelector('input[name="name-policy"]:checked').value,
    collect: ['collect-names', 'collect-terms', 'collect-idioms'].map((id) => document.getElementById(id).checked),
  }));

test('a reload restores the target, the model and the glossary values from storage', async () => {
  const cases = [
    { name: 'nothing stored, English browser', stored: {}, language: 'en-US', want: { target: 'Swedish', model: 'claude-sonnet-4-6' } },
    { name: 'nothing stored, Brazilian browser', stored: {}, language: 'pt-BR', want: { target: 'Portuguese (Brazil)' } },
    { name: 'legacy Portuguese, Brazilian browser', stored: { 'tarno.targetLanguage': 'Portuguese' }, language: 'pt-BR', want: { target: 'Portuguese (Brazil)' } },
    { name: 'legacy Portuguese, German browser', stored: { 'tarno.targetLanguage': 'Portuguese' }, language: 'de-DE', want: { target: 'Portuguese (Portugal)' } },
    { name: 'a stored target wins over the guess', stored: { 'tarno.targetLanguage': 'Japanese' }, language: 'pt-BR', want: { target: 'Japanese' } },
    { name: 'a target the select lacks', stored: { 'tarno.targetLanguage': 'Klingon' }, language: 'en-US', want: { target: 'Swedish' } },
    {
      name: 'model and glossary values',
      stored: {
        'tarno.translateModel': 'gpt-5.4-mini',
        'tarno.glossaryOn': '1',
        'tarno.deepAnalysis': '1',
        'tarno.glossaryFastModel': 'deepseek/deepseek-v4-flash',
        'tarno.glossaryStyleModel': 'gpt-5.5',
        'tarno.namePolicy': 'preserve',
        'tarno.collectFields': '["names","idiomatic_phrases"]',
      },
      want: { model: 'gpt-5.4-mini', glossary: true, voice: true, voiceRowShown: true, fast: 'deepseek/deepseek-v4-flash', style: 'gpt-5.5', policy: 'preserve', collect: [true, false, true] },
    },
    {
      name: 'values the markup does not offer stay at their defaults',
      stored: { 'tarno.translateModel': 'gpt-1', 'tarno.glossaryStyleModel': 'nope', 'tarno.namePolicy': 'odd', 'tarno.collectFields': '["unknown"]' },
      want: { model: 'claude-sonnet-4-6', style: 'claude-opus-4-8', policy: '', collect: [true, true, true] },
    },
    { name: 'voice & style without the glossary key', stored: { 'tarno.deepAnalysis': '1' }, want: { glossary: false, voice: false, voiceRowShown: false } },
  ];
  for (const { name, stored, language = 'en-US', want } of cases) {
    await openWith(stored, language);
    const got = await form();
    for (const [field, value] of Object.entries(want)) assert.deepEqual(got[field], value, `${name}: ${field}`);
  }
  assert.deepEqual(session.problems, []);
});

test('a stored own-endpoint model comes back once the endpoint is set, and falls back without it', async () => {
  const stored = { 'tarno.translateModel': 'custom/llama3', 'tarno.customModels': '["llama3","qwen3"]' };
  const setEndpoint = (baseUrl) =>
    session.page.evaluate((baseUrl) => window.__TARNO_IPC__.invoke('save_custom_endpoint', { baseUrl, mode: 'local' }), baseUrl);
  try {
    for (const [baseUrl, model] of [['http://127.0.0.1:9/v1', 'custom/llama3'], ['', 'claude-sonnet-4-6']]) {
      await openWith({});
      await setEndpoint(baseUrl);
      await openWith(stored);
      // The endpoint's answer comes after the boot's restore; wait for the form to settle on it.
      await session.page.waitForFunction(
        (configured) => Boolean(window.__TARNO_PAGE__.page.customEndpoint?.baseUrl) === configured,
        baseUrl !== '',
      );
      const chosen = () => window.__TARNO_TRANSLATE__.currentTranslateModel();
      await session.page.waitForFunction((model) => window.__TARNO_TRANSLATE__.currentTranslateModel() === model, model).catch(() => {});
      assert.equal(await session.page.evaluate(chosen), model, baseUrl || 'no endpoint');
    }
  } finally {
    await setEndpoint('');
  }
});

test('presets: names are cut to 40 characters, a 21st drops the last, an existing name keeps its place', async () => {
  const old = Array.from({ length: 20 }, (_, i) => ({ name: `Setup ${i + 1}`, settings: { targetLanguage: 'French', mode: 'batch' } }));
  await openWith({ 'tarno.presets': JSON.stringify(old) });
  const name45 = 'A very long name for a setup that goes on and';
  assert.equal(name45.length, 45);
  await session.page.click('#preset-save-btn');
  await session.page.fill('#preset-name-input', name45);
  await session.page.press('#preset-name-input', 'Enter');
  const stored = await session.page.evaluate(() => JSON.parse(localStorage.getItem('tarno.presets')));
  assert.equal(stored.length, 20);
  assert.equal(stored[0].name, name45.slice(0, 40));
  assert.equal(stored.at(-1).name, 'Setup 19');
  assert.deepEqual(Object.keys(stored[0].settings), [
    'targetLanguage', 'model', 'mode', 'glossaryOn', 'deepAnalysis', 'glossaryFastModel', 'glossaryStyleModel', 'namePolicy',
    'collectFields', 'temperature', 'geminiTemperature', 'anthropicThinking', 'deepseekThinking', 'openaiReasoning',
    'chapterConcurrency', 'includeColophon',
  ]);
  const shown = await session.page.evaluate(() => ({
    value: document.getElementById('preset-select').value,
    deleteShown: !document.getElementById('preset-delete-btn').hidden,
    rowHidden: document.getElementById('preset-name-row').hidden,
  }));
  assert.deepEqual(shown, { value: name45.slice(0, 40), deleteShown: true, rowHidden: true });

  // Saving under an existing name replaces it where it stands.
  await session.page.click('#preset-save-btn');
  await session.page.fill('#preset-name-input', 'Setup 5');
  await session.page.click('#preset-name-confirm');
  const again = await session.page.evaluate(() => JSON.parse(localStorage.getItem('tarno.presets')).map((p) => p.name));
  assert.equal(again.length, 20);
  assert.equal(again.indexOf('Setup 5'), 5);
});

test('choosing a preset applies its values, with invalid ones falling back to defaults', async () => {
  const preset = {
    name: 'Japanese fast',
    settings: {
      targetLanguage: 'Japanese', model: 'deepseek/deepseek-v4-pro', mode: 'realtime', glossaryOn: true, deepAnalysis: false,
      glossaryFastModel: '', glossaryStyleModel: '', namePolicy: 'domesticate', collectFields: null, temperature: 0.7,
      geminiTemperature: 2, anthropicThinking: false, deepseekThinking: 'extreme', openaiReasoning: 'high', chapterConcurrency: 8,
      includeColophon: true,
    },
  };
  await openWith({ 'tarno.presets': JSON.stringify([preset]) });
  await session.page.selectOption('#preset-select', 'Japanese fast');
  const got = await session.page.evaluate(() => ({
    setup: window.__TARNO_TRANSLATE__.readTranslateSetup(),
    stored: Object.fromEntries(['translateTemperature', 'translateTemperature.gemini', 'deepseekThinking'].map((k) => [k, localStorage.getItem(`tarno.${k}`)])),
  }));
  assert.equal(got.setup.target, 'Japanese');
  assert.equal(got.setup.model, 'deepseek/deepseek-v4-pro');
  assert.equal(got.setup.speed, 'realtime');
  assert.equal(got.setup.glossaryMode, 'auto');
  assert.equal(got.setup.namePolicy, 'domesticate');
  assert.equal(got.setup.deepseekThinking, 'high');
  assert.equal(got.setup.openaiReasoning, 'high');
  assert.equal(got.setup.chapterConcurrency, 8);
  assert.equal(got.setup.includeColophon, true);
  assert.deepEqual(got.stored, { translateTemperature: '0.7', 'translateTemperature.gemini': null, deepseekThinking: 'high' });
});

test('picking book A then B: A answering last is dropped and the panel shows B', async () => {
  await openWith({});
  const report = (title) => ({
    ok: true,
    report: { verdict: 'yellow', n_translatable: 3, is_monolith: false, signals: [{ key: 'finding_for_the_test', severity: 'yellow', title, detail: `about ${title}`, chapters: [] }] },
  });
  let releaseA;
  const aHeld = new Promise((resolve) => (releaseA = resolve));
  await session.page.route('**/__tarno/ipc/assess_epub', async (route) => {
    const { epubPath } = JSON.parse(route.request().postData());
    if (epubPath.endsWith('A.epub')) await aHeld;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(report(epubPath)) });
  });
  try {
    // Counts assessment answers once the page has read them; the page's own handling of an
    // answer runs in the same turn, so a count of 2 means both were handled.
    await session.page.evaluate(() => {
      const text = Response.prototype.text;
      window.assessSettled = 0;
      Response.prototype.text = function () {
        const read = text.call(this);
        if (this.url.includes('assess_epub')) read.then(() => (window.assessSettled += 1));
        return read;
      };
      const t = window.__TARNO_TRANSLATE__;
      window.pickA = t.loadPickedEpub('/books/A.epub');
      return t.loadPickedEpub('/books/B.epub');
    });
    await session.page.waitForFunction(() => document.querySelector('#translatability-panel .tp-signal-title')?.textContent === '/books/B.epub');
    releaseA();
    await session.page.waitForFunction(() => window.assessSettled === 2);
    const shown = await session.page.evaluate(() => ({
      title: document.querySelector('#translatability-panel .tp-signal-title').textContent,
      label: document.querySelector('#translatability-panel .tp-label').textContent,
      assessedPath: window.__TARNO_PAGE__.page.assessedPath,
      name: document.getElementById('file-name').textContent,
    }));
    assert.deepEqual(shown, { title: '/books/B.epub', label: 'Worth a look before you start', assessedPath: '/books/B.epub', name: 'B.epub' });
  } finally {
    await session.page.unroute('**/__tarno/ipc/assess_epub');
  }
});

test('the scorecard: catalogue texts with the engine text as fallback, five chapters and the rest counted, failures', async () => {
  await openWith({});
  const panel = await session.page.evaluate(() => {
    const t = window.__TARNO_TRANSLATE__;
    const chapters = Array.from({ length: 7 }, (_, i) => ({ name: `Chapter ${i + 1}`, detail: 'big', detail_key: 'assess.chapterDetail.large', detail_params: { kb: 80, batches: 2 } }));
    t.renderTranslatabilityPanel({
      verdict: 'purple',
      is_monolith: true,
      signals: [
        { key: 'large_chapters', severity: 'yellow', title: 'engine title', detail: 'engine detail', params: { count: 7 }, chapters },
        { key: 'brand_new_finding', severity: 'red', title: 'New finding', detail: 'Said by the engine', chapters: [] },
      ],
    });
    const root = document.getElementById('translatability-panel');
    return {
      className: root.className,
      label: root.querySelector('.tp-label').textContent,
      titles: [...root.querySelectorAll('.tp-signal-title')].map((e) => e.textContent),
      items: [...root.querySelectorAll('.tp-chapters li')].map((e) => e.textContent),
      detect: root.querySelector('.tp-detect-btn')?.textContent,
    };
  });
  assert.equal(panel.className, 'translatability-panel verdict-green');
  assert.equal(panel.label, 'Looks good to translate');
  assert.equal(panel.titles[1], 'New finding');
  assert.notEqual(panel.titles[0], 'engine title');
  assert.equal(panel.items.length, 6);
  assert.equal(panel.items[5], '…and 2 more');
  assert.match(panel.items[0], /^Chapter 1 — /);
  assert.equal(panel.detect, 'Detect chapters');

  await session.page.route('**/__tarno/ipc/assess_epub', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'not a zip archive' }) }),
  );
  try {
    await session.page.evaluate(() => window.__TARNO_TRANSLATE__.assessBook({ path: '/books/broken.epub' }));
    const note = await session.page.evaluate(() => ({
      className: document.getElementById('translatability-panel').className,
      text: document.querySelector('#translatability-panel .tp-note').textContent,
    }));
    assert.deepEqual(note, { className: 'translatability-panel tp-error', text: 'Could not check this book: not a zip archive' });
  } finally {
    await session.page.unroute('**/__tarno/ipc/assess_epub');
  }
});

test('a file the engine cannot read as a book is neither priced nor startable; a failed check of a readable one blocks nothing', async () => {
  await openWith({});
  const blocker = 'This file cannot be read as an EPUB book. Pick another file.';
  let answer = { ok: false, error: 'cannot read the book: broken.epub is not a zip file', unreadable: true };
  await session.page.route('**/__tarno/ipc/assess_epub', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }),
  );
  const gate = () => session.page.evaluate(() => ({
    disabled: document.getElementById('start-btn').disabled,
    title: document.getElementById('start-btn').title,
    hint: document.getElementById('start-hint-text').textContent,
    // Every other figure that quotes the setup's price.
    prices: ['speed-total-batch', 'speed-total-realtime', 'preview-cost']
      .map((id) => document.getElementById(id)).filter((e) => e && !e.hidden && /\$/.test(e.textContent)).map((e) => e.id),
  }));
  try {
    await session.page.evaluate(() => {
      window.__TARNO_PAGE__.page.pickedBook = { path: '/books/broken.epub', name: 'broken.epub' };
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: '/books/broken.epub', name: 'broken.epub' });
    });
    await session.page.waitForFunction((text) => document.getElementById('start-btn').title === text, blocker);
    const blocked = await gate();
    assert.equal(blocked.disabled, true);
    assert.equal(blocked.hint, `⚠ ${blocker}`, 'the blocker stands where the price would');
    assert.deepEqual(blocked.prices, [], 'no other place prices it');

    answer = { ok: false, error: 'the engine did not answer' };
    await session.page.evaluate(() => window.__TARNO_TRANSLATE__.assessBook({ path: '/books/broken.epub' }));
    assert.notEqual((await gate()).title, blocker);
  } finally {
    await session.page.unroute('**/__tarno/ipc/assess_epub');
  }
});

test('generation settings: the Claude cap on the slider and what the run sends; Mistral chapters at once', async () => {
  await openWith({ 'tarno.translateModel': 'claude-sonnet-4-6', 'tarno.translateTemperature': '1.3', 'tarno.chapterConcurrency': '8' });
  const claude = await session.page.evaluate(() => ({
    shown: !document.getElementById('translate-temperature-section').hidden,
    slider: document.getElementById('translate-temperature-slider').value,
    max: document.getElementById('translate-temperature-slider').max,
    output: document.getElementById('translate-temperature-value').textContent,
    scale: ['mid', 'high'].map((s) => document.getElementById(`translate-temperature-scale-${s}`).textContent),
    sends: window.__TARNO_TRANSLATE__.readTranslateSetup().translateTemperature,
    stored: localStorage.getItem('tarno.translateTemperature'),
  }));
  assert.deepEqual(claude, { shown: true, slider: '1', max: '1', output: '1.0', scale: ['0.5 — Balanced', '1.0 — Creative'], sends: 1, stored: '1.3' });

  const mistral = await session.page.evaluate(() => {
    const t = window.__TARNO_TRANSLATE__;
    const select = document.getElementById('model-select');
    select.value = 'mistral/mistral-small-latest';
    select.dispatchEvent(new Event('change'));
    const seen = (speed) => {
      t.setTranslateSpeed(speed);
      return {
        section: !document.getElementById('chapter-concurrency-inline-section').hidden,
        box: !document.getElementById('deepseek-inline-options').hidden,
        heading: document.getElementById('inline-options-heading').textContent,
        options: [...document.getElementById('chapter-concurrency-inline-select').options].map((o) => o.value),
        shownValue: document.getElementById('chapter-concurrency-inline-select').value,
        cards: [...document.querySelectorAll('#chapter-concurrency-inline-cards input')].map((r) => `${r.value}${r.checked ? '*' : ''}`),
        sends: t.readTranslateSetup().chapterConcurrency,
        temperature: t.readTranslateSetup().translateTemperature,
      };
    };
    return { realtime: seen('realtime'), batch: seen('batch') };
  });
  assert.deepEqual(mistral.realtime, {
    section: true, box: true, heading: 'Mistral options', options: ['1', '2', '4'], shownValue: '4', cards: ['1', '2', '4*'], sends: 4, temperature: 1.3,
  });
  assert.equal(mistral.batch.box, false);
  assert.equal(mistral.batch.sends, null);
  assert.deepEqual(session.problems, []);
});

test('model rules: provider, temperature family and inertness, caps and thinking values sent', async () => {
  await openWith({ 'tarno.anthropicThinking': 'on', 'tarno.geminiThinking': 'high', 'tarno.translateTemperature.gemini': '0.9' });
  const rows = await session.page.evaluate(() => {
    const t = window.__TARNO_TRANSLATE__;
    const r = t.rules;
    return [
      'claude-sonnet-4-6', 'claude-sonnet-5', 'o3', 'gpt-5.4', 'gpt-4.1', 'gemini/gemini-3.1-pro-preview', 'gemini/gemini-3.1-flash-lite',
      'gemini/gemini-3.8-flash', 'custom/my-gemini-3', 'mistral/mistral-large-latest', 'deepseek/deepseek-v4-pro', 'openrouter/x/y', 'llama',
    ].map((model) => {
      const sent = r.generationLaunchArgs(model, 'realtime');
      return [model, t.providerOfModel(model), r.temperatureInert(model), r.chapterConcurrencyCap(model), sent.translateTemperature, sent.anthropicThinking, sent.geminiThinking];
    });
  });
  assert.deepEqual(rows, [
    ['claude-sonnet-4-6', 'anthropic', false, 0, 0.3, 'off', 'low'],
    ['claude-sonnet-5', 'anthropic', true, 0, 0.3, 'on', 'low'],
    ['o3', 'openai', true, 0, 0.3, 'off', 'low'],
    ['gpt-5.4', 'openai', true, 8, 0.3, 'off', 'low'],
    ['gpt-4.1', 'openai', false, 0, 0.3, 'off', 'low'],
    ['gemini/gemini-3.1-pro-preview', 'gemini', false, 0, 0.9, 'off', 'low'],
    ['gemini/gemini-3.1-flash-lite', 'gemini', false, 0, 0.9, 'off', 'low'],
    ['gemini/gemini-3.8-flash', 'gemini', false, 0, 0.9, 'off', 'high'],
    ['custom/my-gemini-3', 'custom', false, 1, 0.3, 'off', 'low'],
    ['mistral/mistral-large-latest', 'mistral', false, 4, 0.3, 'off', 'low'],
    ['deepseek/deepseek-v4-pro', 'deepseek', true, 8, 0.3, 'off', 'low'],
    ['openrouter/x/y', 'openrouter', false, 0, 0.3, 'off', 'low'],
    ['llama', 'unknown', false, 0, 0.3, 'off', 'low'],
  ]);
});

// The Translate tab's start gate, its figures and the road from Start in the real page:
// the launch goes through the real core to an engine that only records the command
// lines it is sent, and the save dialog is answered by the scripted shell.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import { ceilingMs, openPage, startSession } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const waitLimit = { timeout: ceilingMs };
const fill = (key, values) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

// Every provider has a stored key, so that no menu group is locked; a test that wants
// a key missing says so through the page's key status.
const storedKeys = Object.fromEntries(['anthropic', 'openai', 'gemini', 'mistral', 'deepseek', 'openrouter'].map((p) => [p, `test-${p}`]));
let session;
let scratch;
let engineLog;
// Output files may only go under the home folder.
let outputs;

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'tarno-start-'));
  engineLog = path.join(scratch, 'lines.jsonl');
  const script = path.join(scratch, 'engine.sh');
  writeFileSync(script, `#!/bin/sh\nexec cat >> '${engineLog}'\n`);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  outputs = mkdtempSync(path.join(homedir(), 'tarno-start-out-'));
  session = await startSession({ keys: storedKeys });
  await session.context.addInitScript(() => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
  });
});

after(async () => {
  await session?.close();
  rmSync(scratch, { recursive: true, force: true });
  rmSync(outputs, { recursive: true, force: true });
});

beforeEach(async () => {
  await openPage(session);
});

const allKeys = { anthropic: true, openai: true, gemini: true, mistral: true, deepseek: true, openrouter: true };
const bookPath = () => path.join(scratch, 'Moby Dick.epub');

// A picked book of known size with the given keys, model, languages and speed.
async function pickBook({ keys = allKeys, model = 'claude-sonnet-4-6', source = 'English', target = 'French', speed = 'realtime', glossary = false } = {}) {
  await session.page.evaluate(
    ({ keys, model, source, target, speed, glossary, book }) => {
      const page = window.__TARNO_PAGE__.page;
      page.providerKeyStatus = keys;
      page.pickedBook = { path: book, name: 'Moby Dick.epub' };
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: book, name: 'Moby Dick.epub' });
      page.pickedBookStats = { chapter_count: 12, total_chapter_chars: 400000 };
      window.__TARNO_TRANSLATE__.selectTranslateModel(model);
      window.__TARNO_TRANSLATE__.setTranslateSpeed(speed);
      const glossaryToggle = document.getElementById('glossary-toggle');
      if (glossaryToggle.checked !== glossary) glossaryToggle.click();
      // Start goes straight to the run: no glossary review first.
      const review = document.getElementById('review-before-translate-toggle');
      if (review.checked) review.click();
      const section = document.getElementById('glossary-section');
      if (section.classList.contains('is-collapsed')) document.getElementById('glossary-disclosure-btn').click();
      for (const [id, value] of [['source-language-select', source], ['target-language-select', target]]) {
        const select = document.getElementById(id);
        select.value = value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
    },
    { keys, model, source, target, speed, glossary, book: bookPath() },
  );
}

// Waits for the view state `kind`; a timeout names the state reached and the debug log.
async function waitForKind(kind) {
  try {
    await session.page.waitForFunction((kind) => window.__TARNO_PAGE__.page.translateViewState.kind === kind, kind, waitLimit);
  } catch (error) {
    const seen = await session.page.evaluate(() => [window.__TARNO_PAGE__.page.translateViewState, window.__TARNO_PAGE__.debugLogLines().slice(-8)]);
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  }
}

const gateView = () =>
  session.page.evaluate(() => {
    const button = (id) => ({ disabled: document.getElementById(id).disabled, title: document.getElementById(id).title });
    const hint = document.getElementById('start-hint');
    return {
      start: button('start-btn'),
      preview: button('preview-btn'),
      build: button('build-glossary-btn'),
      hint: document.getElementById('start-hint-text').textContent,
      warn: hint.classList.contains('start-hint-warn'),
      conflict: document.getElementById('lang-conflict-note').hidden ? null : document.getElementById('lang-conflict-note').textContent,
    };
  });

test('the start gate: each blocker disables Start with its own text, and the same language disables the three buttons', async () => {
  const cases = [
    { name: 'no key for the model', setup: { keys: {}, model: 'claude-sonnet-4-6' }, blocker: en['start.blocker.addApiKey'] },
    { name: 'the same language', setup: { source: 'French', target: 'French', glossary: true }, blocker: en['start.blocker.sameLanguage'] },
    {
      name: 'a chosen glossary model without its key',
      setup: { keys: { openai: true }, model: 'gpt-5.4', glossary: true, extraction: 'claude-haiku-4-5-20251001' },
      blocker: fill('start.blocker.missingSecondaryKey', { provider: 'Anthropic' }),
    },
    { name: 'nothing missing', setup: { glossary: true }, blocker: '' },
  ];
  for (const { name, setup, blocker } of cases) {
    await openPage(session);
    await pickBook(setup);
    if (setup.extraction) {
      await session.page.selectOption('#glossary-fast-model-select', setup.extraction);
    }
    const view = await gateView();
    assert.equal(view.start.disabled, blocker !== '', name);
    assert.equal(view.start.title, blocker, name);
    if (blocker) {
      assert.equal(view.hint, `⚠ ${blocker}`, name);
      assert.equal(view.warn, true, name);
      assert.deepEqual([view.preview, view.build], [{ disabled: true, title: blocker }, { disabled: true, title: blocker }], name);
    } else {
      assert.match(view.hint, /^\$\d+\.\d\d$/, name);
      assert.deepEqual([view.preview.disabled, view.build.disabled, view.warn], [false, false, false], name);
    }
    const sameLanguage = setup.source === setup.target && setup.source !== undefined;
    assert.equal(view.conflict, sameLanguage ? `⚠ ${fill('languages.sameWarning', { language: 'French' })}` : null, name);
  }
});

// The numbers of the sections a reader sees, with their titles.
const shownSectionHeadings = () =>
  session.page.evaluate(() =>
    [...document.querySelectorAll('#translate-layout h2.section-label')]
      .filter((heading) => heading.checkVisibility())
      .map((heading) => [Number(heading.querySelector('.step-num').textContent), heading.lastElementChild.textContent]),
  );

test('the setup numbers the sections it shows in order, the temperature last when it shows', async () => {
  const temperature = en['temperature.label'];
  for (const [model, withTemperature] of [['gpt-5.4', false], ['mistral/mistral-medium-latest', true]]) {
    await openPage(session);
    await pickBook({ model });
    const headings = await shownSectionHeadings();
    assert.ok(headings.length >= 5, `${model}: ${JSON.stringify(headings)}`);
    assert.deepEqual(headings.map(([n]) => n), headings.map((_, i) => i + 1), `${model}: ${JSON.stringify(headings)}`);
    assert.equal(headings.some(([, name]) => name === temperature), withTemperature, model);
  }
});

test('the glossary summary line stands in for the options only while they are folded away', async () => {
  await pickBook();
  const summaryShown = () => session.page.evaluate(() => document.getElementById('glossary-summary').checkVisibility());
  assert.equal(await summaryShown(), false, 'beside the open options');
  // Folded as the section's own disclosure folds it.
  await session.page.evaluate(() => document.getElementById('glossary-section').classList.add('is-collapsed'));
  assert.equal(await summaryShown(), true, 'folded away');
});

test('DeepSeek with thinking shows one range in the hint, the receipt and the speed card', async () => {
  const { page } = session;
  await page.evaluate(() => {
    const at = Date.parse('2026-12-16T03:00:00Z');
    window.__TARNO_SETUP_PARTS__.prices.setPriceClock(() => at);
    window.__TARNO_TRANSLATE__.rules.setGenerationSetting('deepseekThinkingLevel', 'high');
  });
  await pickBook({ model: 'deepseek/deepseek-v4-pro' });
  await page.click('#start-hint-text');
  const shown = await page.evaluate(() => {
    const { estimate } = window.__TARNO_START__;
    const lines = [...document.querySelectorAll('#cr-lines .cr-line')];
    const two = (n) => n.toFixed(2);
    const point = estimate.estimateSetupCost();
    const realtime = estimate.estimateSetupCost({ asSpeed: 'realtime' });
    return {
      expected: { hint: `$${two(point.range.low)}–$${two(point.range.high)}`, card: `${two(realtime.range.low)}–$${two(realtime.range.high)}` },
      widens: point.range.low < point.range.high,
      hint: document.getElementById('start-hint-text').textContent,
      receiptOpen: !document.getElementById('start-hint-receipt').hidden,
      receiptTotal: lines.at(-1).querySelector('.cr-value').textContent,
      batchLine: lines.some((line) => line.querySelector('.cr-name').textContent === 'Batch'),
      realtimeCard: document.getElementById('speed-total-realtime').textContent,
      batchCardShown: !document.getElementById('speed-total-batch').hidden,
      launch: estimate.launchCostEstimate(),
      high: point.range.high,
    };
  });
  assert.equal(shown.widens, true);
  assert.equal(shown.hint, shown.expected.hint);
  assert.equal(shown.receiptOpen, true);
  assert.equal(shown.receiptTotal, `≈ ${shown.expected.hint}`);
  assert.equal(shown.realtimeCard, fill('speed.card.thisBook', { amount: shown.expected.card }));
  // DeepSeek has no batch: the speed is real time, with no Batch line and no batch total.
  assert.deepEqual([shown.batchLine, shown.batchCardShown], [false, false]);
  // The launch keeps the high end.
  assert.equal(shown.launch, shown.high);
});

test('the change marker: sign, size and falling style for moves of half a cent or more only', async () => {
  const { page } = session;
  await pickBook();
  const cases = [
    { from: 3.1, to: 2.95, text: '\u2212$0.15', down: true },
    { from: 2.95, to: 3.35, text: '+$0.40', down: false },
    { from: 3.1, to: 3.104, text: null, down: false },
  ];
  for (const { from, to, text, down } of cases) {
    const marker = await page.evaluate(
      ({ from, to }) => {
        const { gate } = window.__TARNO_START__;
        gate.renderStartHint(null);
        gate.renderStartHint(`$${from.toFixed(2)}`, { figure: true, total: from });
        gate.renderStartHint(`$${to.toFixed(2)}`, { figure: true, total: to });
        const element = document.getElementById('start-hint-delta');
        return { shown: !element.hidden, text: element.textContent, down: element.classList.contains('cost-delta--down') };
      },
      { from, to },
    );
    assert.deepEqual(marker, text ? { shown: true, text, down } : { shown: false, text: '', down: marker.down }, `${from} → ${to}`);
  }
  // The marker goes away by itself after a while.
  await page.evaluate(() => {
    const { gate } = window.__TARNO_START__;
    gate.renderStartHint('$3.10', { figure: true, total: 3.1 });
    gate.renderStartHint('$2.95', { figure: true, total: 2.95 });
  });
  await page.waitForFunction(() => document.getElementById('start-hint-delta').hidden, null, waitLimit);
});

// Records the arguments of every command of `name` the page sends.
async function recordCommand(name) {
  const seen = [];
  await session.page.route('**/__tarno/ipc/**', async (route) => {
    const url = decodeURIComponent(route.request().url());
    if (url.endsWith(`/${name}`)) seen.push(JSON.parse(route.request().postData() ?? '{}'));
    await route.continue();
  });
  return seen;
}

test('Start opens the save dialog with the book and language as the name; the file stem rules', async () => {
  const { page } = session;
  const saves = await recordCommand('plugin:dialog|save');
  await pickBook();
  await session.control('dialogs', [{ paths: [] }]);
  await page.click('#start-btn');
  for (const started = Date.now(); saves.length === 0 && Date.now() - started < ceilingMs; ) await new Promise((r) => setTimeout(r, 20));
  assert.equal(saves.length, 1);
  assert.equal(saves[0].defaultPath, path.join(scratch, 'Moby Dick (French).epub'));
  assert.deepEqual(saves[0].filters, [{ name: 'EPUB', extensions: ['epub'] }]);
  // Cancelled: nothing starts.
  assert.equal(await page.evaluate(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'file-picked');
  await page.unroute('**/__tarno/ipc/**');

  const stems = await page.evaluate(() => {
    const { sanitizeFileStem, defaultOutputName } = window.__TARNO_START__.launch;
    const cases = [
      'Moby Dick',
      'Moby: Dick / "The Whale"? 🐳 Part*',
      'a'.repeat(200),
      '..:?*..',
      '  ..Hidden..  ',
      'Tab\tand\nnewline',
      `${'x'.repeat(149)} yz`,
      '<A|B\\C>',
    ];
    return { stems: cases.map(sanitizeFileStem), name: defaultOutputName('Moby Dick.EPUB'), dots: defaultOutputName('..:?.epub') };
  });
  assert.deepEqual(stems.stems, [
    'Moby Dick',
    'Moby Dick The Whale Part',
    'a'.repeat(150),
    'output',
    'Hidden',
    'Tabandnewline',
    `${'x'.repeat(149)} `,
    'ABC',
  ]);
  assert.equal(stems.name, 'Moby Dick (French).epub');
  assert.equal(stems.dots, 'output (French).epub');
});

async function engineLine(cmd, jobId) {
  for (const started = Date.now(); Date.now() - started < ceilingMs; await new Promise((r) => setTimeout(r, 50))) {
    let text = '';
    try {
      text = readFileSync(engineLog, 'utf8');
    } catch {
      text = '';
    }
    const line = text.split('\n').filter(Boolean).map((entry) => JSON.parse(entry)).find((entry) => entry.cmd === cmd && entry.job_id === jobId);
    if (line) return line;
  }
  return null;
}

test('a realtime Start sends the whole setup to start_translation and shows the progress screen', async () => {
  const { page } = session;
  const output = path.join(outputs, 'chosen.epub');
  await pickBook({ model: 'claude-sonnet-4-6', glossary: true });
  await page.selectOption('#glossary-fast-model-select', 'gpt-5.4-mini');
  await session.control('dialogs', [{ paths: [output] }]);
  const estimate = await page.evaluate(() => window.__TARNO_START__.estimate.launchCostEstimate());
  await page.click('#start-btn');
  await waitForKind('translating');
  const jobId = await page.evaluate(() => window.__TARNO_PAGE__.page.focusedJobId);
  const line = await engineLine('start', jobId);
  assert.ok(line, 'the engine received the start line');
  const expected = {
    epub_path: bookPath(),
    target: 'French',
    model: 'claude-sonnet-4-6',
    glossary_mode: 'auto',
    polish_mode: 'off',
    polish_intensity: 'standard',
    polish_custom_instructions: '',
    translate_custom_instructions: '',
    output_path: output,
    glossary_fast_model: 'gpt-5.4-mini',
    glossary_style_model: await page.evaluate(() => document.getElementById('glossary-style-model-select').value || 'claude-sonnet-4-6'),
    deep_analysis: false,
    deep_terms: true,
    anthropic_thinking: 'off',
    gemini_thinking: 'low',
    chapter_concurrency: (await page.evaluate(() => window.__TARNO_TRANSLATE__.rules.chapterConcurrencyToSend('claude-sonnet-4-6', 'realtime'))) ?? undefined,
  };
  for (const [field, value] of Object.entries(expected)) assert.deepEqual(line[field], value, field);
  assert.ok(estimate > 0);
  assert.equal(line.cost_estimate_usd, estimate);
  assert.equal(typeof line.translate_temperature, 'number');
  for (const absent of ['epub_id', 'series_seed_epub_id', 'bilingual_mode', 'review_model', 'chapter_overrides']) {
    assert.equal(line[absent], undefined, absent);
  }
  const screen = await page.evaluate(() => ({
    progress: !document.getElementById('s-progress').hidden,
    book: document.getElementById('progress-filename').textContent,
    log: window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[output]') || l.startsWith('[start]')),
  }));
  assert.equal(screen.progress, true);
  // By its title, as the Library and the run strip name it.
  assert.equal(screen.book, 'Moby Dick');
  assert.deepEqual(screen.log, [`[output] ${output}`, `[start] job_id=${jobId} model=claude-sonnet-4-6 glossary=auto deep=false polish=off`]);
});

test('Start another book leaves nothing of the started book: price, receipt, detected language, assessment, advisor', async () => {
  const { page } = session;
  // The pick asks the core to check the book, which is no file here: its answer clears
  // the prices when it lands, so the state below is set only after it has.
  const failedChecks = (over = -1) => window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[assess] failed')).length > over;
  const before = await page.evaluate(() => window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[assess] failed')).length);
  await pickBook({ source: 'German' });
  await page.waitForFunction(failedChecks, before, waitLimit);
  await page.evaluate(() => {
    const p = window.__TARNO_PAGE__.page;
    const t = window.__TARNO_TRANSLATE__;
    p.detectedSourceLanguage = 'German';
    p.assessmentReport = { verdict: 'green', signals: [], required_output_tokens: 900000 };
    t.renderTranslatabilityPanel(p.assessmentReport);
    // The change events redraw the language sentence and the whole setup.
    document.getElementById('source-language-select').dispatchEvent(new Event('change', { bubbles: true }));
    t.selectTranslateModel('claude-sonnet-4-6');
    document.getElementById('start-hint-text').click();
  });
  const picked = await bookTraces();
  assert.ok(picked.prices.length > 0 && picked.advisor && picked.hint && picked.receipt && picked.panel, JSON.stringify(picked));
  assert.match(picked.source, /\(detected\)/);

  await session.control('dialogs', [{ paths: [path.join(outputs, 'another.epub')] }]);
  await page.click('#start-btn');
  await waitForKind('translating');
  await page.locator('#start-another-btn').waitFor({ state: 'visible', ...waitLimit });
  await page.click('#start-another-btn');
  await page.locator('#s-idle').waitFor({ state: 'visible', ...waitLimit });
  assert.deepEqual(await bookTraces(), {
    prices: [],
    advisor: false,
    hint: false,
    receipt: false,
    panel: false,
    source: 'German',
    state: { pickedBook: null, stats: null, report: null, detected: null },
  });
});

// What a picked book leaves on the setup.
const bookTraces = () =>
  session.page.evaluate(() => {
    const p = window.__TARNO_PAGE__.page;
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      prices: [...document.querySelectorAll('.model-card-price--est')].map((mark) => mark.textContent),
      advisor: document.querySelector('#translatability-panel .tp-advisor') != null,
      hint: shown('start-hint'),
      receipt: shown('start-hint-receipt'),
      panel: shown('translatability-panel'),
      source: document.getElementById('lang-summary-source').textContent,
      state: { pickedBook: p.pickedBook, stats: p.pickedBookStats, report: p.assessmentReport, detected: p.detectedSourceLanguage },
    };
  });

test('in Batch, Start submits a batch job and Cancel asks first in the cancel-batch dialog', async () => {
  const { page } = session;
  const output = path.join(outputs, 'batch.epub');
  await pickBook({ model: 'claude-sonnet-4-6', speed: 'batch' });
  await session.control('dialogs', [{ paths: [output] }]);
  await page.click('#start-btn');
  await waitForKind('translating');
  const jobId = await page.evaluate(() => window.__TARNO_PAGE__.page.focusedJobId);
  const line = await engineLine('start_batch', jobId);
  assert.ok(line, 'the engine received the batch line');
  assert.deepEqual([line.output_path, line.model, line.polish_mode, line.chapter_concurrency], [output, 'claude-sonnet-4-6', undefined, undefined]);
  assert.equal(await page.evaluate(() => window.__TARNO_PAGE__.page.translateViewState.phase), 'batch_submitted');

  await page.click('#cancel-btn');
  await page.locator('#cancel-batch-dialog').waitFor({ state: 'visible', ...waitLimit });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cancel-batch-keep');
  await page.click('#cancel-batch-keep');
  await page.locator('#cancel-batch-dialog').waitFor({ state: 'hidden', ...waitLimit });
  assert.equal(await page.evaluate(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'translating');
});

test('clearing a book with chapter choices asks first; declining keeps it, without choices it clears at once', async () => {
  const { page } = session;
  const question = `message: ${fill('book.clearConfirm', { count: 3 })}`;
  for (const [choices, confirmed, kind, asked] of [[3, false, 'file-picked', [question]], [3, true, 'idle', [question]], [0, false, 'idle', []]]) {
    await openPage(session);
    await pickBook();
    await page.evaluate((count) => {
      window.__TARNO_PAGE__.page.chapterOverrideMap = new Map(Array.from({ length: count }, (_, i) => [`ch${i}`, false]));
    }, choices);
    await session.control('record');
    if (choices > 0) await session.control('dialogs', [{ confirmed }]);
    await page.click('#clear-btn');
    let record = { dialogs: [] };
    for (const started = Date.now(); record.dialogs.length < asked.length && Date.now() - started < ceilingMs; ) {
      const next = await session.control('record');
      record = { dialogs: [...record.dialogs, ...next.dialogs] };
    }
    assert.deepEqual(record.dialogs, asked, `${choices} choices`);
    await waitForKind(kind);
  }
});

test('the forecast from past runs, the balance sentence, a free run and the selection summary', async () => {
  const { page } = session;
  await pickBook({ speed: 'batch' });
  const forecast = (rows) =>
    page.evaluate((rows) => {
      const { gate } = window.__TARNO_START__;
      gate.setPastRunDurations({ time_by_mode: rows, polish_time_by_mode: [] });
      gate.updateStartGate();
      return document.getElementById('start-hint-forecast').textContent;
    }, rows);
  const base = `${en['start.hint.spread']} · ${en['start.hint.batchBound']}`;
  const pastCases = [
    [[{ mode: 'batch', books: 2, total_seconds: 14400 }], base],
    [[{ mode: 'realtime', books: 5, total_seconds: 3000 }], base],
    [[{ mode: 'batch', books: 1, total_seconds: 7200 }, { mode: 'batch', books: 2, total_seconds: 14400 }], `${base} · ${fill('start.hint.pastBatch', { count: 3, time: '2h 0m' })}`],
  ];
  for (const [rows, expected] of pastCases) assert.equal(await forecast(rows), expected, JSON.stringify(rows));

  // The balance of the provider: what is left after the run, or a warning when it is short.
  const balance = (remaining) =>
    page.evaluate((remaining) => {
      window.__TARNO_PAGE__.provideFeatures({ currentBalance: () => ({ provider: 'anthropic', remaining }) });
      const { gate, estimate } = window.__TARNO_START__;
      gate.updateStartGate();
      const safety = document.getElementById('start-hint-safety');
      return { ceiling: estimate.launchCostEstimate(), safety: safety.textContent, warn: safety.classList.contains('is-warn'),
               foot: document.getElementById('cr-foot').textContent };
    }, remaining);
  const plenty = await balance(100);
  assert.deepEqual(plenty, { ...plenty, safety: en['start.hint.safetyBatch'], warn: false,
    foot: en['receipt.foot'] + fill('start.hint.balanceAfter', { after: (100 - plenty.ceiling).toFixed(2) }) });
  const short = await balance(0.01);
  assert.deepEqual(short, { ...short, safety: fill('start.hint.balanceShort', { balance: '0.01' }).trim(), warn: true, foot: en['receipt.foot'] });

  const summary = await page.evaluate(() =>
    [...document.querySelectorAll('#translate-summary-list .summary-row')].map((row) => [row.children[0].textContent, row.children[1].textContent]));
  assert.deepEqual(summary.map(([label]) => label), ['summary.book', 'summary.translate', 'summary.model', 'summary.glossary', 'summary.voiceStyle', 'summary.names', 'summary.temperature', 'summary.speed'].map((key) => en[key]));
  assert.deepEqual(summary.slice(0, 3).map(([, value]) => value), ['Moby Dick.epub', 'English → French', 'Claude Sonnet 4.6']);

  // Google's free plan with only Google models: no figure, no totals, and no estimate sent.
  const free = await page.evaluate(() => {
    window.__TARNO_PAGE__.page.geminiTier = 'free';
    window.__TARNO_TRANSLATE__.selectTranslateModel('gemini/gemini-3.1-flash-lite');
    const { gate, launch } = window.__TARNO_START__;
    gate.updateStartGate();
    window.__TARNO_PAGE__.page.startEstimate = 1.23;
    const request = launch.startRequest({ path: '/books/a.epub', name: 'a.epub' }, null, '/books/out.epub', { realtime: true });
    const hidden = (id) => document.getElementById(id).hidden;
    return { hint: document.getElementById('start-hint-text').textContent, figure: !document.getElementById('start-hint-text').classList.contains('is-static'),
             totals: [hidden('speed-total-batch'), hidden('speed-total-realtime'), hidden('preview-cost')], sent: request.costEstimateUsd };
  });
  assert.deepEqual(free, { hint: en['start.hint.costFree'], figure: false, totals: [true, true, true], sent: null });
});

test('no page errors', () => {
  assert.deepEqual(session.problems, []);
});

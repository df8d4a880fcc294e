// The simple view of the Translate tab in the real page: which view a user starts in,
// the steps that may open, the company, key and model questions, the speed and the
// last look, and that a simple run carries none of the standard view's extras. The
// launch goes through the real core to an engine that only records its command lines.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { eventually, openPage, startSession } from './harness.mjs';
import { recordingEngine } from './recording_engine.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));
let session;
let engine;

before(async () => {
  engine = recordingEngine('simple');
  // Keys for all but Mistral, whose key the flow asks for itself.
  session = await startSession({ keys: { anthropic: 'test-a', openai: 'test-o', gemini: 'test-g', deepseek: 'test-d' } });
});

after(async () => {
  await session?.close();
  engine?.remove();
});

const run = (fn, arg) => session.page.evaluate(fn, arg);

// A fresh page whose local storage holds `marks` (tarno.* keys) and nothing else.
async function startWith(marks) {
  await openPage(session);
  await run((m) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(m)) localStorage.setItem(`tarno.${key}`, value);
  }, marks);
  await openPage(session);
}

const returning = { termsAcceptedV1: '1', onboardingCompleted: '1', whatsNewV1Seen: '1', libraryIntroSeen: '1', geminiFreeTierNoticeSeen: '1' };

const view = () =>
  run(() => ({
    simple: !document.getElementById('simple-flow').hidden,
    standard: !document.getElementById('translate-layout').hidden,
    open: document.querySelector('[data-simple-step].is-open')?.dataset.simpleStep ?? null,
    locked: [...document.querySelectorAll('[data-simple-step].is-locked')].map((s) => s.dataset.simpleStep),
    progress: document.getElementById('simple-progress-text').textContent,
    switchText: document.getElementById('translate-mode-btn').textContent,
  }));

const bookPath = () => path.join(engine.scratch, 'Moby Dick.epub');

// A picked book, as the book step would leave it, with the assessment's verdict.
const pick = (verdict = 'green') =>
  run(
    ({ book, verdict }) => {
      const page = window.__TARNO_PAGE__.page;
      page.pickedBook = { path: book, name: 'Moby Dick.epub' };
      page.pickedBookStats = { chapter_count: 12, total_chapter_chars: 400000 };
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: book, name: 'Moby Dick.epub' });
      page.assessmentReport = { verdict, signals: verdict === 'green' ? [] : [{ key: 'x', title: 'Two chapters are only pictures', severity: 'warn' }] };
      window.__TARNO_SIMPLE__.renderSimpleFlow();
    },
    { book: bookPath(), verdict },
  );

const setLanguage = (id, value) => session.page.selectOption(id, value);

test('a new user starts in the simple view, a user who finished the onboarding in the standard one, a stored choice wins', async () => {
  const cases = [
    { marks: { termsAcceptedV1: '1' }, simple: true },
    { marks: { termsAcceptedV1: '1', translateViewMode: 'standard' }, simple: false },
    { marks: { ...returning, translateViewMode: 'simple' }, simple: true },
    { marks: returning, simple: false },
  ];
  for (const c of cases) {
    await startWith(c.marks);
    const seen = await view();
    assert.deepEqual([seen.simple, seen.standard], [c.simple, !c.simple], JSON.stringify(c.marks));
    assert.equal(seen.switchText, en[c.simple ? 'simple.switch.standard' : 'simple.switch.simple']);
  }
  // The header switch goes back and forth and remembers the choice.
  await session.page.click('#translate-mode-btn');
  assert.deepEqual(await run(() => [localStorage.getItem('tarno.translateViewMode'), document.body.classList.contains('simple-view')]), ['simple', true]);
  await session.page.click('#translate-mode-btn');
  assert.deepEqual(await run(() => [localStorage.getItem('tarno.translateViewMode'), document.getElementById('translate-layout').hidden]), ['standard', false]);
});

test('without a book only the book step opens; a picked book opens the languages, and the same language holds them there', async () => {
  await startWith({ ...returning, translateViewMode: 'simple' });
  let seen = await view();
  assert.equal(seen.open, 'book');
  assert.deepEqual(seen.locked, ['lang', 'model', 'speed', 'start']);
  assert.equal(seen.progress, fill('simple.progress', { step: 1, total: 5 }));
  await session.page.click('[data-simple-open="speed"]', { force: true });
  assert.equal((await view()).open, 'book');

  await pick('yellow');
  seen = await view();
  assert.equal(seen.open, 'lang', 'the language step opens by itself');
  assert.equal(await run(() => document.getElementById('simple-book-warning').textContent), `⚠ ${en['assess.verdict.yellow']} — Two chapters are only pictures`);
  await setLanguage('#simple-source-select', 'English');
  await setLanguage('#simple-target-select', 'English');
  assert.equal(await run(() => document.getElementById('target-language-select').value), 'English', 'the answer is the standard control\'s');
  assert.equal(await run(() => document.getElementById('simple-lang-warning').textContent), `⚠ ${fill('languages.sameWarning', { language: 'English' })}`);
  await session.page.click('[data-simple-next="model"]');
  assert.equal((await view()).open, 'lang', 'the model step cannot open');
  await setLanguage('#simple-target-select', 'French');
  await session.page.click('[data-simple-next="model"]');
  seen = await view();
  assert.equal(seen.open, 'model');
  assert.equal(seen.progress, fill('simple.progress', { step: 3, total: 5 }));
  assert.equal(await run(() => document.getElementById('simple-lang-answer').textContent), fill('languages.summary', { source: 'English', target: 'French' }));
});

test('a company without a key asks for it; once saved, its models show; DeepSeek queues nothing and blocks Batch', async () => {
  await startWith({ ...returning, translateViewMode: 'simple' });
  await pick();
  await setLanguage('#simple-target-select', 'German');
  await session.page.click('[data-simple-next="model"]');
  const company = (family) => `#simple-provider-list .simple-provider[data-family="${family}"] .simple-provider-btn`;

  await session.page.click(company('mistral'));
  const panel = () =>
    run(() => ({
      needsKey: document.querySelector('.simple-provider[data-family="mistral"]').classList.contains('needs-key'),
      panel: document.querySelector('.simple-provider[data-family="mistral"] .simple-key-panel') !== null,
      modelPhase: !document.getElementById('simple-model-phase').hidden,
      model: document.getElementById('model-select').value,
    }));
  assert.deepEqual(await panel(), { needsKey: true, panel: true, modelPhase: false, model: 'mistral/mistral-medium-latest' });
  await session.page.fill('.simple-key-input', 'test-mistral');
  await session.page.keyboard.press('Enter');
  await eventually(() => run(() => !document.getElementById('simple-model-phase').hidden), true);
  const models = await run(() => ({
    lede: document.getElementById('simple-model-lede').textContent,
    cards: [...document.querySelectorAll('#simple-model-list .simple-model-card')].map((c) => [c.dataset.model, c.querySelector('.simple-pill')?.textContent ?? null]),
  }));
  assert.equal(models.lede, fill('simple.model.whichLede', { provider: 'Mistral' }));
  assert.ok(models.cards.every(([id]) => id.startsWith('mistral/')), JSON.stringify(models.cards));
  assert.deepEqual(models.cards.find(([id]) => id === 'mistral/mistral-medium-latest'), ['mistral/mistral-medium-latest', en['simple.model.recommended']]);
  await session.page.click('#simple-model-list .simple-model-card[data-model="mistral/mistral-small-latest"]');
  assert.deepEqual(await run(() => [document.querySelector('[data-simple-step].is-open').dataset.simpleStep, document.getElementById('model-select').value]), ['speed', 'mistral/mistral-small-latest']);

  // DeepSeek: its recommended model, Realtime, and the Batch card blocked with the standard card's reason.
  await session.page.click('[data-simple-open="model"]');
  await session.page.click(company('deepseek'));
  await session.page.click('#simple-model-list .simple-model-card[data-model="deepseek/deepseek-v4-flash"]');
  const speed = await run(() => ({
    model: document.getElementById('model-select').value,
    speed: window.__TARNO_PAGE__.page.translateSpeed,
    batchDisabled: document.getElementById('simple-speed-batch').disabled,
    blocked: document.getElementById('simple-speed-batch').closest('.simple-speed-card').classList.contains('is-blocked'),
    reason: document.getElementById('simple-speed-batch-blocked').textContent,
    standardReason: document.getElementById('mode-batch-block-reason').textContent,
    realtimeTotal: document.getElementById('simple-speed-realtime-total').textContent,
  }));
  assert.deepEqual([speed.model, speed.speed, speed.batchDisabled, speed.blocked], ['deepseek/deepseek-v4-flash', 'realtime', true, true]);
  assert.ok(speed.reason.length > 0 && speed.reason === speed.standardReason, JSON.stringify(speed));
  assert.match(speed.realtimeTotal, /^This book: \$\d+\.\d\d(–\$\d+\.\d\d)?$/);
});

test('a standard setup with a glossary, bilingual output and DeepSeek reasoning runs from the simple view with all three off', async () => {
  await startWith({ ...returning, translateViewMode: 'standard', deepseekThinking: 'high' });
  await pick();
  await run(() => {
    window.__TARNO_TRANSLATE__.selectTranslateModel('deepseek/deepseek-v4-flash');
    window.__TARNO_TRANSLATE__.setTranslateSpeed('realtime');
    document.getElementById('glossary-toggle').click();
    document.getElementById('bilingual-toggle').click();
  });
  await run(() => {
    const target = document.getElementById('target-language-select');
    target.value = 'French';
    target.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await session.page.click('#translate-mode-btn');
  const pinned = await run(() => ({
    glossary: document.getElementById('glossary-toggle').checked,
    bilingual: document.getElementById('bilingual-toggle').checked,
    deepseek: window.__TARNO_TRANSLATE__.rules.generation.deepseekThinkingLevel,
    stored: localStorage.getItem('tarno.deepseekThinking'),
  }));
  assert.deepEqual(pinned, { glossary: false, bilingual: false, deepseek: 'off', stored: 'high' });

  await session.page.click('[data-simple-open="model"]');
  await session.page.click('#simple-provider-list .simple-provider[data-family="deepseek"] .simple-provider-btn');
  await session.page.click('#simple-model-list .simple-model-card[data-model="deepseek/deepseek-v4-flash"]');
  await session.page.click('[data-simple-next="start"]');
  const receipt = await run(() => ({
    rows: [...document.querySelectorAll('#simple-receipt dd')].map((d) => d.textContent),
    start: document.getElementById('simple-start-btn').textContent,
    disabled: document.getElementById('simple-start-btn').disabled,
    total: document.getElementById('simple-total').textContent,
  }));
  assert.equal(receipt.rows[0], 'Moby Dick.epub');
  assert.equal(receipt.rows[3], en['simple.speed.realtimeShort']);
  assert.deepEqual([receipt.start, receipt.disabled], [en['simple.start'], false]);
  assert.match(receipt.total, /^About \$\d+\.\d\d$/);
  const line = await engine.started(session, '#simple-start-btn', 'simple.epub');
  assert.deepEqual([line.cmd, line.glossary_mode, line.deepseek_thinking, line.bilingual_mode, line.bilingual_order], ['start', 'off', 'off', undefined, undefined]);
});

test('a batch start reads "Send to the queue →"', async () => {
  await startWith({ ...returning, translateViewMode: 'simple' });
  await pick();
  await setLanguage('#simple-target-select', 'French');
  await session.page.click('[data-simple-next="model"]');
  await session.page.click('#simple-provider-list .simple-provider[data-family="anthropic"] .simple-provider-btn');
  await session.page.click('#simple-model-list .simple-model-card[data-model="claude-sonnet-5"]');
  await session.page.click('label.simple-speed-card:has(#simple-speed-batch)');
  await session.page.click('[data-simple-next="start"]');
  assert.deepEqual(
    await run(() => [window.__TARNO_PAGE__.page.translateSpeed, document.getElementById('simple-start-btn').textContent]),
    ['batch', en['simple.start.queue']],
  );
  assert.deepEqual(session.problems, []);
});

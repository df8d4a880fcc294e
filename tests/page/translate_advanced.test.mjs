// The Advanced options dialog in the real page: what each origin shows, what Save,
// Cancel, Reset and Escape keep or drop, the quotation-marks flag in the native store,
// and what a run sends of bilingual output, translation notes and instructions. The
// launch goes through the real core to an engine that only records its command lines.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import { eventually, openPage, startSession } from './harness.mjs';
import { recordingEngine } from './recording_engine.mjs';

const storedKeys = Object.fromEntries(['anthropic', 'openai', 'gemini', 'mistral', 'deepseek', 'openrouter'].map((p) => [p, `test-${p}`]));
let session;
let engine;

before(async () => {
  engine = recordingEngine('advanced');
  session = await startSession({ keys: storedKeys });
  await session.context.addInitScript(() => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
  });
});

after(async () => {
  await session?.close();
  engine?.remove();
});

beforeEach(async () => {
  await openPage(session);
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const bookPath = () => path.join(engine.scratch, 'Moby Dick.epub');

async function pickBook(model) {
  await run(
    ({ model, book }) => {
      const page = window.__TARNO_PAGE__.page;
      page.providerKeyStatus = { anthropic: true, openai: true, gemini: true, mistral: true, deepseek: true, openrouter: true };
      page.pickedBook = { path: book, name: 'Moby Dick.epub' };
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: book, name: 'Moby Dick.epub' });
      page.pickedBookStats = { chapter_count: 12, total_chapter_chars: 400000 };
      window.__TARNO_TRANSLATE__.selectTranslateModel(model);
      window.__TARNO_TRANSLATE__.setTranslateSpeed('realtime');
      const target = document.getElementById('target-language-select');
      target.value = 'French';
      target.dispatchEvent(new Event('change', { bubbles: true }));
    },
    { model, book: bookPath() },
  );
}

// The polish picker's card `model`, chosen as a reader would.
const choosePolishModel = (model) =>
  run((id) => {
    const card = document.querySelector(`#polish-model-picker .model-card[data-model="${id}"]`);
    const family = card.closest('.family-panel[data-polish-family]')?.dataset.polishFamily;
    document.querySelector(`[data-polish-family="${family}"]:not(.family-panel)`)?.click();
    card.querySelector('input').click();
  }, model);

const open = (origin) => run((o) => window.__TARNO_ADVANCED__.openAdvancedOptions(o), origin);
const dialogOpen = () => run(() => document.getElementById('advanced-translate-modal').open);

const sectionsShown = () =>
  run(() =>
    ['bilingual-section', 'quote-typography-section', 'translate-notes-section', 'polish-reviewer-section', 'deepseek-thinking-section',
      'openai-reasoning-section', 'chapter-concurrency-section', 'translate-instructions-section', 'polish-instructions-section']
      .filter((id) => !document.getElementById(id).hidden));

const stored = () =>
  run(() => Object.fromEntries(['deepseekThinking', 'openaiReasoning', 'chapterConcurrency', 'includeColophon'].map((k) => [k, localStorage.getItem(`tarno.${k}`)])));

test('each origin shows its own sections; DeepSeek and chapters at once only from the polish view', async () => {
  await pickBook('deepseek/deepseek-v4-flash');
  await open('translate');
  assert.deepEqual(await sectionsShown(), ['bilingual-section', 'quote-typography-section', 'translate-notes-section', 'translate-instructions-section']);
  // The translation notes card now lives in the dialog, its model row under it.
  assert.equal(await run(() => document.getElementById('review-translation-option-card').closest('dialog')?.id), 'advanced-translate-modal');
  await session.page.click('#advanced-translate-cancel');
  await eventually(dialogOpen, false);

  await choosePolishModel('mistral/mistral-medium-latest');
  await open('polish');
  assert.deepEqual(await sectionsShown(), ['quote-typography-section', 'polish-reviewer-section', 'deepseek-thinking-section', 'chapter-concurrency-section', 'polish-instructions-section']);
  await session.page.keyboard.press('Escape');
  await eventually(dialogOpen, false);

  await choosePolishModel('claude-sonnet-4-6');
  await pickBook('claude-sonnet-4-6');
  await open('polish');
  assert.deepEqual(await sectionsShown(), ['quote-typography-section', 'polish-reviewer-section', 'polish-instructions-section']);
  await session.page.click('#advanced-translate-close-btn');
  await eventually(dialogOpen, false);
});

test('Reset then Cancel keeps everything; Reset then Save stores the defaults; a Mistral polish model fits chapters to 4', async () => {
  await run(() => {
    for (const [k, v] of [['deepseekThinking', 'max'], ['openaiReasoning', 'high'], ['chapterConcurrency', '8'], ['includeColophon', 'true']]) localStorage.setItem(`tarno.${k}`, v);
  });
  await openPage(session);
  await pickBook('deepseek/deepseek-v4-flash');
  await choosePolishModel('mistral/mistral-medium-latest');

  await open('polish');
  const offered = await run(() => ({
    options: [...document.querySelectorAll('#chapter-concurrency-select option')].map((o) => o.value),
    value: document.getElementById('chapter-concurrency-select').value,
    deepseek: document.getElementById('deepseek-thinking-select').value,
    colophon: document.getElementById('include-colophon-toggle').checked,
  }));
  assert.deepEqual(offered, { options: ['1', '2', '4'], value: '4', deepseek: 'max', colophon: true });
  await session.page.click('#advanced-translate-reset');
  await session.page.click('#advanced-translate-cancel');
  await eventually(dialogOpen, false);
  assert.deepEqual(await stored(), { deepseekThinking: 'max', openaiReasoning: 'high', chapterConcurrency: '8', includeColophon: 'true' });

  await open('polish');
  await session.page.click('#advanced-translate-save');
  await eventually(dialogOpen, false);
  assert.equal((await stored()).chapterConcurrency, '4', 'the polish model\'s cap is the shared choice from now on');

  await open('polish');
  await session.page.click('#advanced-translate-reset');
  assert.equal(await run(() => document.getElementById('advanced-translate-reset').disabled), true, 'nothing left to reset');
  await session.page.click('#advanced-translate-save');
  await eventually(dialogOpen, false);
  assert.deepEqual(await stored(), { deepseekThinking: 'high', openaiReasoning: 'low', chapterConcurrency: '1', includeColophon: 'false' });
});

test('DeepSeek "off" chosen and Escape pressed: the stored level stays, and the temperature control follows it again', async () => {
  await run(() => localStorage.setItem('tarno.deepseekThinking', 'high'));
  await openPage(session);
  await pickBook('deepseek/deepseek-v4-flash');
  await choosePolishModel('deepseek/deepseek-v4-flash');
  const temperatureHidden = () => run(() => document.getElementById('translate-temperature-section').hidden);
  assert.equal(await temperatureHidden(), true, 'reasoning on: DeepSeek ignores the temperature');
  await open('polish');
  await session.page.selectOption('#deepseek-thinking-select', 'off');
  assert.equal(await temperatureHidden(), false, 'the pending level already shows');
  assert.equal(await run(() => document.getElementById('deepseek-thinking-temp-note').hidden), true);
  await session.page.keyboard.press('Escape');
  await eventually(dialogOpen, false);
  assert.equal((await stored()).deepseekThinking, 'high');
  assert.equal(await temperatureHidden(), true);
  assert.equal(await run(() => window.__TARNO_PAGE__.page.pendingDeepseekThinking), null);
});

test('the quotation-marks box writes the native flag at once and is ticked from it at the next start', async () => {
  const flag = () => run(() => window.__TARNO_IPC__.invoke('ui_flag_get', { name: 'quote_typography' }));
  assert.equal(await run(() => document.getElementById('quote-typography-toggle').checked), false);
  await open('translate');
  await session.page.click('#quote-typography-toggle');
  assert.equal(await eventually(flag, true), true);
  await openPage(session);
  assert.equal(await eventually(() => run(() => document.getElementById('quote-typography-toggle').checked), true), true);
  await open('polish');
  await session.page.click('#quote-typography-toggle');
  assert.equal(await eventually(flag, false), false);
});

test('a run sends bilingual output with its order, the translation notes with their model, and the instructions; off sends none', async () => {
  const startWith = async (choose, file) => {
    await openPage(session);
    await pickBook('claude-sonnet-4-6');
    await open('translate');
    await choose();
    await session.page.click('#advanced-translate-save');
    await eventually(dialogOpen, false);
    return engine.started(session, '#start-btn', file);
  };
  const on = await startWith(async () => {
    await session.page.click('#bilingual-toggle');
    assert.equal(await run(() => document.getElementById('bilingual-sub').hidden), false);
    await session.page.click('#bilingual-order-original-first');
    await session.page.click('#review-translation-toggle');
    await session.page.selectOption('#review-model-select', 'gpt-5.4-mini');
    await session.page.fill('#translate-custom-instructions', '  Keep the sailors\' slang.  ');
  }, 'on.epub');
  assert.deepEqual(
    [on.bilingual_mode, on.bilingual_order, on.review_translation, on.review_model, on.translate_custom_instructions],
    [true, 'original_first', true, 'gpt-5.4-mini', "Keep the sailors' slang."],
  );
  const off = await startWith(async () => {
    // The notes' model stays chosen, but with the notes off none is sent.
    await run(() => {
      document.getElementById('review-model-select').value = 'gpt-5.4-mini';
    });
    assert.equal(await run(() => document.getElementById('review-model-sub').hidden), true);
  }, 'off.epub');
  assert.deepEqual([off.bilingual_mode, off.bilingual_order, off.review_model], [undefined, undefined, undefined]);
  assert.notEqual(off.review_translation, true);
  assert.deepEqual(session.problems, []);
});

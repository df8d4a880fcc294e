// The preview's options on the real page: what blocks Run preview and how the hint
// follows the keys saved in Settings while the options are open.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { beforeEach, test } from 'node:test';

import { ceilingMs, openPage } from './harness.mjs';
import { answerCommands, returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));
const waitLimit = { timeout: ceilingMs };

let session;
returningUserSession((started) => {
  session = started;
});

beforeEach(async () => {
  await openPage(session);
});

// A picked book with an OpenAI model, French as the target, then the preview's options.
async function openPreviewOptions({ keys = {}, source = 'English' } = {}) {
  await session.page.evaluate(
    ({ keys, source }) => {
      const page = window.__TARNO_PAGE__.page;
      page.providerKeyStatus = keys;
      page.pickedBook = { path: '/books/storm.epub', name: 'storm.epub' };
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: '/books/storm.epub', name: 'storm.epub' });
      window.__TARNO_TRANSLATE__.selectTranslateModel('gpt-5.4-mini');
      for (const [id, value] of [['source-language-select', source], ['target-language-select', 'French']]) {
        const select = document.getElementById(id);
        select.value = value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'preview-config' });
    },
    { keys, source },
  );
}

const previewGate = () =>
  session.page.evaluate(() => {
    const hint = document.getElementById('preview-start-hint');
    const run = document.getElementById('run-preview-btn');
    return { disabled: run.disabled, title: run.title, warn: hint.classList.contains('start-hint-warn'), hint: hint.hidden ? null : hint.textContent };
  });

const blocked = (text) => ({ disabled: true, title: text, warn: true, hint: `⚠ ${text}` });
const open = { disabled: false, title: '', warn: false, hint: null };

async function saveKeyInSettings(provider, key) {
  const row = `#settings-modal .provider-row[data-provider="${provider}"]`;
  await session.page.click('#settings-btn');
  await session.page.waitForFunction(() => document.querySelector('#settings-modal .provider-status').dataset.status !== 'unknown', null, waitLimit);
  await session.page.fill(`${row} .provider-input`, key);
  await session.page.click(`${row} [data-action="save"]`);
  await session.page.waitForFunction((r) => document.querySelector(`${r} .provider-status`).dataset.status === 'set', row, waitLimit);
}

async function clearKeyInSettings(provider) {
  const row = `#settings-modal .provider-row[data-provider="${provider}"]`;
  await session.control('dialogs', [{ confirmed: true }]);
  await session.page.click(`${row} [data-action="clear"]`);
  await session.page.waitForFunction((r) => document.querySelector(`${r} .provider-status`).dataset.status === 'unset', row, waitLimit);
}

test('a key saved or cleared in Settings while the options are open moves the preview hint at once', async () => {
  await openPreviewOptions();
  assert.deepEqual(await previewGate(), blocked(en['start.blocker.addApiKey']));

  await saveKeyInSettings('openai', 'sk-preview-options');
  await session.page.waitForFunction(() => !document.getElementById('run-preview-btn').disabled, null, waitLimit);
  assert.deepEqual(await previewGate(), open);

  await clearKeyInSettings('openai');
  await session.page.waitForFunction(() => document.getElementById('run-preview-btn').disabled, null, waitLimit);
  assert.deepEqual(await previewGate(), blocked(en['start.blocker.addApiKey']));
  await session.page.evaluate(() => document.getElementById('settings-modal').close());
});

test('the preview works out its own blocker from the setup as it is now, not as the setup last showed it', async () => {
  // The setup's gate last ran without a key; the key arrives afterwards by a road
  // that repaints nothing, and an option change redraws the hint.
  await openPreviewOptions();
  await session.page.evaluate(() => {
    window.__TARNO_PAGE__.page.providerKeyStatus = { openai: true };
    document.getElementById('preview-polish-toggle').click();
  });
  assert.deepEqual(await previewGate(), open);
});

test('what blocks Run preview, first match first', async () => {
  const cases = [
    { name: 'the setup blocks and no preview model is chosen', keys: {}, want: blocked(en['start.blocker.addApiKey']) },
    { name: 'same language, no preview model: the setup says so', keys: { openai: true }, source: 'French', want: blocked(en['start.blocker.sameLanguage']) },
    {
      name: 'a preview model is checked for its own key although the main model has one',
      keys: { openai: true },
      choose: { 'preview-translate-model': 'claude-sonnet-4-6' },
      want: blocked(fill('previewOpts.blocker.addApiKey', { provider: 'Anthropic' })),
    },
    {
      name: 'a preview model and the same language',
      keys: { openai: true, anthropic: true },
      source: 'French',
      choose: { 'preview-translate-model': 'claude-sonnet-4-6' },
      want: blocked(en['previewOpts.blocker.sameLanguage']),
    },
    {
      name: 'a chosen polish model of a provider without a key',
      keys: { openai: true },
      tick: ['preview-polish-toggle'],
      choose: { 'preview-polish-model': 'claude-sonnet-4-6' },
      want: blocked(fill('previewOpts.blocker.missingSecondaryKey', { provider: 'Anthropic' })),
    },
    { name: 'an empty secondary choice counts as none', keys: { openai: true }, tick: ['preview-polish-toggle', 'preview-voice-toggle'], want: open },
  ];
  for (const { name, keys, source, tick = [], choose = {}, want } of cases) {
    await openPage(session);
    await openPreviewOptions({ keys, source });
    await session.page.evaluate(
      ({ tick, choose }) => {
        for (const id of tick) document.getElementById(id).click();
        for (const [id, value] of Object.entries(choose)) {
          const select = document.getElementById(id);
          select.value = value;
          select.dispatchEvent(new Event('change', { bubbles: true }));
        }
      },
      { tick, choose },
    );
    assert.deepEqual(await previewGate(), want, name);
  }
});

// Answers the named commands in place of the core and notes their arguments; the rest
// go to the real core.
const fakeCommands = (answers) => answerCommands(session, answers);

const viewKind = () => session.page.evaluate(() => window.__TARNO_PAGE__.page.translateViewState.kind);
const waitForKind = (kind) => session.page.waitForFunction((k) => window.__TARNO_PAGE__.page.translateViewState.kind === k, kind, waitLimit);
const reviewSwitch = () => session.page.evaluate(() => {
  const toggle = document.getElementById('preview-review-glossary-toggle');
  return { disabled: toggle.disabled, checked: toggle.checked };
});

test('the review switch is open only while the preview builds a glossary, and a series voice locks the voice card', async () => {
  const { page } = session;
  await openPreviewOptions({ keys: { openai: true } });
  assert.deepEqual(await reviewSwitch(), { disabled: true, checked: false });
  await page.click('#preview-voice-toggle');
  await page.click('#preview-review-glossary-toggle');
  assert.deepEqual(await reviewSwitch(), { disabled: false, checked: true });
  await page.click('#preview-glossary-toggle');
  await page.click('#preview-voice-toggle');
  assert.deepEqual(await reviewSwitch(), { disabled: false, checked: true }, 'Auto-glossary alone still builds one');
  await page.click('#preview-glossary-toggle');
  assert.deepEqual(await reviewSwitch(), { disabled: true, checked: false }, 'nothing to build unticks it');

  // A series seed that carries a voice: the voice pass is inherited, not run.
  await page.evaluate(() =>
    window.__TARNO_PAGE__.provideFeatures({
      selectedSeriesSeed: () => ({ epub_id: 'ab12cd34ef56', title: 'Book One', voice_style: true }),
      seriesSeedCarriesVoice: () => true,
    }),
  );
  await page.evaluate(() => window.__TARNO_JOBS__.setTranslateViewState({ kind: 'preview-config' }));
  const voice = await page.evaluate(() => ({
    locked: document.getElementById('preview-voice-card').classList.contains('is-locked'),
    disabled: document.getElementById('preview-voice-toggle').disabled,
    note: document.getElementById('preview-voice-inherited-note').hidden ? null : document.getElementById('preview-voice-inherited-note').textContent,
    modelRow: !document.getElementById('preview-voice-sub').hidden,
  }));
  assert.deepEqual(voice, { locked: true, disabled: true, note: en['glossary.series.voiceInherited'], modelRow: false });
  assert.deepEqual(await reviewSwitch(), { disabled: false, checked: false }, 'the seed alone builds a glossary');
  await page.evaluate(() => window.__TARNO_PAGE__.provideFeatures({ selectedSeriesSeed: () => null, seriesSeedCarriesVoice: () => false }));
});

test('with the review switch on, Run preview builds the glossary first, and its review starts the preview on the new book', async () => {
  const { page } = session;
  const glossary = {
    names: ['Halvard', 'Ines'],
    name_renderings: [{ source: 'Halvard', target_rendering: 'Halvard' }],
    terms: [{ term: 'loam pit', suggested_translation: 'fosse à glaise' }],
  };
  const callsOf = await fakeCommands({
    start_glossary: 'job-glossary-1',
    subscribe_progress: null,
    get_glossary_chain_progress: null,
    get_glossary: JSON.stringify(glossary),
    get_glossary_occurrences: null,
    count_glossary_occurrences: { ok: false },
    get_series_merge: null,
    save_glossary: { ok: true },
    start_preview_chapter: 'job-preview-1',
  });
  try {
    await openPreviewOptions({ keys: { openai: true } });
    await page.click('#preview-glossary-toggle');
    await page.click('#preview-review-glossary-toggle');
    await page.click('#run-preview-btn');
    await waitForKind('glossary-generating');
    await page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.jobId === 'job-glossary-1', null, waitLimit);
    const [started] = callsOf('start_glossary');
    assert.deepEqual(
      {
        epubPath: started.epubPath, target: started.target, glossaryFastModel: started.glossaryFastModel, glossaryStyleModel: started.glossaryStyleModel,
        autoGlossary: started.autoGlossary, deepAnalysis: started.deepAnalysis, collectFields: started.collectFields,
      },
      { epubPath: '/books/storm.epub', target: 'French', glossaryFastModel: 'gpt-5.4-mini', glossaryStyleModel: 'gpt-5.4-mini', autoGlossary: true, deepAnalysis: false, collectFields: null },
    );
    // A preview is a realtime run on the whole book: no queue, chapter choice or scope.
    assert.deepEqual(['batch', 'chapterOverrides', 'glossaryScope'].filter((key) => key in started), []);
    assert.ok((await page.evaluate(() => window.__TARNO_PAGE__.debugLogLines())).includes('[start_glossary] job_id=job-glossary-1 deep=false auto=true (review-before-preview)'));
    assert.equal(callsOf('start_preview_chapter').length, 0, 'no preview before the review');

    await page.evaluate(() => window.__TARNO_JOBS__.handleProgressEvent({ status: 'complete', phase: 'done', epub_id: 'c0ffee123456' }));
    await waitForKind('glossary-review');
    await page.waitForFunction(() => document.querySelector('#glossary-edit-body input[data-ge-name]') !== null, null, waitLimit);
    const review = await page.evaluate(() => ({
      names: [...document.querySelectorAll('#glossary-edit-body input[data-ge-name]')].map((i) => i.value),
      renderings: [...document.querySelectorAll('#glossary-edit-body [data-ge-nr-card]')].map((c) => [c.querySelector('[data-ge-nr="source"]').value, c.querySelector('[data-ge-nr="target_rendering"]').value]),
      terms: [...document.querySelectorAll('#glossary-edit-body [data-ge-term-row]')].map((r) => [...r.querySelectorAll('input')].map((i) => i.value)),
      button: document.getElementById('glossary-edit-translate-btn').hidden ? null : document.getElementById('glossary-edit-translate-btn').textContent,
    }));
    assert.deepEqual(review, {
      names: ['Halvard', 'Ines'],
      renderings: [['Halvard', 'Halvard']],
      terms: [['loam pit', 'fosse à glaise']],
      button: en['glossaryEdit.startPreviewBtn'],
    });

    // A one-pixel cover, as the assessment reads it from the book.
    const cover = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    await page.evaluate((url) => {
      window.__TARNO_PAGE__.page.assessmentReport = { cover_data_url: url };
    }, cover);
    await page.click('#glossary-edit-translate-btn');
    await waitForKind('preview-running');
    const header = await page.evaluate(() => ({
      chips: [...document.querySelectorAll('#config-chips .config-chip')].map((c) => c.textContent),
      model: window.__TARNO_JOBS__.modelShortName('gpt-5.4-mini'),
      cover: document.getElementById('job-cover-img').hidden ? null : document.getElementById('job-cover-img').getAttribute('src'),
      placeholder: !document.getElementById('job-cover-placeholder').hidden,
    }));
    assert.deepEqual(header, { chips: [header.model, '→ French', en['chip.glossary']], model: header.model, cover, placeholder: false });
    // The review's start saves the glossary first.
    assert.deepEqual(JSON.parse(callsOf('save_glossary')[0].glossaryJson).names, ['Halvard', 'Ines']);
    const [preview] = callsOf('start_preview_chapter');
    assert.deepEqual({ epubPath: preview.epubPath, epubId: preview.epubId, collectFields: preview.collectFields }, { epubPath: null, epubId: 'c0ffee123456', collectFields: null });
    assert.equal(preview.translateTemperature, null, 'the default temperature is not sent');
    for (const key of ['deepseekThinking', 'openaiReasoning', 'anthropicThinking', 'geminiThinking']) assert.equal(typeof preview[key], 'string', key);
    const steps = await page.evaluate(() => [...document.querySelectorAll('#chapter-grid [data-box-id]')].map((s) => s.dataset.boxId));
    assert.ok(!steps.includes('glossary_fast'), `a glossary built already is not a step again: ${steps}`);
  } finally {
    await page.unroute('**/__tarno/ipc/**');
  }
});

test('a glossary that cannot start, or fails, ends on the preview\'s failed screen', async () => {
  const { page } = session;
  for (const [name, answers, failWith] of [
    ['the start is refused', { start_glossary: { error: 'the engine is not running' } }, null],
    ['the run fails', { start_glossary: 'job-glossary-2', subscribe_progress: null, get_glossary_chain_progress: null }, { status: 'failed', error: 'provider said no' }],
  ]) {
    await openPage(session);
    await fakeCommands(answers);
    try {
      await openPreviewOptions({ keys: { openai: true } });
      await page.click('#preview-glossary-toggle');
      await page.click('#preview-review-glossary-toggle');
      await page.click('#run-preview-btn');
      if (failWith) {
        await page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.jobId === 'job-glossary-2', null, waitLimit);
        await page.evaluate((event) => window.__TARNO_JOBS__.handleProgressEvent(event), failWith);
      }
      await waitForKind('preview-failed');
      assert.equal(await page.textContent('#preview-error-msg'), en['preview.failed'], name);
      assert.equal(await page.isVisible('#preview-error-back-btn'), true, name);
    } finally {
      await page.unroute('**/__tarno/ipc/**');
    }
  }
});

test("the preview's extraction choice names the model the preview's own model would use", async () => {
  const { page } = session;
  await openPreviewOptions({ keys: { openai: true, anthropic: true } });
  const inherit = () => page.evaluate(() => document.querySelector('#preview-glossary-model option[value=""]').textContent);
  const label = (id) => page.evaluate((v) => document.querySelector(`#model-select option[value="${v}"]`).textContent, id);
  assert.equal(await inherit(), fill('glossary.inheritNamed', { model: await label('gpt-5.4-mini') }));
  await page.selectOption('#preview-translate-model', 'claude-sonnet-4-6');
  assert.equal(await inherit(), fill('glossary.inheritNamed', { model: await label('claude-haiku-4-5-20251001') }));
});

test('for a book from the library, the options say what its glossary already holds', async () => {
  const { page } = session;
  const cases = [
    { name: 'names, terms and a voice', answer: JSON.stringify({ names: ['A', 'B'], terms: [{ term: 'x' }], voice_profile: { tone: 'dry' } }), want: `${fill('previewOpts.existingGlossary', { names: 2, terms: 1 })} ${en['previewOpts.existingVoice']}` },
    { name: 'names only', answer: JSON.stringify({ names: ['A'], terms: [] }), want: fill('previewOpts.existingGlossary', { names: 1, terms: 0 }) },
    { name: 'an empty glossary', answer: JSON.stringify({ names: [], terms: [] }), want: null },
    { name: 'no glossary', answer: { error: 'No such file or directory (os error 2)' }, want: null },
    { name: 'a glossary that does not parse', answer: '{"names": [', want: null },
  ];
  for (const { name, answer, want } of cases) {
    await openPage(session);
    await fakeCommands({ get_glossary: answer });
    try {
      const shown = await page.evaluate(async () => {
        const state = window.__TARNO_PAGE__.page;
        state.pickedBook = { path: '', name: 'book' };
        state.reusedEpubId = 'ab12cd34ef56';
        await window.__TARNO_PREVIEW__.showExistingGlossaryNote();
        const note = document.getElementById('preview-glossary-existing');
        return note.hidden ? null : note.textContent;
      });
      assert.equal(shown, want, name);
    } finally {
      await page.unroute('**/__tarno/ipc/**');
    }
  }
});

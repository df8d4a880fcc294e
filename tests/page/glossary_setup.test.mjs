// The setup's glossary section on the real page: its disclosure and which of its roads
// a book allows, the glossary runs it starts (write it yourself, build it only, review
// before translating) ending in the editor, and the series picker over a list of seeds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { beforeEach, test } from 'node:test';

import { ceilingMs, openPage, shootPage } from './harness.mjs';
import { answerCommands, returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));
const waitLimit = { timeout: ceilingMs };
const book = '/books/storm.epub';

let session;
returningUserSession((started) => {
  session = started;
});

beforeEach(async () => {
  await openPage(session);
});

// Answers the named commands itself and records their arguments; others reach the core.
const fakeCommands = (answers) => answerCommands(session, answers);

const glossaryRun = {
  subscribe_progress: null,
  get_glossary_chain_progress: null,
  get_glossary: { error: 'glossary not found for c0ffee123456: No such file or directory (os error 2)' },
  get_glossary_occurrences: null,
  count_glossary_occurrences: { ok: false },
  get_series_merge: null,
};

// A freshly picked file (or, with `reused`, a Library book) with an OpenAI model and the
// glossary options as given.
async function pickBook({ glossary = false, voice = false, target = 'German', author = 'Ann Leckie', reused = false } = {}) {
  await session.page.evaluate(
    async ({ glossary, voice, target, author, reused, book }) => {
      const page = window.__TARNO_PAGE__.page;
      page.providerKeyStatus = { openai: true };
      window.__TARNO_TRANSLATE__.selectTranslateModel('gpt-5.4-mini');
      window.__TARNO_TRANSLATE__.setTranslateSpeed('realtime');
      for (const [id, value] of [['source-language-select', 'English'], ['target-language-select', target]]) {
        const select = document.getElementById(id);
        select.value = value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
      for (const [id, on] of [['glossary-toggle', glossary], ['deep-analysis-toggle', voice]]) {
        const box = document.getElementById(id);
        if (box.checked !== on) box.click();
      }
      if (reused) {
        page.pickedBook = { path: '', name: 'Storm' };
        window.__TARNO_PAGE__.setReusedBook?.('c0ffee123456');
        page.reusedEpubId = 'c0ffee123456';
        window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: '', name: 'Storm' });
      } else {
        page.pickedBook = { path: book, name: 'storm.epub' };
        window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: book, name: 'storm.epub' });
      }
      // The book is not on disk: its assessment fails, and the test's stands in for it.
      await page.pendingAssessment?.catch(() => {});
      page.unreadableBook = false;
      page.assessmentReport = { author };
      page.pickedBookStats = { chapter_count: 12, total_chapter_chars: 400000 };
    },
    { glossary, voice, target, author, reused, book },
  );
}

const waitForKind = async (kind) => {
  try {
    await session.page.waitForFunction((k) => window.__TARNO_PAGE__.page.translateViewState.kind === k, kind, waitLimit);
  } catch (error) {
    const seen = await session.page.evaluate(() => [window.__TARNO_PAGE__.page.translateViewState, window.__TARNO_PAGE__.debugLogLines().slice(-5)]);
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  }
};

const sectionView = () =>
  session.page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const shown = (id) => byId(id).checkVisibility();
    return {
      review: { disabled: byId('review-before-translate-toggle').disabled, checked: byId('review-before-translate-toggle').checked },
      reviewTitle: byId('review-before-translate-title').textContent,
      reviewHint: shown('review-enable-hint') ? byId('review-enable-hint').textContent : null,
      writeRow: shown('write-glossary-row'),
      build: shown('build-glossary-btn'),
      series: { disabled: byId('series-toggle').disabled, hint: shown('series-enable-hint') ? byId('series-enable-hint').textContent : null },
      reuseNote: shown('glossary-reuse-note'),
    };
  });

test('the section opens from its disclosure, and a book allows the write-it-yourself row or the review, never both', async () => {
  const { page } = session;
  const disclosure = () =>
    page.evaluate(() => ({
      collapsed: document.getElementById('glossary-section').classList.contains('is-collapsed'),
      expanded: document.getElementById('glossary-disclosure-btn').getAttribute('aria-expanded'),
      label: document.getElementById('glossary-disclosure-label').textContent,
      cardShown: document.getElementById('glossary-option-card').checkVisibility(),
      summary: document.getElementById('glossary-summary').checkVisibility()
        ? [...document.querySelectorAll('#glossary-summary .summary-chip')].map((chip) => chip.textContent) : [],
    }));
  await pickBook();
  assert.deepEqual(await disclosure(), {
    collapsed: true, expanded: 'false', label: en['glossary.disclosure.show'], cardShown: false, summary: [en['glossary.summary.off'], en['glossary.summary.namesAuto']],
  });
  // Minimalism hides elaboration, never the only way to these settings.
  await page.evaluate(() => document.body.classList.add('is-minimal'));
  await page.click('#glossary-disclosure-btn');
  assert.deepEqual(await disclosure(), { collapsed: false, expanded: 'true', label: en['glossary.disclosure.hide'], cardShown: true, summary: [] });

  const fresh = { disabled: false, hint: null };
  const cases = [
    {
      name: 'nothing to build: the row, not the review',
      setup: {},
      want: { review: { disabled: true, checked: false }, reviewTitle: en['glossary.review.title'], reviewHint: en['glossary.review.needs'], writeRow: true, build: true, series: fresh, reuseNote: false },
    },
    {
      name: 'Auto-glossary: the review, ticked as last chosen',
      setup: { glossary: true },
      want: { review: { disabled: false, checked: true }, reviewTitle: en['glossary.review.title'], reviewHint: null, writeRow: false, build: true, series: fresh, reuseNote: false },
    },
    {
      name: 'voice and style alone: the review speaks of the voice',
      setup: { voice: true },
      want: { review: { disabled: false, checked: true }, reviewTitle: en['glossary.review.title.voice'], reviewHint: null, writeRow: false, build: true, series: fresh, reuseNote: false },
    },
    {
      name: 'a Library book: no review, row, build or series',
      setup: { glossary: true, reused: true },
      want: {
        review: { disabled: true, checked: false }, reviewTitle: en['glossary.review.title'], reviewHint: en['glossary.needsBook'], writeRow: false, build: false,
        series: { disabled: true, hint: null }, reuseNote: true,
      },
    },
  ];
  for (const { name, setup, want } of cases) {
    await openPage(session);
    await page.click('#glossary-disclosure-btn');
    await pickBook(setup);
    assert.deepEqual(await sectionView(), want, name);
  }
});

// The section's locks: which cards are held and which controls are closed.
const lockView = () =>
  session.page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const box = (id) => ({ checked: byId(id).checked, disabled: byId(id).disabled });
    return {
      note: byId('glossary-reuse-note').checkVisibility() ? byId('glossary-reuse-note').textContent : null,
      locked: ['glossary-option-card', 'deep-analysis-option-card', 'series-option-card'].filter((id) => byId(id).classList.contains('is-locked')),
      glossary: box('glossary-toggle'),
      voice: box('deep-analysis-toggle'),
      extractionModel: byId('glossary-fast-model-select').disabled,
      styleModel: byId('glossary-style-model-select').disabled,
    };
  });

test('a Library book taken over with its saved glossary holds the glossary options behind the reuse note; one without keeps Auto-glossary free', async () => {
  const { page } = session;
  const held = ['glossary-option-card', 'deep-analysis-option-card', 'series-option-card'];
  for (const { name, saved, want } of [
    {
      name: 'names, terms and a voice saved',
      saved: { extract_model: 'gpt-5.4-mini', voice_style: true, voice_style_model: 'gpt-5.4-mini' },
      want: {
        note: en['glossary.reuseNote'], locked: held, glossary: { checked: true, disabled: true }, voice: { checked: true, disabled: true }, extractionModel: true, styleModel: true,
      },
    },
    {
      name: 'a voice alone saved: Auto-glossary stays free to build the rest',
      saved: { extract_model: null, voice_style: true, voice_style_model: 'gpt-5.4-mini' },
      want: {
        note: en['glossary.reuseNote'], locked: held, glossary: { checked: false, disabled: false }, voice: { checked: true, disabled: true }, extractionModel: false, styleModel: true,
      },
    },
    {
      name: 'nothing saved',
      saved: null,
      want: { note: null, locked: [], glossary: { checked: false, disabled: false }, voice: { checked: false, disabled: true }, extractionModel: false, styleModel: false },
    },
  ]) {
    await openPage(session);
    await fakeCommands({ dismiss_interrupted_job: null, get_book_details: { epub_id: 'c0ffee123456', title: 'Storm', glossary: saved } });
    await page.click('#glossary-disclosure-btn');
    // The switches as a fresh book last left them: the Library book's own replace them.
    await page.click('#glossary-toggle');
    await page.evaluate(() =>
      window.__TARNO_JOBS__.banners.resumeInterruptedJob({ job_id: 'job-1', epub_id: 'c0ffee123456', title: 'Storm', target_language: 'German', job_kind: 'translate' }));
    await waitForKind('file-picked');
    assert.deepEqual(await lockView(), want, name);
    if (!want.glossary.disabled) {
      await page.click('#glossary-toggle');
      assert.equal(await page.isChecked('#glossary-toggle'), true, `${name}: Auto-glossary can be ticked`);
    }
    if (saved) await shootPage(session, `glossary-reuse-note-${saved.extract_model ? 'full' : 'voice'}`);

    // Clearing the setup lets everything go; a fresh file finds the options open.
    await page.click('#clear-btn');
    await waitForKind('idle');
    await pickBook();
    assert.deepEqual(await lockView(), {
      note: null, locked: [], glossary: { checked: false, disabled: false }, voice: { checked: false, disabled: false }, extractionModel: false, styleModel: false,
    }, `${name}: a fresh file after it`);
  }
});

test('"Write the glossary yourself" registers the book, reads nothing, and opens an empty editor that leads to the translation', async () => {
  const { page } = session;
  const callsOf = await fakeCommands({ ...glossaryRun, start_glossary: 'job-write-1' });
  await page.click('#glossary-disclosure-btn');
  await pickBook();
  await page.click('#write-glossary-btn');
  await waitForKind('glossary-generating');
  await page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.jobId === 'job-write-1', null, waitLimit);
  assert.equal(await page.textContent('#glossary-edit-progress'), en['phase.registeringBook']);
  const [started] = callsOf('start_glossary');
  assert.deepEqual(
    { epubPath: started.epubPath, target: started.target, autoGlossary: started.autoGlossary, deepAnalysis: started.deepAnalysis, batch: started.batch, seriesSeedEpubId: started.seriesSeedEpubId },
    { epubPath: book, target: 'German', autoGlossary: false, deepAnalysis: false, batch: false, seriesSeedEpubId: null },
  );
  const log = await page.evaluate(() => window.__TARNO_PAGE__.debugLogLines());
  assert.ok(log.includes('[start_glossary] job_id=job-write-1 deep=false auto=false batch=false (translate)'), log.slice(-4).join('\n'));

  await page.evaluate(() => window.__TARNO_JOBS__.handleProgressEvent({ status: 'complete', phase: 'done', epub_id: 'c0ffee123456', cost_usd: 0 }));
  await waitForKind('glossary-review');
  const editor = await page.evaluate(() => ({
    translate: document.getElementById('glossary-edit-translate-btn').checkVisibility() ? document.getElementById('glossary-edit-translate-btn').textContent : null,
    save: document.getElementById('glossary-edit-start-btn').classList.contains('btn-primary'),
  }));
  assert.deepEqual(editor, { translate: en['glossaryEdit.startTranslationBtn'], save: false });
});

test('"Build glossary only" and the review before translating each build the glossary and end in their own editor', async () => {
  const { page } = session;
  for (const { name, button, origin, translate, primarySave, termsOff, collectFields } of [
    {
      name: 'Start with the review ticked', button: '#start-btn', origin: 'translate', translate: en['glossaryEdit.startTranslationBtn'], primarySave: false,
      termsOff: false, collectFields: null,
    },
    {
      name: 'build only, terms left out', button: '#build-glossary-btn', origin: 'library', translate: null, primarySave: true,
      termsOff: true, collectFields: ['names', 'name_renderings', 'idiomatic_phrases'],
    },
  ]) {
    await openPage(session);
    const callsOf = await fakeCommands({ ...glossaryRun, start_glossary: 'job-build-1' });
    await page.click('#glossary-disclosure-btn');
    await pickBook({ glossary: true });
    if (termsOff) {
      await page.click('#collect-open-btn');
      await page.click('#collect-terms');
      await page.click('#collect-modal-close');
    }
    await page.waitForFunction((b) => !document.querySelector(b).disabled, button, waitLimit);
    await page.click(button);
    await waitForKind('glossary-generating');
    await page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.jobId === 'job-build-1', null, waitLimit);
    const [started] = callsOf('start_glossary');
    assert.deepEqual([started.autoGlossary, started.deepAnalysis, started.glossaryFastModel, started.collectFields], [true, false, 'gpt-5.4-mini', collectFields], name);
    const log = await page.evaluate(() => window.__TARNO_PAGE__.debugLogLines());
    assert.ok(log.includes(`[start_glossary] job_id=job-build-1 deep=false auto=true batch=false (${origin})`), name);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarno.glossaryOn')), '1', `${name}: the choices are remembered`);

    await page.evaluate(() => window.__TARNO_JOBS__.handleProgressEvent({ status: 'complete', phase: 'done', epub_id: 'c0ffee123456', cost_usd: 0.01 }));
    await waitForKind('glossary-review');
    const editor = await page.evaluate(() => ({
      translate: document.getElementById('glossary-edit-translate-btn').checkVisibility() ? document.getElementById('glossary-edit-translate-btn').textContent : null,
      save: document.getElementById('glossary-edit-start-btn').classList.contains('btn-primary'),
      saveText: document.getElementById('glossary-edit-start-btn').textContent,
    }));
    assert.deepEqual(editor, { translate, save: primarySave, saveText: en['glossaryEdit.saveAndLibraryBtn'] }, name);
  }
});

const seeds = [
  { epub_id: 'aaaaaaaaaaa1', title: 'Ancillary Justice', author: 'Ann Leckie', target_language: 'German', uploaded_at: '2026-03-01', names: 40, terms: 12, character_voices: 3, voice_style: true },
  { epub_id: 'aaaaaaaaaaa2', title: 'Dune', author: 'Frank Herbert', target_language: 'german ', uploaded_at: '2026-02-01', names: 80, terms: 30, character_voices: 0, voice_style: false },
  { epub_id: 'aaaaaaaaaaa3', title: 'Solaris', author: 'Stanisław Lem', target_language: 'French', uploaded_at: '2026-01-01', names: 9, terms: 4, character_voices: 0, voice_style: false },
  { epub_id: 'aaaaaaaaaaa4', title: null, author: 'Ann Leckie', target_language: null, uploaded_at: null, names: 5, terms: 1, character_voices: 0 },
];

const pickerView = () =>
  session.page.evaluate(() => {
    const select = document.getElementById('series-seed-select');
    const shown = (id) => document.getElementById(id).checkVisibility();
    return {
      groups: [...select.querySelectorAll('optgroup')].map((g) => [g.label, [...g.querySelectorAll('option')].map((o) => o.textContent)]),
      value: select.value,
      disabled: select.disabled,
      hint: document.getElementById('series-seed-hint').textContent,
      note: shown('series-seed-note') ? document.getElementById('series-seed-note').innerText.split('\n') : null,
      voiceLocked: document.getElementById('deep-analysis-option-card').classList.contains('is-locked') && document.getElementById('deep-analysis-toggle').disabled,
      notes: ['series-voice-note', 'series-voice-missing-note', 'series-review-note'].filter(shown),
      review: document.getElementById('review-before-translate-toggle').checked,
    };
  });

test('the series picker groups the seeds by author and language, says what carries over and locks an inherited voice', async () => {
  const { page } = session;
  // Review left off by the user: a seed ticks it all the same.
  await page.evaluate(() => localStorage.setItem('tarno.reviewBeforeTranslate', '0'));
  await openPage(session);
  const calls = await fakeCommands({ ...glossaryRun, list_series_seeds: seeds, start_glossary: 'job-series-1' });
  await page.click('#glossary-disclosure-btn');
  await pickBook({ voice: true });
  await page.click('#series-toggle');
  await page.waitForFunction(() => document.querySelector('#series-seed-select optgroup') !== null, null, waitLimit);
  const row = (seed, voice = true) => `${seed.title ?? seed.epub_id} — ${fill('glossary.series.rowCounts', seed)}${voice ? '' : ` · ${en['glossary.series.rowNoVoice']}`}`;
  assert.deepEqual((await pickerView()).groups, [
    [en['glossary.series.groupSameAuthor'], [row(seeds[0])]],
    [en['glossary.series.groupOther'], [row(seeds[1], false)]],
    [en['glossary.series.groupUnknownLanguage'], [row(seeds[3])]],
  ]);
  assert.equal((await pickerView()).hint, en['glossary.series.hint']);

  // A seed with a voice profile: the option is locked and the review is ticked.
  await page.selectOption('#series-seed-select', seeds[0].epub_id);
  let view = await pickerView();
  assert.deepEqual(view.note, [
    fill('glossary.series.carrying', { names: 40, terms: 12, voices: 3 }), en['glossary.series.readsNothing'], en['glossary.series.carryingBody'],
  ]);
  assert.deepEqual([view.voiceLocked, view.notes, view.review], [true, ['series-voice-note', 'series-review-note'], true]);
  const summary = await page.evaluate(() => [...document.querySelectorAll('#glossary-summary .summary-chip')].map((chip) => chip.textContent));
  assert.ok(summary.includes(fill('glossary.summary.series', { title: 'Ancillary Justice' })), summary.join(' | '));

  // Without a profile the voice option stays free; without a language the note warns.
  await page.selectOption('#series-seed-select', seeds[1].epub_id);
  view = await pickerView();
  assert.deepEqual([view.voiceLocked, view.notes], [false, ['series-voice-missing-note', 'series-review-note']]);
  await page.click('#glossary-toggle');
  await page.selectOption('#series-seed-select', seeds[3].epub_id);
  view = await pickerView();
  assert.deepEqual(view.note, [
    fill('glossary.series.carrying', { names: 5, terms: 1, voices: 0 }), en['glossary.series.readsThisBookToo'], en['glossary.series.carryingBody'],
    fill('glossary.series.unknownLanguageWarning', { language: 'German' }),
  ]);

  // The run carries the seed.
  await page.selectOption('#series-seed-select', seeds[1].epub_id);
  await page.click('#glossary-toggle');
  await page.click('#deep-analysis-toggle');
  await page.click('#build-glossary-btn');
  await waitForKind('glossary-generating');
  await page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.jobId === 'job-series-1', null, waitLimit);
  assert.equal(calls('start_glossary')[0].seriesSeedEpubId, seeds[1].epub_id);
  assert.equal(calls('start_glossary')[0].autoGlossary, false);
  assert.equal(calls('start_glossary')[0].batch, false, 'a carried-over glossary is never queued');

  // Another target: the German seeds go, the chosen one with them; the list is not asked for again.
  await page.evaluate(() => window.__TARNO_JOBS__.handleProgressEvent({ status: 'cancelled', phase: 'cancelled' }));
  await waitForKind('file-picked');
  await page.evaluate(() => {
    const select = document.getElementById('target-language-select');
    select.value = 'French';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  view = await pickerView();
  assert.deepEqual([view.value, view.note, view.groups.map(([label]) => label)], ['', null, [en['glossary.series.groupOther'], en['glossary.series.groupUnknownLanguage']]]);
  await page.click('#series-toggle');
  await page.click('#series-toggle');
  assert.equal(calls('list_series_seeds').length, 1);
});

test('with no seeds at all the select is closed and says to translate one volume first; with none in this language it says so', async () => {
  const { page } = session;
  for (const [list, hint] of [
    [[], en['glossary.series.noSeeds']],
    [[seeds[2]], fill('glossary.series.noSeedsForLanguage', { language: 'German' })],
  ]) {
    await openPage(session);
    await fakeCommands({ list_series_seeds: list });
    await page.click('#glossary-disclosure-btn');
    await pickBook();
    await page.click('#series-toggle');
    await page.waitForFunction((h) => document.getElementById('series-seed-hint').textContent === h, hint, waitLimit).catch(async (error) => {
      throw new Error(`${error.message}: ${await page.evaluate(() => [document.getElementById('series-seed-hint').textContent, document.getElementById('series-toggle').checked])}`);
    });
    assert.deepEqual(await pickerView().then((v) => [v.disabled, v.groups]), [true, []]);
  }
});

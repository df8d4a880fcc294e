// The polish view in the real page against the real core: translated book folders in
// the host's data folder, the Library's Polish action, the view's figures and gate,
// the starts as command lines an engine stand-in records, the hand-edit warning, the
// instruction boxes and presets, and a one-chapter preview whose result the core reads
// back from the book folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import { ceilingMs, eventually, openPage, startSession } from './harness.mjs';
import { bookId } from './library_fixture.mjs';
import { asReturningUser } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));
const allKeys = Object.fromEntries(['anthropic', 'openai', 'gemini', 'mistral', 'deepseek', 'openrouter'].map((p) => [p, `test-${p}`]));

let session;
let scratch;
let engineLog;
let outputs;

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'tarno-polish-'));
  engineLog = path.join(scratch, 'lines.jsonl');
  // The engine stand-in: the one-shot assessment answers what the test wrote, the
  // long-lived engine records its command lines.
  const script = path.join(scratch, 'engine.sh');
  writeFileSync(script, `#!/bin/sh\nif [ "$1" = assess-polish ]; then cat '${path.join(scratch, 'assess.json')}' 2>/dev/null; exit 0; fi\nexec cat >> '${engineLog}'\n`);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  outputs = mkdtempSync(path.join(homedir(), 'tarno-polish-out-'));
  session = await startSession({ keys: allKeys });
  await asReturningUser(session);
});

after(async () => {
  await session?.close();
  rmSync(scratch, { recursive: true, force: true });
  rmSync(outputs, { recursive: true, force: true });
});

const run = (fn, arg) => session.page.evaluate(fn, arg);

// A translated book folder: source, chapters, summary and record; `summary: false`
// leaves the translation unfinished.
function writeBook(n, { meta = {}, summary = { total_chapters: 12, translatable_chapters: 12 }, chapterBytes = 24000 } = {}) {
  const folder = path.join(session.data, bookId(n));
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(path.join(folder, 'chapters'), { recursive: true });
  writeFileSync(path.join(folder, 'source.epub'), 'PK');
  writeFileSync(path.join(folder, 'chapters', 'c1.xhtml'), 'x'.repeat(chapterBytes));
  writeFileSync(path.join(folder, 'meta.json'), JSON.stringify({ title: `Book ${n}`, ...meta }));
  if (summary) writeFileSync(path.join(folder, 'production_summary.json'), JSON.stringify(summary));
  return bookId(n);
}

function jobRows(rows) {
  rmSync(path.join(session.data, 'state.db'), { force: true });
  const q = (v) => `'${String(v).replaceAll("'", "''")}'`;
  execFileSync(process.env.MAKE_STATE_DB, [
    path.join(session.data, 'state.db'),
    ...rows.map((r) => `INSERT INTO job_state (job_id, epub_id, job_kind, status) VALUES (${q(r.jobId)}, ${q(r.epubId)}, ${q(r.kind ?? 'translate')}, ${q(r.status)})`),
  ]);
}

function assessReply(reply) {
  const file = path.join(scratch, 'assess.json');
  if (reply === null) rmSync(file, { force: true });
  else writeFileSync(file, JSON.stringify(reply));
}

function engineLines() {
  try {
    return readFileSync(engineLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

async function engineLine(cmd, jobId) {
  for (const started = Date.now(); Date.now() - started < ceilingMs; await new Promise((r) => setTimeout(r, 50))) {
    const line = engineLines().find((entry) => entry.cmd === cmd && entry.job_id === jobId);
    if (line) return line;
  }
  return null;
}

// Records the arguments of every call of command `name`.
async function recordCommand(name) {
  const seen = [];
  await session.page.route('**/__tarno/ipc/**', async (route) => {
    const url = decodeURIComponent(route.request().url());
    if (url.endsWith(`/${name}`)) seen.push(JSON.parse(route.request().postData() ?? '{}'));
    await route.continue();
  });
  return seen;
}

beforeEach(async () => {
  await session.page.unroute('**/__tarno/ipc/**');
  assessReply(null);
  await openPage(session);
});

// The Library, its panel for `epubId` and that panel's action `action`.
async function libraryAction(epubId, action) {
  await session.page.click('#tab-library');
  await session.page.click(`#library-list .lib-row[data-epub-id="${epubId}"]`);
  await session.page.click(`#library-detail .lib-action[data-action="${action}"]`);
}

async function openPolish(epubId) {
  await libraryAction(epubId, 'polish_book');
  await session.page.waitForFunction(
    (id) => window.__TARNO_PAGE__.page.polishBook?.epub_id === id && !document.getElementById('s-polish-options').hidden && !document.getElementById('view-polish').hidden,
    epubId,
  );
}

const viewFigures = () =>
  run(() => ({
    title: document.getElementById('polish-book-title').textContent,
    language: document.getElementById('polish-target-language-select').value,
    estimate: document.getElementById('polish-time-estimate').hidden ? null : document.getElementById('polish-time-estimate').textContent,
    hint: document.getElementById('polish-start-hint').hidden ? null : document.getElementById('polish-start-hint').textContent,
    start: !document.getElementById('polish-start-btn').disabled,
    preview: !document.getElementById('polish-preview-btn').disabled,
  }));

test('the Library\'s Polish opens the view with the book, its language, the estimate and the start gate', async () => {
  const cases = [
    { n: 1, meta: { title: 'Le Rouge', target_language: 'French' }, language: 'French' },
    { n: 2, meta: { title: 'Unmarked' }, language: 'Swedish' },
    { n: 3, meta: { title: 'Far Away', target_language: 'Klingon' }, language: 'Swedish' },
  ];
  for (const c of cases) writeBook(c.n, { meta: c.meta });
  jobRows(cases.map((c) => ({ jobId: `job-${c.n}`, epubId: bookId(c.n), status: 'complete' })));
  for (const c of cases) {
    await openPage(session);
    await openPolish(bookId(c.n));
    const seen = await viewFigures();
    assert.equal(seen.title, c.meta.title);
    assert.equal(seen.language, c.language, c.meta.title);
    assert.match(seen.estimate, new RegExp(`^${en['estimate.label']} ≈ \\$\\d+\\.\\d\\d$`));
    assert.deepEqual([seen.hint, seen.start, seen.preview], [null, true, true]);
  }
  // Without a key for the polish model's provider Start and Preview are held back, and say why.
  await run(() => {
    const page = window.__TARNO_PAGE__.page;
    page.providerKeyStatus = { ...page.providerKeyStatus, anthropic: false };
    window.__TARNO_POLISH__.updatePolishStartGate();
  });
  const blocked = await viewFigures();
  assert.deepEqual([blocked.hint, blocked.start, blocked.preview], [`⚠ ${en['start.blocker.addApiKey']}`, false, false]);
  assert.equal(await run(() => document.getElementById('polish-start-btn').title), en['start.blocker.addApiKey']);
});

test('a book whose translation did not finish stays in the Library, with a line in the log', async () => {
  const id = writeBook(4, { meta: { title: 'Half Done' }, summary: false });
  jobRows([{ jobId: 'job-4', epubId: id, status: 'complete' }]);
  await openPage(session);
  await libraryAction(id, 'polish_book');
  const line = `[polish] Half Done (${id}) is not polishable — staying in the Library`;
  assert.equal(await eventually(() => run((l) => window.__TARNO_PAGE__.debugLogLines().includes(l), line), true), true);
  assert.deepEqual(await run(() => [window.__TARNO_PAGE__.page.currentTab, document.getElementById('view-polish').hidden]), ['library', true]);
});

test('the assessment marks the cards a long passage would truncate in Batch, and none in Realtime', async () => {
  const id = writeBook(5, { meta: { title: 'Long Lines', target_language: 'French' } });
  jobRows([{ jobId: 'job-5', epubId: id, status: 'complete' }]);
  assessReply({ ok: true, required_output_tokens: 70000, translatable_chars: 30000 });
  await openPolish(id);
  await session.page.waitForFunction(() => !document.getElementById('polish-truncation-advisor').hidden);
  const marked = await run(() => [...document.querySelectorAll('#polish-model-picker .model-card')].filter((c) => c.querySelector('.tp-card-annot')).map((c) => c.dataset.model));
  assert.ok(marked.includes('claude-haiku-4-5-20251001'), marked.join());
  assert.equal(await run(() => document.getElementById('polish-truncation-advisor').textContent), en['polish.truncationAdvisor']);
  // Realtime re-polishes long passages itself: no marks.
  await session.page.click('label.speed-card:has(#polish-mode-realtime)');
  assert.deepEqual(await run(() => [document.querySelectorAll('#polish-model-picker .tp-card-annot').length, document.getElementById('polish-truncation-advisor').hidden]), [0, true]);
});

// The polish view on one book, with GPT-5.4 Mini chosen and `speed`.
async function setUpStart(n, { meta = { title: 'Moby Dick', author: 'Herman Melville', target_language: 'French' }, speed = 'realtime' } = {}) {
  const id = writeBook(n, { meta });
  jobRows([{ jobId: `job-${n}`, epubId: id, status: 'complete' }]);
  await openPage(session);
  await run(() => localStorage.setItem('tarno.chapterConcurrency', '4'));
  await openPage(session);
  await openPolish(id);
  await session.page.click('.family-tab[data-polish-family="openai"]');
  await session.page.click('#polish-model-picker .model-card[data-model="gpt-5.4-mini"]');
  await session.page.click(`label.speed-card:has(#polish-mode-${speed})`);
  return id;
}

// The reviewer menu sits in the Advanced options: chosen as its change does.
const chooseReviewer = (model) =>
  run((m) => {
    const select = document.getElementById('critic-model-select');
    select.value = m;
    select.dispatchEvent(new Event('change'));
  }, model);

// Waits for the view state `kind`; a timeout names the state reached and the log's end.
async function waitForKind(kind) {
  try {
    await session.page.waitForFunction((k) => window.__TARNO_PAGE__.page.translateViewState.kind === k, kind, { timeout: ceilingMs });
  } catch (error) {
    const seen = await run(() => [window.__TARNO_PAGE__.page.translateViewState, window.__TARNO_PAGE__.debugLogLines().slice(-8)]);
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  }
}

test('Start asks where to save "Author - Title (Polished).epub" and sends the speed\'s command with the view\'s choices', async () => {
  // The default reviewer is left for the engine to pick; one chosen is named.
  const cases = [
    { n: 6, speed: 'realtime', cmd: 'start_polish', reviewer: true, concurrency: 4 },
    { n: 7, speed: 'batch', cmd: 'start_polish_batch', reviewer: false, concurrency: undefined },
    { n: 14, speed: 'realtime', cmd: 'start_polish', reviewer: true, chosen: 'gpt-5.4', concurrency: 4 },
  ];
  for (const c of cases) {
    const id = await setUpStart(c.n, { speed: c.speed });
    if (c.reviewer) await run(() => document.getElementById('translation-notes-enable').click());
    if (c.chosen) await chooseReviewer(c.chosen);
    const saves = await recordCommand('plugin:dialog|save');
    const output = path.join(outputs, `polished-${c.n}.epub`);
    await session.control('dialogs', [{ paths: [output] }]);
    await session.page.click('#polish-start-btn');
    await waitForKind('translating');
    assert.equal(path.basename(saves[0].defaultPath), 'Herman Melville - Moby Dick (Polished).epub');
    const jobId = await run(() => window.__TARNO_PAGE__.page.focusedJobId);
    const line = await engineLine(c.cmd, jobId);
    assert.ok(line, `${c.cmd} reached the engine`);
    const expected = {
      epub_id: id,
      target_language: 'French',
      model: 'gpt-5.4-mini',
      intensity: 'standard',
      custom_instructions: '',
      output_path: output,
      critic_model: c.chosen,
      critic_disable: c.reviewer ? undefined : true,
      critic_guidance_only: c.reviewer,
      include_analysis: c.reviewer,
      chapter_concurrency: c.concurrency,
    };
    for (const [field, value] of Object.entries(expected)) assert.deepEqual(line[field], value, `${c.cmd} ${field}`);
    assert.ok(line.cost_estimate_usd > 0);
    assert.deepEqual(await run(() => [window.__TARNO_PAGE__.page.runViewKind, window.__TARNO_PAGE__.page.runJobKind]), ['polish', 'polish']);
    assert.equal(await run(() => localStorage.getItem('tarno.polishModel')), 'gpt-5.4-mini');
    await session.page.unroute('**/__tarno/ipc/**');
  }
});

test('the default reviewer is priced as the engine will run it and never holds Start back; a chosen one needs its key', async () => {
  await setUpStart(15);
  await run(() => document.getElementById('translation-notes-enable').click());
  const seen = (keys) =>
    run((keys) => {
      const page = window.__TARNO_PAGE__.page;
      page.providerKeyStatus = { ...page.providerKeyStatus, ...keys };
      // The menu's change redraws the estimate and the gate.
      document.getElementById('critic-model-select').dispatchEvent(new Event('change'));
      const { estimatePolishCost } = window.__TARNO_SETUP_PARTS__.prices;
      const book = page.polishBook;
      const review = (reviewer) => estimatePolishCost('gpt-5.4-mini', reviewer, Number(book.total_chapter_chars), Number(book.chapter_count), false, 'French').critic.toFixed(2);
      const summary = [...document.querySelectorAll('#polish-summary-list .summary-row')].map((row) => row.textContent);
      return {
        estimate: document.getElementById('polish-time-estimate').textContent,
        priced: { haiku: review('claude-haiku-4-5-20251001'), self: review('gpt-5.4-mini'), mistral: review('mistral/mistral-small-latest') },
        notes: summary,
        hint: document.getElementById('polish-start-hint').hidden ? null : document.getElementById('polish-start-hint').textContent,
        start: !document.getElementById('polish-start-btn').disabled,
      };
    }, keys);
  const suffix = (review) => fill('estimate.reviewSuffix', { review });

  // With the key the default reviewer runs; without it the polish model reviews itself.
  let view = await seen({ anthropic: true });
  assert.ok(view.estimate.endsWith(suffix(view.priced.haiku)), view.estimate);
  assert.deepEqual([view.hint, view.start], [null, true]);
  view = await seen({ anthropic: false });
  assert.ok(view.estimate.endsWith(suffix(view.priced.self)), view.estimate);
  assert.notEqual(view.priced.self, view.priced.haiku, 'the two reviewers cost differently');
  assert.deepEqual([view.hint, view.start], [null, true]);
  assert.ok(view.notes.some((row) => row.includes('GPT-5.4 Mini') && row.startsWith(en['summary.translationNotes'])), view.notes.join(' | '));

  // A reviewer chosen from the menu is priced as itself and needs its own key.
  await chooseReviewer('mistral/mistral-small-latest');
  view = await seen({ mistral: false });
  assert.ok(view.estimate.endsWith(suffix(view.priced.mistral)), view.estimate);
  assert.deepEqual([view.hint, view.start], [`⚠ ${fill('start.blocker.criticMissingKey', { provider: 'mistral' })}`, false]);
});

test('a book without an author is offered as "Title (Polished).epub"; a cancelled save starts nothing', async () => {
  await setUpStart(8, { meta: { title: 'Anonymous Tales', target_language: 'French' } });
  const saves = await recordCommand('plugin:dialog|save');
  await session.control('dialogs', [{ paths: [] }]);
  await session.page.click('#polish-start-btn');
  await eventually(async () => saves.length, 1);
  assert.equal(path.basename(saves[0].defaultPath), 'Anonymous Tales (Polished).epub');
  assert.equal(await run(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'idle');
  assert.equal(engineLines().some((line) => line.epub_id === bookId(8)), false);
});

test('a book edited by hand in both passes is warned about once, in three paragraphs; Cancel starts nothing', async () => {
  await setUpStart(9);
  await session.page.route('**/__tarno/ipc/count_book_edits', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, translate: { blocks: 3, chapters: 2 }, polish: { blocks: 1, chapters: 1 } }) }),
  );
  await session.control('record');
  await session.control('dialogs', [{ confirmed: false }]);
  await session.page.click('#polish-start-btn');
  const dialogs = await eventually(async () => (await session.control('record')).dialogs, [
    `message: ${[
      fill('polish.edits.draftWarning', { count: 3, chapters: 2 }),
      fill('polish.edits.polishedWarning', { count: 1, chapters: 1 }),
      en['polish.edits.buildHint'],
    ].join('\n\n')}`,
  ]);
  assert.equal(dialogs.length, 1, 'one warning and no save dialog');
  assert.equal(await run(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'idle');
});

test('presets fill the polish box and are sent in English until edited; saved sets keep 30, newest first', async () => {
  const id = await setUpStart(10);
  await session.page.click('.polish-style-card[data-style="close"]');
  const box = () => run(() => document.getElementById('polish-custom-instructions').value);
  assert.equal(await box(), en['polishStyle.preset.close']);
  assert.equal(await run(() => document.querySelector('.polish-style-card.is-active')?.dataset.style), 'close');
  // The recap names the preset; the instruction that goes out is the English text.
  assert.match(await run(() => document.getElementById('polish-summary-list').textContent), new RegExp(en['polishStyle.label.close']));
  assert.equal(await run(() => window.__TARNO_POLISH__.polishInstructionsToSend()), en['polishStyle.preset.close']);
  // An edit leaves the preset and is sent as typed.
  await session.page.click('#polish-advanced-btn');
  await session.page.type('#polish-custom-instructions', '!');
  assert.equal(await run(() => document.querySelector('.polish-style-card.is-active')), null);
  assert.equal(await run(() => window.__TARNO_POLISH__.polishInstructionsToSend()), `${en['polishStyle.preset.close']}!`);
  // Clicking the preset again fills it in; clicking it once more empties the untouched box.
  await session.page.click('#advanced-translate-cancel');
  await session.page.click('.polish-style-card[data-style="natural"]');
  await session.page.click('.polish-style-card[data-style="natural"]');
  assert.equal(await box(), '');

  // Saved sets: a 31st drops the oldest; a name longer than 40 characters is cut.
  const sets = Array.from({ length: 30 }, (_, i) => ({ name: `set ${i}`, text: `text ${i}` }));
  await run((list) => localStorage.setItem('tarno.savedInstructions.polish', JSON.stringify(list)), sets);
  await openPage(session);
  await openPolish(id);
  await session.page.click('#polish-advanced-btn');
  await session.page.fill('#polish-custom-instructions', 'Keep the sailors\' slang.');
  await session.page.click('#polish-instr-save-btn');
  await session.page.fill('#polish-instr-name-input', `${'n'.repeat(45)}`);
  await session.page.evaluate(() => {
    // The field's own limit is 40; a longer name typed some other way is cut as well.
    document.getElementById('polish-instr-name-input').value = 'n'.repeat(45);
  });
  await session.page.click('#polish-instr-name-confirm');
  const stored = await run(() => JSON.parse(localStorage.getItem('tarno.savedInstructions.polish')));
  assert.equal(stored.length, 30);
  assert.deepEqual(stored[0], { name: 'n'.repeat(40), text: 'Keep the sailors\' slang.' });
  assert.equal(stored.at(-1).name, 'set 28');
  assert.equal(await run(() => document.getElementById('polish-instr-select').value), 'n'.repeat(40));
});

test('in a German interface an untouched preset reads German and goes out in English', async () => {
  const de = JSON.parse(readFileSync(new URL('../../web/locales/de.json', import.meta.url), 'utf8'));
  assert.notEqual(de['polishStyle.preset.close'], en['polishStyle.preset.close']);
  await run(() => localStorage.setItem('tarno.uiLanguage', 'de'));
  try {
    await setUpStart(20);
    assert.equal(await run(() => document.documentElement.lang), 'de');
    await session.page.click('.polish-style-card[data-style="close"]');
    assert.equal(await run(() => document.getElementById('polish-custom-instructions').value), de['polishStyle.preset.close']);
    assert.equal(await run(() => window.__TARNO_POLISH__.polishInstructionsToSend()), en['polishStyle.preset.close']);
  } finally {
    await run(() => localStorage.removeItem('tarno.uiLanguage'));
  }
});

test('instructions remembered from another book show the carry-over notice until kept for this book', async () => {
  const first = writeBook(11, { meta: { title: 'First', target_language: 'French' } });
  const second = writeBook(12, { meta: { title: 'Second', target_language: 'French' } });
  jobRows([{ jobId: 'job-11', epubId: first, status: 'complete' }, { jobId: 'job-12', epubId: second, status: 'complete' }]);
  await openPage(session);
  await openPolish(first);
  await session.page.click('#polish-advanced-btn');
  await session.page.fill('#polish-custom-instructions', 'Use British spelling throughout the whole book.');
  await session.page.click('#advanced-translate-cancel');
  const notice = () => run(() => (document.getElementById('polish-instr-carryover').hidden ? null : document.getElementById('polish-instr-carryover-snippet').textContent));
  assert.equal(await notice(), null, 'typed for this book: no notice');
  // After a restart another book opens with the text still on.
  await openPage(session);
  await openPolish(second);
  assert.equal(await notice(), fill('adv.instrCarry.snippet', { text: 'Use British spelling throughout the whole book.' }));
  await session.page.click('#polish-instr-carryover-keep');
  assert.equal(await notice(), null);
  await openPage(session);
  await openPolish(second);
  assert.equal(await notice(), null, 'kept for this book across a restart');
});

test('Preview one chapter runs on the progress grid and shows the translation beside the polished chapter', async () => {
  const id = await setUpStart(13);
  const preview = path.join(session.data, id, 'polish_preview');
  mkdirSync(preview, { recursive: true });
  writeFileSync(path.join(preview, 'production_summary.json'), JSON.stringify({ preview_chapter_sid: 'c1', preview_chapter_name: 'Loomings', preview_word_count: 2200 }));
  writeFileSync(path.join(preview, 'translated_chapter.xhtml'), '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>Appelez-moi Ismaël, dit-il.</p></body></html>');
  writeFileSync(path.join(preview, 'c1.xhtml'), '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>Appelez-moi Ismaël.</p></body></html>');
  await session.control('dialogs', [{ confirmed: true }]);
  await session.page.click('#polish-preview-btn');
  await waitForKind('preview-running');
  const steps = await run(() => [...document.querySelectorAll('#chapter-grid [data-box-id]')].map((s) => s.dataset.boxId));
  assert.deepEqual(steps, ['reading', 'polishing', 'done']);
  const jobId = await run(() => window.__TARNO_PAGE__.page.focusedJobId);
  const line = await engineLine('start_polish_preview', jobId);
  assert.deepEqual([line.epub_id, line.model, line.target_language, line.intensity], [id, 'gpt-5.4-mini', 'French', 'standard']);
  // The engine's row says the preview is done.
  execFileSync(process.env.MAKE_STATE_DB, [
    path.join(session.data, 'state.db'),
    `INSERT INTO job_state (job_id, epub_id, job_kind, status, phase, target_language, model, mode, provider, current_chapter, total_chapters,
       submitted_at, finished_at, updated_at, cancelled)
     VALUES ('${jobId}', '${id}', 'polish_preview', 'complete', 'done', 'French', 'gpt-5.4-mini', 'realtime', 'openai', 1, 1,
       ${Date.now() / 1000 - 5}, ${Date.now() / 1000}, ${Date.now() / 1000}, 0)`,
  ]);
  await waitForKind('preview-result');
  await session.page.waitForFunction(() => document.querySelectorAll('#preview-columns .preview-col').length === 2);
  const result = await run(() => ({
    chapter: document.getElementById('preview-result-chapter').textContent,
    heads: [...document.querySelectorAll('#preview-columns .preview-col-head')].map((h) => h.textContent),
    texts: [...document.querySelectorAll('#preview-columns .preview-col-body')].map((b) => b.textContent.trim()),
    full: !document.getElementById('preview-polish-full-btn').hidden,
  }));
  assert.deepEqual(result, {
    chapter: 'Loomings',
    heads: [en['compare.side.translation'], en['compare.side.polished']],
    texts: ['Appelez-moi Ismaël, dit-il.', 'Appelez-moi Ismaël.'],
    full: true,
  });
  // Discard goes back to the polish options, the book still set up.
  await session.page.click('#preview-discard-btn');
  await session.page.waitForFunction(() => !document.getElementById('s-polish-options').hidden);
  assert.equal(await run(() => window.__TARNO_PAGE__.page.polishBook?.epub_id), id);
});

test('the Translate tab\'s hidden polish option needs a glossary and Realtime, and says which it lacks', async () => {
  const cases = [
    { glossary: true, speed: 'realtime', title: '' },
    { glossary: false, speed: 'realtime', title: en['translate.polish_toggle.needs_glossary'] },
    // Batch wins over the missing glossary.
    { glossary: false, speed: 'batch', title: en['translate.polish_toggle.batch_disabled'] },
    { glossary: true, speed: 'batch', title: en['translate.polish_toggle.batch_disabled'] },
  ];
  for (const c of cases) {
    const seen = await run(({ glossary, speed }) => {
      const toggle = document.getElementById('glossary-toggle');
      if (toggle.checked !== glossary) toggle.click();
      window.__TARNO_TRANSLATE__.setTranslateSpeed(speed);
      const polish = document.getElementById('polish-toggle');
      return { disabled: polish.disabled, title: polish.title, model: document.getElementById('polish-model-select').disabled };
    }, c);
    assert.deepEqual(seen, { disabled: c.title !== '', title: c.title, model: true }, JSON.stringify(c));
  }
  // Ticked with a glossary in Realtime, its intensity and model can be chosen.
  const open = await run(() => {
    window.__TARNO_TRANSLATE__.setTranslateSpeed('realtime');
    const glossary = document.getElementById('glossary-toggle');
    if (!glossary.checked) glossary.click();
    document.getElementById('polish-toggle').click();
    return [document.getElementById('polish-model-select').disabled, document.querySelector('input[name="translate-intensity"]').disabled];
  });
  assert.deepEqual(open, [false, false]);
});

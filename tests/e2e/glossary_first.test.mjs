// Glossary first, then the translation, in the real window against the fake provider:
// a book set to have its glossary reviewed first builds the glossary, the editor opens,
// a name's rendering is changed and saved, and the translation that starts from the
// editor carries the new rendering in its prompt and writes it into the book; in real
// time and in batch. Then the series picker over a Library of books in two languages
// and by two authors.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { startFakeProvider } from './fixtures.mjs';
import { drop, en, jobRow, press, pressUntil, reload, roadWindow, runCeilingMs, saveOpenAiKey, shoot, startOpen, waitForKind } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { MAKE_EPUB, FAKE_PROVIDER_BIN } = process.env;
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

// Translations write the prompt glossary's renderings; batches are polled often.
const { provider, url: providerUrl } = await startFakeProvider(FAKE_PROVIDER_BIN, ['--follow-glossary']);
after(() => provider.kill());
const { app, folder, stateDb } = roadWindow('glossary-first', providerUrl, { TARNO_TEST_BATCH_POLL_MS: '200' });
// The window's session: set once the window has booted, taken by each test.
let session;
const data = join(folder, 'data');

const story = join(folder, 'story.txt');
writeFileSync(story, 'Elena crossed the mill-race at dawn while Tomas slept.\nThen Tomas found Elena by the mill-race again.\n');
function book(name) {
  const file = join(folder, `${name}.epub`);
  execFileSync(MAKE_EPUB, [file, '3', '2', name, story]);
  return file;
}

const page = (script, args = []) => session.execute(script, args);
const zipText = (file, entry) => execFileSync('unzip', ['-p', file, entry]).toString();

// The book dropped, French and GPT-5.4 Mini at `speed`, Auto-glossary on and the review
// before translating ticked.
async function setUp(file, speed) {
  await drop(session, file);
  await session.waitFor('return window.__TARNO_PAGE__.page.assessmentReport !== null', ceilingMs);
  await page(`const select = document.getElementById('target-language-select');
    select.value = 'French';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await press(session, '.family-tab[data-family="openai"]');
  await press(session, '.model-card[data-model="gpt-5.4-mini"]');
  await press(session, `label.speed-card:has(#mode-${speed})`);
  // A click a loaded machine loses would leave the section shut or the switch off.
  if (await page("return document.getElementById('glossary-section').classList.contains('is-collapsed')")) {
    await pressUntil(session, '#glossary-disclosure-btn', "return !document.getElementById('glossary-section').classList.contains('is-collapsed')");
  }
  if (!(await page("return document.getElementById('glossary-toggle').checked"))) {
    await pressUntil(session, '#glossary-toggle', "return document.getElementById('glossary-toggle').checked");
  }
  await session.waitFor("return document.getElementById('review-before-translate-toggle').checked && !document.getElementById('review-before-translate-toggle').disabled");
  await session.waitFor("return !document.getElementById('start-btn').disabled", ceilingMs);
}

// Glossary built, Elena's rendering changed in the editor and saved; answers the book id.
async function reviewAndRename(shotName) {
  await waitForKind(session, 'glossary-review', runCeilingMs);
  await session.waitFor("return document.querySelector('#glossary-edit-body [data-ge-nr-card]') !== null", ceilingMs);
  const epubId = await page('return window.__TARNO_PAGE__.page.translateViewState.epubId');
  const built = JSON.parse(readFileSync(join(data, epubId, 'glossary.json'), 'utf8'));
  assert.deepEqual(built.name_renderings.map((r) => [r.source, r.target_rendering]).sort(), [['Elena', 'Elena-r'], ['Tomas', 'Tomas-r']]);
  await page(`const card = [...document.querySelectorAll('#glossary-edit-body [data-ge-nr-card]')]
      .find((c) => c.querySelector('[data-ge-nr="source"]').value === 'Elena');
    const input = card.querySelector('[data-ge-nr="target_rendering"]');
    input.focus();
    input.value = 'Jelena';
    input.dispatchEvent(new Event('input', { bubbles: true }));`);
  await shoot(session, shotName);
  await press(session, '#glossary-edit-save-btn');
  await session.waitFor(`const s = document.getElementById('glossary-edit-status'); return !s.hidden && s.firstChild?.textContent === ${JSON.stringify(en['glossaryEdit.saveOk'])}`, ceilingMs);
  const saved = JSON.parse(readFileSync(join(data, epubId, 'glossary.json'), 'utf8'));
  assert.equal(saved.name_renderings.find((r) => r.source === 'Elena').target_rendering, 'Jelena');
  return epubId;
}

// The translation the editor starts: its prompt carries Jelena, and every chapter holds it.
async function translationCarriesRename(epubId, jobId) {
  const prompt = JSON.stringify(JSON.parse(readFileSync(join(data, epubId, 'translate_prompt.json'), 'utf8')));
  assert.ok(prompt.includes('Elena → Jelena'), 'the prompt carries the edited rendering');
  assert.ok(!prompt.includes('Elena-r'), 'and not the one the engine built');
  const row = jobRow(stateDb, jobId);
  assert.equal(row.status, 'complete', JSON.stringify(row));
  const chapters = execFileSync('unzip', ['-Z1', row.output_path]).toString().split('\n').filter((e) => /ch\d+\.xhtml$/.test(e));
  assert.equal(chapters.length, 3);
  for (const chapter of chapters) assert.match(zipText(row.output_path, chapter), /Jelena CROSSED THE mill-race-tr/, chapter);
}

// Start with the review ticked: the glossary run at `speed`, the editor, Start from the
// editor and the save dialog, the translation run to its end.
async function glossaryFirstRoad(bookName, speed, shotName) {
  await setUp(book(bookName), speed);
  await startOpen(session);
  await shoot(session, `glossary-setup-${speed}`);
  await press(session, '#start-btn');
  await waitForKind(session, 'glossary-generating');
  // The screen shows the run at once; its log line follows when the engine has taken it.
  const started = ` deep=false auto=true batch=${speed === 'batch'} (translate)`;
  await session.waitFor(`return window.__TARNO_PAGE__.debugLogLines()
    .some((line) => line.startsWith('[start_glossary] job_id=') && line.endsWith(${JSON.stringify(started)}))`, ceilingMs);
  const epubId = await reviewAndRename(shotName);
  assert.equal(await page("return document.getElementById('glossary-edit-translate-btn').textContent"), en['glossaryEdit.startTranslationBtn']);

  await press(session, '#glossary-edit-translate-btn');
  await pressInDialog(en['start.saveDialogTitle'], 'Return');
  await waitForKind(session, 'translating', ceilingMs);
  const jobId = await page('return window.__TARNO_PAGE__.page.focusedJobId');
  await waitForKind(session, 'completed');
  await translationCarriesRename(epubId, jobId);
}

test('in real time: glossary first, the rendering changed in the editor, and the translation carries it', async () => {
  ({ session } = app);
  await saveOpenAiKey(session);
  await glossaryFirstRoad('Mill Race', 'realtime', 'glossary-first-editor');
});

test('in batch: the glossary chain is queued at the provider, then the batch translation carries the edit', async () => {
  ({ session } = app);
  await reload(session);
  await glossaryFirstRoad('Mill Race Two', 'batch', 'glossary-first-editor-batch');
});

test("the preview's glossary review: built first, the rendering changed, and the preview chapter carries it", async () => {
  ({ session } = app);
  await reload(session);
  await setUp(book('Mill Race Three'), 'realtime');
  await press(session, '#preview-btn');
  await waitForKind(session, 'preview-config', ceilingMs);
  if (!(await page("return document.getElementById('preview-glossary-toggle').checked"))) await press(session, '#preview-glossary-toggle');
  if (!(await page("return document.getElementById('preview-review-glossary-toggle').checked"))) await press(session, '#preview-review-glossary-toggle');
  await press(session, '#run-preview-btn');
  await waitForKind(session, 'glossary-generating');
  await session.waitFor(`return window.__TARNO_PAGE__.debugLogLines()
    .some((line) => line.startsWith('[start_glossary] job_id=') && line.endsWith(' deep=false auto=true (review-before-preview)'))`, ceilingMs);
  await reviewAndRename('glossary-preview-editor');
  assert.equal(await page("return document.getElementById('glossary-edit-translate-btn').textContent"), en['glossaryEdit.startPreviewBtn']);
  await press(session, '#glossary-edit-translate-btn');
  await waitForKind(session, 'preview-result');
  await session.waitFor("return document.getElementById('preview-columns').textContent.includes('Jelena')", ceilingMs).catch(async (error) => {
    throw new Error(`${error.message}: ${await page("return document.getElementById('preview-columns').textContent.slice(0, 400)")}`);
  });
});

// A finished book in the data folder, as the engine leaves one: its record and glossary.
function libraryBook(epubId, { title, author, target, names, voice }) {
  const dir = join(data, epubId);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'meta.json'), JSON.stringify({ title, author, target_language: target, uploaded_at: `2026-0${names % 9 + 1}-01T00:00:00Z`, filename: `${title}.epub` }));
  const glossary = { schema_version: 2, names: Array.from({ length: names }, (_, i) => `Name${i}`), terms: [{ term: 'mill-race', description: '', suggested_translation: 'bief' }] };
  if (voice) Object.assign(glossary, { voice_profile: { tone: 'wry' }, character_voices: [{ name: 'Name0', speech_traits: 'terse' }] });
  writeFileSync(join(dir, 'glossary.json'), JSON.stringify(glossary));
}

test('the series picker offers the books translated into the target, the same author first, and locks an inherited voice', async () => {
  ({ session } = app);
  libraryBook('5eed00000001', { title: 'Saga One', author: 'Ann Leckie', target: 'French', names: 4, voice: true });
  libraryBook('5eed00000002', { title: 'Other Saga', author: 'Frank Herbert', target: 'French', names: 3, voice: false });
  libraryBook('5eed00000003', { title: 'Saga Deutsch', author: 'Ann Leckie', target: 'German', names: 2, voice: true });
  const before = readdirSync(data).length;
  await reload(session);
  const file = join(folder, 'Saga Two.epub');
  execFileSync(MAKE_EPUB, [file, '2', '2', 'Saga Two', story]);
  await drop(session, file);
  await session.waitFor('return window.__TARNO_PAGE__.page.assessmentReport !== null', ceilingMs);
  // The fixture's books carry no author: the picked one is taken as Ann Leckie's.
  await page("window.__TARNO_PAGE__.page.assessmentReport = { ...window.__TARNO_PAGE__.page.assessmentReport, author: 'Ann Leckie' }");
  await page(`const select = document.getElementById('target-language-select');
    select.value = 'French';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  if (await page("return document.getElementById('glossary-section').classList.contains('is-collapsed')")) await press(session, '#glossary-disclosure-btn');
  if (!(await page("return document.getElementById('deep-analysis-toggle').checked"))) await press(session, '#deep-analysis-toggle');
  await press(session, '#series-toggle');
  await session.waitFor("return document.querySelector('#series-seed-select optgroup') !== null", ceilingMs);
  const groups = await page(`return [...document.querySelectorAll('#series-seed-select optgroup')]
    .map((g) => [g.label, [...g.querySelectorAll('option')].map((o) => o.value)])`);
  // The books translated above are French too, by nobody named: other books.
  assert.deepEqual(groups.map(([label]) => label), [en['glossary.series.groupSameAuthor'], en['glossary.series.groupOther']]);
  assert.deepEqual(groups[0][1], ['5eed00000001']);
  assert.ok(groups[1][1].includes('5eed00000002') && !groups[1][1].includes('5eed00000003'), JSON.stringify(groups));
  await page(`const select = document.getElementById('series-seed-select');
    select.value = '5eed00000001';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  const seen = await page(`return {
    note: document.getElementById('series-seed-note').innerText.split('\\n')[0],
    locked: document.getElementById('deep-analysis-toggle').disabled,
    voiceNote: document.getElementById('series-voice-note').checkVisibility(),
    review: document.getElementById('review-before-translate-toggle').checked };`);
  assert.deepEqual(seen, { note: fill('glossary.series.carrying', { names: 4, terms: 1, voices: 1 }), locked: true, voiceNote: true, review: true });
  await shoot(session, 'glossary-series-picker');
  assert.equal(readdirSync(data).length, before, 'choosing reads, and writes nothing');
});

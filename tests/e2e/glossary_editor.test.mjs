// The glossary editor in the real window, on a glossary the engine built against the
// fake provider: counts and badges from the engine's own count, an edit saved by the
// engine and still there after the application was killed and started again, the name
// audit through the engine, the peek at a running book's glossary and at a preview's,
// and a glossary that cannot be read shown as such and never saved over.
// With TARNO_SHOTS naming a folder, the main states are left there as screenshots.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BOOTED, Driver, removeScratch } from './webdriver.mjs';
import { startFakeProvider } from './fixtures.mjs';
import { press as pressWhenStill, shoot } from './road_kit.mjs';
import { benchmarkStep, bigGlossary, measureRendering } from '../page/glossary_bench.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, FAKE_PROVIDER_BIN } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));
const runCeilingMs = 240_000;

const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-glossary-'));
const names = ['Elena', 'Marek', 'Ines', 'Halvard', 'Torvin', 'Sabine', 'Oskar', 'Lucia', 'Bramwell', 'Greta', 'Jonas', 'Vera', 'Pieter', 'Alma'];
const text = join(folder, 'story.txt');
writeFileSync(
  text,
  [
    `${names.slice(0, 7).join(' and ')} walked past the loam-pit at dusk.`,
    `${names.slice(7).join(' and ')} argued over the grey-tithe by the loam-pit.`,
    `Then ${names.join(', ')} paid the grey-tithe and went home.`,
  ].join('\n'),
);
const book = join(folder, 'Salt Road.epub');
execFileSync(MAKE_EPUB, [book, '3', '3', 'Salt Road', text]);

const { provider, url: providerUrl } = await startFakeProvider(FAKE_PROVIDER_BIN);
const env = {
  OPENAI_API_KEY: 'sk-e2e-glossary',
  TARNO_TEST_OPENAI_BASE_URL: `${providerUrl}/v1`,
  TARNO_SIDECAR: TARNO_SIDECAR_BIN,
  ...(process.env.TARNO_SHOTS_SCHEME === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {}),
};

const driver = await Driver.start({ env });
let session = null;
after(async () => {
  await session?.close().catch(() => {});
  await driver.stop().catch(() => {});
  provider.kill();
  removeScratch(folder);
});

const data = join(driver.home, 'data', 'Tarno');

async function openWindow() {
  session = await driver.newSession(TARNO_BIN);
  await session.waitFor(BOOTED);
  await session.execute(`
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen', 'tarno.libraryIntroSeen']) localStorage.setItem(key, '1');
    document.documentElement.dataset.booted = 'reloading';
    setTimeout(() => location.reload(), 0);`);
  await session.waitFor(BOOTED);
}

const page = (script, args = []) => session.execute(script, args);
const invoke = (command, args) =>
  session.executeAsync(
    `const [command, args, done] = arguments;
     window.__TARNO_IPC__.invoke(command, args).then(done, (error) => done({ error: String(error) }));`,
    [command, args],
  );

// A click as the user makes it, once the control is there, holds still and nothing opens.
const press = (selector) => pressWhenStill(session, selector, { settled: true });

// Types into the element `selector` names, or the focused one when it is null.
async function typeInto(selector, value) {
  await page(
    `const el = arguments[0] === null ? document.activeElement : document.querySelector(arguments[0]);
     el.focus();
     el.value = arguments[1];
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    [selector, value],
  );
}

// Marks the entry of `selector` whose first field holds `value` as [data-pick].
const pick = (selector, value) =>
  page(`for (const old of document.querySelectorAll('[data-pick]')) delete old.dataset.pick;
    [...document.querySelectorAll(arguments[0])].find((e) => e.querySelector('input').value === arguments[1]).dataset.pick = '1';`, [selector, value]);
const statusText = () => page("const s = document.getElementById('glossary-edit-status'); return s.hidden ? null : s.firstChild?.textContent ?? '';");
const waitStatus = (expected) => session.waitFor(`const s = document.getElementById('glossary-edit-status'); return !s.hidden && s.firstChild?.textContent === ${JSON.stringify(expected)};`, runCeilingMs);

async function openFromLibrary(epubId) {
  await press('#tab-library');
  await session.waitFor(`return document.querySelector('#library-list .lib-row[data-epub-id="${epubId}"]') !== null`);
  // A row already selected closes its panel when clicked again.
  if (!(await page(`return document.querySelector('#library-list .lib-row[data-epub-id="${epubId}"]').classList.contains('is-selected')`))) {
    await press(`#library-list .lib-row[data-epub-id="${epubId}"]`);
  }
  await press('#library-detail .lib-action[data-action="glossary"]');
  await session.waitFor(`const p = window.__TARNO_PAGE__.page;
    return p.translateViewState.kind === 'glossary-review' && p.translateViewState.epubId === '${epubId}'
      && document.getElementById('glossary-edit-progress').hidden && document.querySelector('#glossary-edit-body > *') !== null;`, runCeilingMs);
}

const glossaryOnDisk = (epubId) => JSON.parse(readFileSync(join(data, epubId, 'glossary.json'), 'utf8'));

let epubId = null;

test('the engine builds a glossary; the editor shows it with counts, and an edit saved survives a killed application', async () => {
  await openWindow();
  const jobId = await invoke('start_glossary', {
    epubPath: book, target: 'French', glossaryFastModel: 'gpt-5.4-mini', glossaryStyleModel: 'gpt-5.4-mini',
    autoGlossary: true, deepAnalysis: true, batch: false,
  });
  assert.equal(typeof jobId, 'string', JSON.stringify(jobId));
  await session.waitFor(`return window.__TARNO_IPC__.invoke('get_job_status', { jobId: '${jobId}' }).then((row) => row?.status === 'complete' && row.epub_id)`, runCeilingMs);
  epubId = (await invoke('get_job_status', { jobId })).epub_id;
  const built = glossaryOnDisk(epubId);
  assert.ok(built.names.length >= 12, JSON.stringify(built.names));
  assert.ok(built.terms.some((t) => t.term === 'loam-pit'), JSON.stringify(built.terms));

  // Opening counts the book once: the engine writes the counts the badges show.
  await openFromLibrary(epubId);
  const seen = await page(`return {
    chips: [...document.querySelectorAll('[data-ge-tab="names"] .ge-name-chip')].map((c) => [c.querySelector('input').value, c.querySelector('.ge-badge')?.textContent ?? null]),
    tabs: [...document.querySelectorAll('[data-ge-tab-btn]')].map((t) => t.dataset.geTabBtn),
    translate: document.getElementById('glossary-edit-translate-btn').hidden,
    title: document.getElementById('glossary-edit-title').textContent,
  };`);
  assert.ok(readdirSync(join(data, epubId)).includes('glossary_occurrences.json'));
  assert.equal(seen.chips.length, built.names.length);
  assert.ok(seen.chips.every(([, badge]) => /^×\d+$/.test(badge ?? '')), JSON.stringify(seen.chips));
  assert.deepEqual(seen.tabs, ['names', 'terms', 'phrases', 'voice']);
  assert.equal(seen.translate, true, 'a Library flow offers no translation start');
  assert.equal(seen.title, en['glossaryEdit.title']);
  await shoot(session, 'glossary-names');

  await press('[data-ge-tab-btn="terms"]');
  const options = await page("return [...document.querySelectorAll('#ge-min-term-occurrences option')].map((o) => o.textContent)");
  assert.equal(options.length, 9);
  assert.match(options[0], /^2 times — \d+ terms$/);
  await pick('[data-ge-term-row]', 'loam-pit');
  await typeInto('[data-pick] input[data-ge-term="suggested_translation"]', 'fosse à glaise');
  await shoot(session, 'glossary-terms');
  await press('[data-ge-tab-btn="voice"]');
  await shoot(session, 'glossary-voice');

  await press('#glossary-edit-save-btn');
  await waitStatus(en['glossaryEdit.saveOk']);
  const saved = glossaryOnDisk(epubId);
  assert.deepEqual(saved.user_authored, { terms: ['loam-pit'] });
  assert.equal(saved.terms.find((t) => t.term === 'loam-pit').suggested_translation, 'fosse à glaise');
  assert.deepEqual(saved.extracted_by, built.extracted_by, 'what the engine wrote and the editor does not show is kept');
  assert.deepEqual(saved.voice_profile.signature_devices, built.voice_profile.signature_devices);

  // Killed, not quit: the edit is on disk and the next start shows it.
  const apps = execFileSync('pgrep', ['-P', String(driver.proc.pid)]).toString().trim().split('\n').map(Number);
  for (const pid of apps) process.kill(pid, 'SIGKILL');
  await session.close().catch(() => {});
  await openWindow();
  await openFromLibrary(epubId);
  await press('[data-ge-tab-btn="terms"]');
  await pick('[data-ge-term-row]', 'loam-pit');
  assert.equal(await page("return document.querySelector('[data-pick] input[data-ge-term=\"suggested_translation\"]').value"), 'fosse à glaise');
  assert.equal(await page("return document.querySelector('[data-pick] .ge-badge').textContent.endsWith('✎')"), true);
  assert.deepEqual(glossaryOnDisk(epubId).user_authored, { terms: ['loam-pit'] });
});

test('the name audit asks the engine, lists what all three checks agree on, and removes it from the screen only', async () => {
  assert.ok(epubId, 'the glossary of the first test');
  await page("const s = document.getElementById('glossary-fast-model-select'); s.value = 'gpt-5.4-mini'; s.dispatchEvent(new Event('change'));");
  await press('[data-ge-tab-btn="names"]');
  await press('[data-ge-tab="names"] .ge-list-actions .ge-add-btn');
  await typeInto(null, 'Charles Dickens');
  const onScreen = await page("return document.querySelectorAll('input[data-ge-name]').length");
  await press('#ge-audit-names-btn');
  await session.waitFor("return document.getElementById('audit-names-dialog').open", runCeilingMs);
  const listed = await page("return { list: [...document.querySelectorAll('#audit-names-list li')].map((li) => li.textContent), hint: document.getElementById('audit-names-hint').textContent }");
  assert.deepEqual(listed.list, ['Charles Dickens']);
  assert.equal(listed.hint, fill('glossaryEdit.audit.hint_one', { count: 1, checked: onScreen }));
  await shoot(session, 'glossary-audit');
  await press('#audit-names-confirm');
  await waitStatus(fill('glossaryEdit.audit.removed_one', { count: 1 }));
  assert.equal(await page("return [...document.querySelectorAll('input[data-ge-name]')].some((i) => i.value === 'Charles Dickens')"), false);
  assert.ok(!glossaryOnDisk(epubId).names.includes('Charles Dickens'), 'nothing is written before a save');
});

test('the peek shows a running book\'s names, terms and voice, and a preview\'s own glossary', async () => {
  assert.ok(epubId, 'the glossary of the first test');
  const peek = async (view, kind) => {
    await session.executeAsync(
      `const [id, view, kind, done] = arguments;
       const { page } = window.__TARNO_PAGE__;
       page.translateViewState = { kind };
       page.currentEpubId = id;
       window.__TARNO_GLOSSARY__.showGlossaryPeek(view).then(() => done());`,
      [epubId, view, kind],
    );
    return page("return { headings: [...document.querySelectorAll('#glossary-peek-body .gp-heading')].map((h) => h.textContent), text: document.getElementById('glossary-peek-body').innerText }");
  };
  const terms = await peek('terms', 'translating');
  assert.equal(terms.headings[0], fill('glossaryPeek.namesCount', { count: glossaryOnDisk(epubId).names.length }));
  assert.match(terms.text, /loam-pit/);
  await shoot(session, 'glossary-peek-terms');
  const voice = await peek('voice', 'translating');
  assert.deepEqual(voice.headings, [en['glossaryPeek.voiceProfile'], en['glossaryPeek.characterVoices'], en['glossaryPeek.styleExamples']]);
  assert.doesNotMatch(voice.text, /\{"/, 'records are named by their own keys');
  assert.match(voice.text, /It rained\./);
  await shoot(session, 'glossary-peek-voice');
  mkdirSync(join(data, epubId, 'preview'), { recursive: true });
  writeFileSync(join(data, epubId, 'preview', 'glossary.json'), JSON.stringify({ names: ['Preview Only'], terms: [] }));
  const preview = await peek('terms', 'preview-running');
  assert.deepEqual(preview.headings, [fill('glossaryPeek.namesCount', { count: 1 })]);
  assert.match(preview.text, /Preview Only/);
  await page("document.getElementById('glossary-peek-modal').close(); window.__TARNO_PAGE__.page.translateViewState = { kind: 'glossary-review' };");
});

test('a glossary that cannot be read is shown as unreadable and the save refuses to write over it', async () => {
  assert.ok(epubId, 'the glossary of the first test');
  // Leave the open editor without saving, then break the file.
  await session.executeAsync(`const done = arguments[0]; window.__TARNO_JOBS__.setTranslateViewState({ kind: 'idle' }); window.__TARNO_PAGE__.switchTab('library').then(() => done());`);
  const file = join(data, epubId, 'glossary.json');
  const broken = Buffer.concat([readFileSync(file).subarray(0, 40), Buffer.from([0xff, 0xfe, 0xfd])]);
  writeFileSync(file, broken);
  await openFromLibrary(epubId);
  const paragraph = await page("return document.querySelector('#glossary-edit-body .ge-load-error')?.textContent ?? null");
  assert.match(paragraph ?? '', /^This book has a glossary, but Tarno could not read it: /);
  await press('#glossary-edit-save-btn');
  await session.waitFor("return !document.getElementById('glossary-edit-status').hidden");
  assert.match(await statusText(), /^Saving is disabled: the existing glossary could not be read \(/);
  await shoot(session, 'glossary-unreadable');
  assert.deepEqual(readFileSync(file), broken);
});

test('2,000 names and 5,000 terms open, filter and save in the real window, rendered within three times a plain list', async () => {
  const big = 'b16b16b16b16';
  const { names: many, terms, counts } = bigGlossary();
  mkdirSync(join(data, big), { recursive: true });
  writeFileSync(join(data, big, 'meta.json'), JSON.stringify({ title: 'Big Book' }));
  writeFileSync(join(data, big, 'glossary.json'), JSON.stringify({ names: many, terms }));
  writeFileSync(join(data, big, 'glossary_occurrences.json'), JSON.stringify(counts));
  await session.executeAsync(`const [id, done] = arguments; window.__TARNO_GLOSSARY__.openGlossaryEditor(id, '', 'Big Book', null).then(() => done());`, [big]);
  await session.waitFor("return document.querySelectorAll('#glossary-edit-body [data-ge-term-row]').length === 5000", runCeilingMs);
  const step = async (args) => {
    const answer = await session.executeAsync(
      `const [args, done] = arguments; (${benchmarkStep.toString()})(args).then(done, (error) => done({ error: String(error) }));`,
      [args],
    );
    assert.equal(answer.error, undefined, answer.error);
    return answer;
  };
  const timing = await measureRendering(step, { names: many, terms });
  const ratio = timing.editorMs / timing.plainMs;
  console.log(`real window: glossary editor render ${timing.editorMs.toFixed(1)} ms, plain list ${timing.plainMs.toFixed(1)} ms: ratio ${ratio.toFixed(2)}; filter ${timing.filterMs.toFixed(1)} ms`);
  assert.ok(ratio <= 3, `render ratio ${ratio.toFixed(2)}`);
  assert.equal(timing.shown, 111);
  await shoot(session, 'glossary-big-filtered');
  await press('#glossary-edit-save-btn');
  await waitStatus(en['glossaryEdit.saveOk']);
  const saved = glossaryOnDisk(big);
  assert.deepEqual([saved.names.length, saved.terms.length], [2000, 5000]);
});

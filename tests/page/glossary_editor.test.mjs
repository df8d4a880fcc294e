// The glossary editor against the real glossary commands and the real engine's save:
// book folders with a glossary and its counts in the development host's data folder,
// the lists and their tools, saving, an unreadable glossary, the name audit (its
// engine run answered by the test) and the peek.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { eventually, openPage } from './harness.mjs';
import { bookId, writeBooks } from './library_fixture.mjs';
import { returningUserSession } from './shell_session.mjs';
import { benchmarkStep, bigGlossary, measureRendering } from './glossary_bench.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

process.env.TARNO_SIDECAR = path.resolve(path.dirname(process.env.TARNO_DEVHOST ?? '.'), '../../bin/tarno-sidecar');

let session;
returningUserSession((s) => {
  session = s;
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const until = (fn, arg) => session.page.waitForFunction(fn, arg);
const glossaryFile = (n, name = 'glossary.json') => path.join(session.data, bookId(n), name);
// Marks the entry of `selector` whose first field holds `value` as [data-pick].
const pick = (selector, value) =>
  run(([sel, v]) => {
    for (const old of document.querySelectorAll('[data-pick]')) delete old.dataset.pick;
    [...document.querySelectorAll(sel)].find((e) => e.querySelector('input').value === v).dataset.pick = '1';
  }, [selector, value]);
const statusText = () => run(() => (document.getElementById('glossary-edit-status').hidden ? null : document.getElementById('glossary-edit-status').firstChild?.textContent ?? ''));

// The one book of the data folder: number n with its files.
function book(n, files) {
  rmSync(path.join(session.data, 'state.db'), { force: true });
  for (let other = 1; other <= 20; other++) rmSync(path.join(session.data, bookId(other)), { recursive: true, force: true });
  writeBooks(session.data, [{ n, meta: { title: `Book ${n}` }, job: { status: 'complete' }, files }]);
}

// The commands the test answers itself (an engine run that asks a model); the rest go
// to the core. Answers: name -> value or (args) => value.
let fakes = {};
let calls = [];
async function routeCommands() {
  await session.page.unroute('**/__tarno/ipc/**').catch(() => {});
  await session.page.route('**/__tarno/ipc/**', async (route) => {
    const request = route.request();
    const name = decodeURIComponent(new URL(request.url()).pathname.split('/').pop());
    const args = JSON.parse(request.postData() || '{}');
    calls.push([name, args]);
    if (!Object.hasOwn(fakes, name)) return route.continue();
    const answer = typeof fakes[name] === 'function' ? fakes[name](args) : fakes[name];
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
}

async function openEditor(n, answers = {}) {
  fakes = answers;
  calls = [];
  await openPage(session);
  await routeCommands();
  await run((id) => window.__TARNO_GLOSSARY__.openGlossaryEditor(id, '/books/b.epub', 'Book.epub', null), bookId(n));
  await until(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'glossary-review' && document.querySelector('#glossary-edit-body > *') !== null);
}

const counted = {
  schema_version: '2.0',
  names: ['Rare', 'Often', 'Mine', 'Middle', 'Unknown'],
  name_renderings: [{ source: 'Often', target_rendering: 'Оften', keep_latin: false, translate_meaning: false }],
  terms: [
    { term: 'loam pit', description: 'a quarry', suggested_translation: 'fosse' },
    { term: 'grey-tithe', description: '' },
    { term: 'once-word', description: '' },
  ],
  user_authored: { names: ['Mine'] },
  min_term_occurrences: 3,
  engine_note: { keep: 'me' },
};
const occurrences = { names: { Rare: 1, often: 25, Mine: 1, Middle: 6 }, terms: { 'loam pit': 4, 'grey-tithe': 3, 'once-word': 1 } };

test('counts order and fold the lists, mark the badges and fill the threshold', async () => {
  book(1, { 'glossary.json': JSON.stringify(counted), 'glossary_occurrences.json': JSON.stringify(occurrences) });
  await openEditor(1);
  const seen = await run(() => {
    const chips = (selector) => [...document.querySelectorAll(selector)].map((c) => [c.querySelector('input').value, c.querySelector('.ge-badge')?.textContent ?? null]);
    return {
      main: chips('[data-ge-names="main"] .ge-name-chip'),
      folded: chips('.ge-tail[data-ge-tail="names"] .ge-name-chip'),
      tail: document.querySelector('.ge-tail[data-ge-tail="names"] summary').textContent,
      badges: [...document.querySelectorAll('[data-ge-names="main"] .ge-badge')].map((b) => b.className),
      tabs: [...document.querySelectorAll('[data-ge-tab-btn]')].map((t) => t.textContent),
      options: [...document.querySelectorAll('#ge-min-term-occurrences option')].slice(0, 3).map((o) => o.textContent),
      threshold: document.getElementById('ge-min-term-occurrences').value,
      echo: document.getElementById('ge-threshold-echo').textContent,
      summary: [...document.querySelectorAll('#ge-summary .ge-summary-seg')].map((seg) => [seg.querySelector('.ge-summary-num').textContent, seg.querySelector('.ge-summary-text').textContent]),
      shownTab: document.querySelector('.ge-panel:not([hidden])').dataset.geTab,
    };
  });
  assert.deepEqual(seen.main, [['Mine', '×1 ✎'], ['Often', '×25'], ['Middle', '×6'], ['Unknown', null]]);
  assert.deepEqual(seen.folded, [['Rare', '×1']]);
  assert.equal(seen.tail, fill('glossaryEdit.rare.names', { count: 1 }));
  assert.deepEqual(seen.badges, ['ge-badge is-authored', 'ge-badge is-high', 'ge-badge is-mid']);
  // Names reaching the model at 2: Mine (authored), Often, Middle; an unknown count counts as 0.
  assert.deepEqual(seen.tabs, [`${en['glossaryEdit.tab.names']}3`, `${en['glossaryEdit.tab.terms']}2`, `${en['glossaryEdit.tab.phrases']}0`]);
  assert.deepEqual(seen.options, [2, 3, 4].map((n) => fill('glossaryEdit.threshold.option', { n, count: { 2: 2, 3: 2, 4: 1 }[n] })));
  assert.equal(seen.threshold, '3');
  assert.equal(seen.echo, fill('glossaryEdit.threshold.echo', { count: 2, stored: 3 }));
  // Two terms without a translation; the rare name and the rare term are folded.
  assert.deepEqual(seen.summary, [
    ['2', fill('glossaryEdit.summary.sent', { total: 3 })],
    ['2', en['glossaryEdit.summary.blanks']],
    ['2', en['glossaryEdit.summary.folded']],
  ]);
  assert.equal(seen.shownTab, 'names');

  // Filtering for a folded name opens its tail.
  await session.page.fill('[data-ge-tab="names"] .ge-filter-input', 'rar');
  assert.deepEqual(
    await run(() => ({
      open: document.querySelector('.ge-tail[data-ge-tail="names"]').open,
      shown: [...document.querySelectorAll('[data-ge-tab="names"] .ge-name-chip:not(.ge-filtered-out) input')].map((i) => i.value),
      count: document.querySelector('[data-ge-tab="names"] .ge-filter-count').textContent,
    })),
    { open: true, shown: ['Rare'], count: fill('glossaryEdit.filter.count', { shown: 1, total: 5 }) },
  );
});

test('what an opening shows follows the glossary: the first tab with entries, the voice heading, the cost of a fresh build', async () => {
  const cases = [
    { glossary: { voice_profile: { tone: 'dry' } }, cost: null, tab: 'voice', title: 'glossaryEdit.title.voice', empty: false, costLine: null },
    { glossary: { names: [], terms: [{ term: 'fen', description: '' }] }, cost: 0.4213, tab: 'terms', title: 'glossaryEdit.title', empty: false, costLine: fill('glossaryEdit.cost', { cost: '0.42' }) },
    { glossary: { names: [], terms: [] }, cost: 0, tab: 'names', title: 'glossaryEdit.title', empty: true, costLine: null },
  ];
  for (const [at, c] of cases.entries()) {
    book(13 + at, { 'glossary.json': JSON.stringify(c.glossary) });
    fakes = {};
    await openPage(session);
    await routeCommands();
    await run(([id, cost]) => window.__TARNO_GLOSSARY__.openGlossaryEditor(id, '', 'Book', cost), [bookId(13 + at), c.cost]);
    await until(() => document.querySelector('#glossary-edit-body .ge-panel') !== null);
    const seen = await run(() => ({
      tab: document.querySelector('.ge-panel:not([hidden])').dataset.geTab,
      title: document.getElementById('glossary-edit-title').dataset.i18n,
      empty: document.querySelector('#glossary-edit-body .ge-empty') !== null,
      costLine: document.getElementById('glossary-edit-cost').hidden ? null : document.getElementById('glossary-edit-cost').textContent,
    }));
    assert.deepEqual(seen, { tab: c.tab, title: c.title, empty: c.empty, costLine: c.costLine }, JSON.stringify(c.glossary));
  }
});

test('the series panel says what was carried over, and a picked wording is saved', async () => {
  const merge = {
    seed_title: null,
    seed_epub_id: 'aaaaaaaaaaaa',
    total_carried: 5,
    total_added: 2,
    overrides: [{ field: 'formality', kept: 'formal', found: 'informal' }, { field: 'voice_profile' }],
    conflicts: [
      { field: 'names', key: 'elena', kept: 'Elena', found: 'Jelena' },
      { field: 'terms', key: 'fen', kept: 'marais', found: 'tourbière' },
    ],
  };
  book(16, {
    'glossary.json': JSON.stringify({ names: ['Marek', ' Elena', 'Elena'], terms: [{ term: 'fen', description: '', suggested_translation: 'marais' }] }),
    'series_merge.json': JSON.stringify(merge),
  });
  await openEditor(16);
  const panel = await run(() => [...document.querySelectorAll('.ge-series > *')].map((e) => e.textContent));
  const title = 'aaaaaaaaaaaa';
  assert.deepEqual(panel.slice(0, 5), [
    fill('glossaryEdit.series.heading', { title }),
    fill('glossaryEdit.series.counts', { carried: 5, added: 2 }),
    fill('glossaryEdit.series.overrideKept', { setting: en['glossaryEdit.series.override.formality'], kept: 'formal', found: 'informal', title }),
    fill('glossaryEdit.series.overrideKeptPlain', { setting: en['glossaryEdit.series.override.voice_profile'], title }),
    fill('glossaryEdit.series.conflictsHeading_other', { count: 2 }),
  ]);
  // Left on the earlier wording, a conflict changes nothing.
  assert.equal(await run(() => window.__TARNO_GLOSSARY__.hasUnsavedGlossaryEdits()), false);
  await session.page.click('[data-ge-conflict="0"] input[value="found"]');
  await session.page.click('#glossary-edit-save-btn');
  await eventually(statusText, en['glossaryEdit.saveOk']);
  const saved = JSON.parse(readFileSync(glossaryFile(16), 'utf8'));
  assert.deepEqual(saved.names, ['Marek', 'Jelena', 'Elena']);
  assert.equal(saved.terms[0].suggested_translation, 'marais');
});

test('600 terms that all occur 3 times read as 400 at thresholds 2 and 3, and on their tab', async () => {
  const terms = Array.from({ length: 600 }, (_, i) => ({ term: `term ${i}`, description: '' }));
  book(2, { 'glossary.json': JSON.stringify({ names: [], terms }), 'glossary_occurrences.json': JSON.stringify({ names: {}, terms: Object.fromEntries(terms.map((t) => [t.term, 3])) }) });
  await openEditor(2);
  const options = await run(() => [...document.querySelectorAll('#ge-min-term-occurrences option')].slice(0, 3).map((o) => o.textContent));
  assert.deepEqual(options, [fill('glossaryEdit.threshold.option', { n: 2, count: 400 }), fill('glossaryEdit.threshold.option', { n: 3, count: 400 }), fill('glossaryEdit.threshold.option', { n: 4, count: 0 })]);
  assert.equal(await run(() => document.querySelector('[data-ge-tab-btn="terms"] .ge-tab-count').textContent), '400', 'the tab never counts more than are sent');
});

test('a changed translation is saved by the engine under the rewriting rules, and Back then leaves without asking', async () => {
  book(3, { 'glossary.json': JSON.stringify(counted), 'glossary_occurrences.json': JSON.stringify(occurrences) });
  await openEditor(3);
  assert.equal(await run(() => window.__TARNO_GLOSSARY__.hasUnsavedGlossaryEdits()), false);
  await session.page.click('[data-ge-tab-btn="terms"]');
  await pick('[data-ge-term-row]', 'grey-tithe');
  await session.page.fill('[data-pick] input[data-ge-term="suggested_translation"]', 'dîme grise');
  await session.page.selectOption('#ge-min-term-occurrences', '2');
  assert.equal(await run(() => window.__TARNO_GLOSSARY__.hasUnsavedGlossaryEdits()), true);
  await session.page.click('#glossary-edit-save-btn');
  assert.equal(await eventually(statusText, en['glossaryEdit.saveOk']), en['glossaryEdit.saveOk']);
  const saved = JSON.parse(readFileSync(glossaryFile(3), 'utf8'));
  assert.deepEqual(saved.engine_note, { keep: 'me' });
  assert.equal(saved.min_term_occurrences, null);
  assert.deepEqual(saved.user_authored, { names: ['Mine'], terms: ['grey-tithe'] });
  assert.deepEqual(saved.terms.find((t) => t.term === 'grey-tithe'), { term: 'grey-tithe', description: '', suggested_translation: 'dîme grise' });
  assert.deepEqual(saved.name_renderings, counted.name_renderings);
  assert.equal(await run(() => window.__TARNO_GLOSSARY__.hasUnsavedGlossaryEdits()), false);

  await session.control('record');
  await session.page.click('#glossary-edit-back-btn');
  await until(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked');
  assert.deepEqual((await session.control('record')).dialogs, [], 'a saved glossary is left without a question');
});

test('Start translation saves first, then hands the book to the setup as a registered book and starts it', async () => {
  book(18, { 'glossary.json': JSON.stringify({ names: ['Elena'], terms: [] }) });
  await openEditor(18);
  await run(() => {
    window.started = [];
    window.__TARNO_PAGE__.provideFeatures({ startTranslation: () => window.started.push(window.__TARNO_PAGE__.page.translateViewState) });
  });
  assert.equal(await run(() => document.getElementById('glossary-edit-translate-btn').textContent), en['glossaryEdit.startTranslationBtn']);
  await session.page.fill('input[data-ge-name]', 'Jelena');
  await session.page.click('#glossary-edit-translate-btn');
  await until(() => window.started.length === 1);
  assert.deepEqual(await run(() => ({ started: window.started, reused: window.__TARNO_PAGE__.page.reusedEpubId })), {
    started: [{ kind: 'file-picked', path: '', name: 'Book.epub' }],
    reused: bookId(18),
  });
  assert.deepEqual(JSON.parse(readFileSync(glossaryFile(18), 'utf8')).names, ['Jelena']);
});

test('unsaved edits ask before Back, and Cancel stays in the editor', async () => {
  book(4, { 'glossary.json': JSON.stringify({ names: ['Elena'], terms: [] }) });
  await openEditor(4);
  await session.page.fill('input[data-ge-name]', 'Jelena');
  await session.control('record');
  await session.control('dialogs', [{ confirmed: false }]);
  await session.page.click('#glossary-edit-back-btn');
  const asked = await eventually(async () => (await session.control('record')).dialogs.length, 1);
  assert.equal(asked, 1);
  assert.equal(await run(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'glossary-review');
  // Undone by hand to the saved text: nothing to ask.
  await session.page.fill('input[data-ge-name]', 'Elena');
  await session.page.click('#glossary-edit-back-btn');
  await until(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked');
});

test('an unreadable glossary is shown as unreadable and never saved over; a missing one opens empty', async () => {
  const bad = Buffer.from([0x7b, 0x22, 0x6e, 0xff, 0xfe, 0x22, 0x7d]);
  book(5, { 'glossary.json': bad });
  await openEditor(5);
  const paragraph = await run(() => document.querySelector('#glossary-edit-body .ge-load-error')?.textContent);
  assert.match(paragraph, /^This book has a glossary, but Tarno could not read it: /);
  assert.equal(await run(() => document.querySelectorAll('#glossary-edit-body input').length), 0);
  await session.page.click('#glossary-edit-save-btn');
  await until(() => !document.getElementById('glossary-edit-status').hidden);
  const refused = await statusText();
  assert.match(refused, /^Saving is disabled: the existing glossary could not be read \(/);
  assert.equal(calls.filter(([name]) => name === 'save_glossary').length, 0);
  // The start buttons save first, so they start nothing either.
  await session.page.click('#glossary-edit-start-btn');
  assert.equal(await run(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'glossary-review');
  assert.deepEqual(readFileSync(glossaryFile(5)), bad);

  book(6, {});
  await openEditor(6);
  assert.equal(await run(() => document.querySelector('#glossary-edit-body .ge-empty')?.textContent), en['glossaryEdit.emptyState']);
  await session.page.click('#glossary-edit-save-btn');
  await eventually(statusText, en['glossaryEdit.saveOk']);
  assert.deepEqual(JSON.parse(readFileSync(glossaryFile(6), 'utf8')), { schema_version: '2.0', names: [], terms: [], idiomatic_phrases: [], formality: null, name_policy: null, user_authored: {} });
});

test('removals can be undone, only the latest one and only for a while', async () => {
  book(7, { 'glossary.json': JSON.stringify({ names: ['Ana', 'Bo', 'Cy'], terms: [] }) });
  await openEditor(7);
  const names = () => run(() => [...document.querySelectorAll('input[data-ge-name]')].map((i) => i.value));
  await pick('.ge-name-chip', 'Ana');
  await session.page.click('[data-pick] [data-ge-remove]');
  await pick('.ge-name-chip', 'Cy');
  await session.page.click('[data-pick] [data-ge-remove]');
  assert.equal(await statusText(), fill('glossaryEdit.undo.removedNamed', { label: 'Cy' }));
  await session.page.click('#glossary-edit-status .ge-undo-btn');
  assert.deepEqual(await names(), ['Bo', 'Cy']);
  assert.equal(await statusText(), en['glossaryEdit.undo.restored']);
  // Past its window a removal can no longer be undone, and its line goes.
  await pick('.ge-name-chip', 'Bo');
  await session.page.click('[data-pick] [data-ge-remove]');
  assert.equal(await eventually(statusText, null), null);
  assert.deepEqual(await names(), ['Cy']);
});

test('keys add and remove entries where the user types, and the terms sort and show only blanks', async () => {
  book(17, { 'glossary.json': JSON.stringify({ names: ['Ana', 'Bo'], terms: [{ term: 'écu', description: '' }, { term: 'Zebra', description: '', suggested_translation: 'zèbre' }, { term: 'apple', description: '' }] }) });
  await openEditor(17);
  const names = () => run(() => [...document.querySelectorAll('input[data-ge-name]')].map((i) => i.value));
  const focused = () => run(() => document.activeElement?.closest('.ge-name-chip, [data-ge-term-row]')?.querySelector('input')?.value ?? null);
  await pick('.ge-name-chip', 'Ana');
  await session.page.focus('[data-pick] input');
  await session.page.keyboard.press('Enter');
  assert.deepEqual(await names(), ['Ana', '', 'Bo']);
  assert.equal(await focused(), '');
  await session.page.keyboard.press('Backspace');
  assert.deepEqual(await names(), ['Ana', 'Bo']);
  assert.equal(await focused(), 'Ana');

  await session.page.click('[data-ge-tab-btn="terms"]');
  const rows = () => run(() => [...document.querySelectorAll('#ge-terms-body [data-ge-term-row]')].filter((r) => !r.classList.contains('ge-blank-hidden')).map((r) => r.querySelector('input').value));
  await pick('[data-ge-term-row]', 'écu');
  await session.page.focus('[data-pick] input');
  await session.page.keyboard.press('Enter');
  assert.deepEqual(await rows(), ['écu', 'Zebra', 'apple'], 'Enter in a row that is not the last does nothing');
  await pick('[data-ge-term-row]', 'apple');
  await session.page.focus('[data-pick] input');
  await session.page.keyboard.press('Enter');
  assert.deepEqual(await rows(), ['écu', 'Zebra', 'apple', '']);
  for (const [sort, order] of [['alpha', ['', 'apple', 'écu', 'Zebra']], ['blanksFirst', ['écu', 'apple', '', 'Zebra']], ['frequency', ['écu', 'Zebra', 'apple', '']]]) {
    await session.page.click(`[data-ge-sort="${sort}"]`);
    assert.deepEqual(await rows(), order, sort);
  }
  await session.page.check('#ge-terms-blanks-only');
  assert.deepEqual(await rows(), ['écu', 'apple', '']);
  assert.equal(await run(() => document.querySelector('.ge-blanks .ge-blanks-text').textContent), fill('glossaryEdit.blanks.label', { total: 3 }));
});

test('the same key translated differently as a term and a rendering is marked as a clash', async () => {
  const glossary = {
    names: ['Salt'],
    name_renderings: [{ source: 'Salt', target_rendering: 'Sel', keep_latin: false, translate_meaning: true }],
    terms: [{ term: 'salt', description: '', suggested_translation: 'Sal' }, { term: 'tide', description: '', suggested_translation: 'marée' }],
    idiomatic_phrases: [{ phrase: 'Tide', suggested_translation: 'MARÉE', frequency: '', context: '' }],
  };
  book(8, { 'glossary.json': JSON.stringify(glossary) });
  await openEditor(8);
  const marks = () =>
    run(() => ({
      marked: [...document.querySelectorAll('.ge-clash')].map((e) => e.querySelector('input').value),
      note: document.getElementById('ge-clash-note')?.textContent ?? null,
    }));
  assert.deepEqual(await marks(), { marked: ['Salt', 'salt'], note: fill('glossaryEdit.clash.note', { count: 1 }) });
  await session.page.click('[data-ge-tab-btn="terms"]');
  await pick('[data-ge-term-row]', 'salt');
  await session.page.fill('[data-pick] input[data-ge-term="suggested_translation"]', 'sel');
  assert.deepEqual(await eventually(marks, { marked: [], note: null }), { marked: [], note: null });
});

test('the name audit proposes, confirms and removes chips and renderings; every reply without names is said in words', async () => {
  const names = ['Charles Dickens', 'Elena', 'Marek', 'Charles Dickens'];
  book(9, { 'glossary.json': JSON.stringify({ names, name_renderings: [{ source: 'charles dickens', target_rendering: 'Чарльз', keep_latin: false, translate_meaning: false }], terms: [] }) });
  const cases = [
    [{ ok: true, drop: [], reason: 'too_few', checked: 4 }, fill('glossaryEdit.audit.tooFew', { count: 4, min: 12 })],
    [{ ok: true, drop: [], reason: 'runaway' }, en['glossaryEdit.audit.runaway']],
    [{ ok: true, drop: [], reason: 'failed' }, en['glossaryEdit.audit.failed']],
    [{ ok: true, drop: [], flagged: 2 }, fill('glossaryEdit.audit.noneButFlagged', { count: 2 })],
    [{ ok: true, drop: [] }, en['glossaryEdit.audit.none']],
    [{ ok: false, error: 'no key' }, fill('glossaryEdit.audit.error', { error: 'no key' })],
  ];
  let reply = null;
  await openEditor(9, { audit_glossary_names: () => reply });
  for (const [answer, text] of cases) {
    reply = answer;
    await session.page.click('#ge-audit-names-btn');
    assert.equal(await eventually(statusText, text), text, JSON.stringify(answer));
  }
  const [sent] = calls.filter(([name]) => name === 'audit_glossary_names').map(([, args]) => args);
  assert.deepEqual(JSON.parse(sent.namesJson), names);
  assert.equal(sent.bookTitle, 'Book');

  // Escape keeps every name.
  reply = { ok: true, drop: ['Charles Dickens'], checked: 14 };
  await session.page.click('#ge-audit-names-btn');
  await until(() => document.getElementById('audit-names-dialog').open);
  assert.deepEqual(
    await run(() => ({ hint: document.getElementById('audit-names-hint').textContent, list: [...document.querySelectorAll('#audit-names-list li')].map((li) => li.textContent) })),
    { hint: fill('glossaryEdit.audit.hint_one', { count: 1, checked: 14 }), list: ['Charles Dickens'] },
  );
  await session.page.keyboard.press('Escape');
  assert.equal(await eventually(statusText, null), null);
  assert.equal(await run(() => document.querySelectorAll('.ge-name-chip').length), 4);

  await session.page.click('#ge-audit-names-btn');
  await until(() => document.getElementById('audit-names-dialog').open);
  await session.page.click('#audit-names-confirm');
  assert.equal(await eventually(statusText, fill('glossaryEdit.audit.removed_other', { count: 2 })), fill('glossaryEdit.audit.removed_other', { count: 2 }));
  assert.deepEqual(
    await run(() => ({ chips: [...document.querySelectorAll('input[data-ge-name]')].map((i) => i.value), cards: document.querySelectorAll('[data-ge-nr-card]').length })),
    { chips: ['Elena', 'Marek'], cards: 0 },
  );
});

test('the peek reads the running book\'s glossary, or the preview\'s, with the file\'s own keys', async () => {
  const main = {
    names: ['Elena'],
    terms: [{ term: 'loam pit', description: 'a quarry', suggested_translation: 'fosse' }, { term: 'fen', description: 'wet land' }],
    voice_profile: { tone: 'dry', signature_devices: ['lists', 'asides'], narrator_pov: '' },
    character_voices: [{ name: 'Ines', speech_traits: 'curt' }, { character: 'Old Marek' }],
    style_examples: [{ source_passage: 'She left.', exemplary_translation: 'Elle partit.' }],
    cultural_notes: [{ reference: 'Midsummer', category: 'feast', handling_advice: 'keep' }],
  };
  book(10, { 'glossary.json': JSON.stringify(main) });
  await openPage(session);
  const peek = async (view, kind) => {
    await run(
      ([id, v, k]) => {
        window.__TARNO_PAGE__.page.translateViewState = { kind: k };
        window.__TARNO_PAGE__.page.currentEpubId = id;
        document.getElementById('glossary-peek-modal').close();
        return window.__TARNO_GLOSSARY__.showGlossaryPeek(v);
      },
      [bookId(10), view, kind],
    );
    return run(() => ({
      title: document.getElementById('glossary-peek-title').textContent,
      headings: [...document.querySelectorAll('#glossary-peek-body .gp-heading')].map((h) => h.textContent),
      text: document.getElementById('glossary-peek-body').innerText.split('\n').filter(Boolean),
    }));
  };
  const terms = await peek('terms', 'translating');
  assert.equal(terms.title, en['glossaryPeek.namesTerms']);
  assert.deepEqual(terms.headings, [fill('glossaryPeek.namesCount', { count: 1 }), fill('glossaryPeek.termsCount', { count: 2 })]);
  assert.ok(terms.text.includes('loam pit a quarry → fosse'), terms.text.join(' | '));
  assert.ok(terms.text.includes('fen wet land'), 'no arrow without a translation');
  const voice = await peek('voice', 'translating');
  assert.deepEqual(voice.headings, [en['glossaryPeek.voiceProfile'], en['glossaryPeek.characterVoices'], en['glossaryPeek.styleExamples'], en['glossaryPeek.culturalNotes']]);
  for (const line of ['Ines', 'Old Marek', 'She left.', 'Midsummer', 'lists, asides']) assert.ok(voice.text.some((t) => t.includes(line)), `${line} in ${voice.text.join(' | ')}`);
  assert.ok(!voice.text.some((t) => t.includes('{')), 'no record is shown as JSON');

  // A preview reads the preview's glossary; none yet is no error.
  assert.deepEqual((await peek('terms', 'preview-running')).text, [en['glossaryPeek.noGlossaryAvailable']]);
  const previewFolder = path.join(session.data, bookId(10), 'preview');
  mkdirSync(previewFolder, { recursive: true });
  writeFileSync(path.join(previewFolder, 'glossary.json'), JSON.stringify({ names: ['Only In Preview'], terms: [] }));
  assert.ok((await peek('terms', 'preview-running')).text.includes('Only In Preview'));
});

test('the Library\'s Edit glossary opens the editor as a Library flow, and Back returns to the Library', async () => {
  book(11, { 'glossary.json': JSON.stringify({ names: ['Elena'], terms: [] }) });
  fakes = {};
  await openPage(session);
  await routeCommands();
  await session.page.click('#tab-library');
  await until(() => document.querySelectorAll('#library-list .lib-row:not(.lib-row-placeholder)').length === 1);
  await session.page.click('#library-list .lib-row');
  await session.page.click('#library-detail .lib-action[data-action="glossary"]');
  await until(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'glossary-review' && document.querySelector('input[data-ge-name]') !== null);
  assert.deepEqual(
    await run(() => ({
      state: window.__TARNO_PAGE__.page.translateViewState,
      translate: document.getElementById('glossary-edit-translate-btn').hidden,
      primary: document.getElementById('glossary-edit-start-btn').classList.contains('btn-primary'),
      tab: window.__TARNO_PAGE__.page.currentTab,
    })),
    { state: { kind: 'glossary-review', epubId: bookId(11), path: '', name: 'Book 11' }, translate: true, primary: true, tab: 'translate' },
  );
  await session.page.click('#glossary-edit-back-btn');
  await until(() => window.__TARNO_PAGE__.page.currentTab === 'library');
  assert.equal(await run(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'idle');
});

test('2,000 names and 5,000 terms render within three times a plain list of the same rows, and filter and save', async () => {
  const { names, terms, counts } = bigGlossary();
  book(12, { 'glossary.json': JSON.stringify({ names, terms }), 'glossary_occurrences.json': JSON.stringify(counts) });
  await openEditor(12);
  const timing = await measureRendering((args) => run(benchmarkStep, args), { names, terms });
  const ratio = timing.editorMs / timing.plainMs;
  console.log(`glossary editor render ${timing.editorMs.toFixed(1)} ms, plain list ${timing.plainMs.toFixed(1)} ms: ratio ${ratio.toFixed(2)}; filter ${timing.filterMs.toFixed(1)} ms`);
  assert.ok(ratio <= 3, `render ratio ${ratio.toFixed(2)}`);
  assert.equal(timing.shown, 111);
  await session.page.click('#glossary-edit-save-btn');
  assert.equal(await eventually(statusText, en['glossaryEdit.saveOk']), en['glossaryEdit.saveOk']);
  const saved = JSON.parse(readFileSync(glossaryFile(12), 'utf8'));
  assert.equal(saved.names.length, 2000);
  assert.equal(saved.terms.length, 5000);
});

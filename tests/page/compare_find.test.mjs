// Compare & Edit's find panel, term sweep and glossary adherence in the real page
// against the real core, with an engine stand-in that keeps the saved edits and records
// every book save, paragraph action and glossary save: a word replaced across the book
// in one save that one Undo takes back, the sweep's review with its prices, the
// adherence chip and panel on a fixture book, and a long book that stays responsive.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { compareEngine } from './compare_engine.mjs';
import { ceilingMs, eventually, openPage, shootPage, startSession } from './harness.mjs';
import { bookId, openCompareOn, writeBooks } from './library_fixture.mjs';
import { asReturningUser } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

const xhtml = (body) => `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>${body}</body></html>`;
const paras = (list) => xhtml(list.map((p) => `<p>${p}</p>`).join(''));
const chapter = (n, src, tr, extra = {}) => ({
  chapter_id: `ch${n}`, safe_id: `s${n}`, name: `Chapter ${n}`, state: 'translated',
  source_html: paras(src), translated_html: paras(tr), polished_html: null, source_blocks: src.length, unchanged_blocks: 0, total_blocks: src.length, ...extra,
});
const comparison = (chapters) => ({ ok: true, translated: true, polished: false, source_language: 'French', target_language: 'English', chapters });

// Book 1: cats across three chapters, with two saved edits to merge with.
const cats = comparison([
  chapter(1, ['Le chat dormait.', 'Chat et chat.', 'Un chat coupé.', 'Rien.'], ['The cat sat.', 'Cat and CAT and cAt.', 'A <i>ca</i>t split.', 'No match here.']),
  chapter(2, ['Le chat encore.', 'Rien.'], ['The cat again.', 'Nothing.']),
  chapter(3, ['Seulement des chiens.'], ['Only dogs.']),
]);
const catEdits = { translate: { s1: { 0: { was: 'The cat sat.', html: 'The cat sat down.' } }, s2: { 0: { was: 'Nothing.', html: 'Nothing at all.' } } }, polish: {} };

// Book 2: a glossary book of ten chapters of twelve rows. "lamp" follows the glossary in
// chapters 1–6 and says "lumière" from 7 on; "harbour" says "havre" in 8 of its 10 rows;
// Tomas appears in four rows only.
const filler = (c, b) => `Les bateaux rentraient ${['tard', 'vite', 'lentement', 'ensemble', 'enfin'][(c + b) % 5]} au numéro ${c * 12 + b}.`;
const verbs = ['brillait', 'tremblait', 'vacillait', 'fumait', 'grésillait', 'dormait', 'veillait', 'chantait', 'pâlissait', 'tournait'];
const adjectives = ['calme', 'gris', 'vide', 'froid', 'sombre', 'étroit', 'ancien', 'bruyant', 'profond', 'désert'];
function glossaryChapter(c) {
  const src = [];
  const tr = [];
  for (let b = 0; b < 12; b += 1) {
    if (b === 0 || (b === 1 && (c < 6 || c >= 8))) {
      src.push(`The lamp lit row ${b}.`);
      tr.push(`La ${c < 6 ? 'lanterne' : 'lumière'} ${verbs[(c + b) % 10]}.`);
    } else if (b === 2) {
      src.push('The harbour lay still.');
      tr.push(`Le ${c < 2 ? 'port' : 'havre'} ${adjectives[c]}.`);
    } else if (b === 3 && c < 4) {
      src.push('Tomas waited.');
      tr.push('Tomasz attendait.');
    } else {
      src.push(`Boats ${c * 12 + b}.`);
      tr.push(filler(c, b));
    }
  }
  return chapter(c + 1, src, tr);
}
const glossaryBook = comparison(Array.from({ length: 10 }, (_, c) => glossaryChapter(c)));
const glossary = {
  names: ['Tomas', 'Mira'],
  terms: [{ term: 'lamp', suggested_translation: 'lanterne' }, { term: 'harbour', suggested_translation: 'port' }, { term: 'tide', suggested_translation: 'tide' }],
  name_renderings: [{ source: 'Tomas', target_rendering: 'Tomasz' }],
};

// Book 3: 187 chapters, one cat in each.
const longBook = comparison(Array.from({ length: 187 }, (_, c) => chapter(c + 1, ['Un chat.', 'Un chien.', 'Rien.'], [`Cat number ${c + 1}.`, 'A dog.', 'Nothing.'])));

// Book 4: 301 paragraphs that match.
const manyHits = comparison([chapter(1, Array.from({ length: 301 }, (_, i) => `Chat ${i}.`), Array.from({ length: 301 }, (_, i) => `Cat ${i}.`))]);

let session;
let engine;

before(async () => {
  engine = compareEngine('compare-find');
  engine.book(bookId(1), cats, catEdits);
  engine.book(bookId(2), glossaryBook);
  engine.book(bookId(3), longBook);
  engine.book(bookId(4), manyHits);
  session = await startSession();
  const done = { status: 'complete', target_language: 'English', model: 'gpt-5.4-mini' };
  writeBooks(session.data, [
    { n: 1, meta: { title: 'Cats', target_language: 'English', language: 'fr' }, summary: { model: 'gpt-5.4-mini' }, job: done },
    { n: 2, meta: { title: 'Lanterns', target_language: 'French', language: 'en' }, job: done, files: { 'glossary.json': JSON.stringify(glossary) } },
    { n: 3, meta: { title: 'Long', target_language: 'English' }, job: done },
    { n: 4, meta: { title: 'Many', target_language: 'English' }, job: done },
  ]);
  await asReturningUser(session);
});

after(async () => {
  await session?.close();
  engine?.remove();
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const text = (id) => run((i) => document.getElementById(i).textContent, id);
const visible = (id) => run((i) => { const el = document.getElementById(i); return !el.hidden && el.getClientRects().length > 0; }, id);
const rightTexts = () => run(() => [...document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]')].map((b) => b.textContent));

async function openBook(n) {
  await openPage(session);
  await openCompareOn(session, n);
}

// Opens the panel with the accelerator and searches `query` in the translation.
async function search(query) {
  await session.page.keyboard.press('Control+f');
  await session.page.waitForFunction(() => !document.getElementById('compare-find').hidden && document.activeElement?.id === 'compare-find-q');
  await session.page.fill('#compare-find-q', query);
  await session.page.waitForFunction(() => document.getElementById('compare-find-count').textContent !== '' && document.getElementById('compare-find').getAttribute('aria-busy') === 'false');
}

test('find searches the whole book; Replace all is one book save merged with the saved edits, and Undo takes it back', async () => {
  await openBook(1);
  await search('cat');
  // The split match counts in the search; the saved edit is what is searched.
  assert.equal(await text('compare-find-count'), fill('compare.find.count', { matches: 6, chapters: 2 }));
  assert.equal(await text('compare-find-pos'), fill('compare.find.stepReady', { count: 4 }));
  const hits = await run(() => [...document.querySelectorAll('#compare-find-list .cmp-find-hit')].map((h) => [h.querySelector('.cmp-find-place').textContent, h.querySelector('mark').textContent]));
  assert.deepEqual(hits, [['1. Chapter 1', 'cat'], ['1. Chapter 1', 'Cat'], ['1. Chapter 1', 'cat'], ['2. Chapter 2', 'cat']]);
  assert.deepEqual([await visible('compare-find-replace-row'), await visible('compare-term-row')], [true, false]);
  assert.equal(await run(() => CSS.highlights.get('cmp-find')?.size), 4, 'the chapter on screen marks its matches inside single text nodes');
  await shootPage(session, 'compare-find');

  await session.page.fill('#compare-find-r', 'dog');
  assert.equal(await text('compare-find-replace-all'), fill('compare.find.replaceAllN', { count: 6 }));
  await session.control('record');
  await session.control('dialogs', [{ confirmed: true }]);
  await session.page.click('#compare-find-replace-all');
  await session.page.waitForFunction((note) => document.getElementById('compare-find-note').textContent === note, fill('compare.find.replaced', { replacements: 5, paragraphs: 3 }), { timeout: ceilingMs });
  const [asked] = (await session.control('record')).dialogs;
  assert.equal(asked, "message: " + fill('compare.find.confirmBody', { from: 'cat', to: 'dog', count: 6, chapters: 2 }));
  const [save] = engine.calls('save-book-edits');
  assert.deepEqual(save, {
    command: 'save-book-edits', pass: 'translate',
    payload: {
      chapters: [
        { chapter_id: 'ch1', blocks: [{ was: 'The cat sat.', html: 'The dog sat down.', occurrence: 0 }, { was: 'Cat and CAT and cAt.', html: 'Dog and DOG and dog.', occurrence: 0 }] },
        { chapter_id: 'ch2', blocks: [{ was: 'The cat again.', html: 'The dog again.', occurrence: 0 }, { was: 'Nothing.', html: 'Nothing at all.', occurrence: 0 }] },
      ],
    },
  });
  assert.deepEqual((await rightTexts()).slice(0, 3), ['The dog sat down.', 'Dog and DOG and dog.', 'A cat split.']);
  assert.equal(await text('compare-find-count'), fill('compare.find.count', { matches: 1, chapters: 1 }));
  assert.equal(await text('compare-find-undo'), fill('compare.find.undo', { count: 5 }));
  await shootPage(session, 'compare-find-replaced');

  await session.page.click('#compare-find-undo');
  await session.page.waitForFunction((note) => document.getElementById('compare-find-note').textContent === note, fill('compare.find.undone', { count: 5 }), { timeout: ceilingMs });
  const saves = engine.calls('save-book-edits');
  assert.equal(saves.length, 2);
  assert.deepEqual(saves[1].payload, {
    chapters: [
      { chapter_id: 'ch1', blocks: [{ was: 'The cat sat.', html: 'The cat sat down.', occurrence: 0 }] },
      { chapter_id: 'ch2', blocks: [{ was: 'Nothing.', html: 'Nothing at all.', occurrence: 0 }] },
    ],
  });
  assert.deepEqual((await rightTexts()).slice(0, 2), ['The cat sat down.', 'Cat and CAT and cAt.']);
  assert.equal(await visible('compare-find-undo'), false);
  // Escape closes the panel and takes its marks away.
  await session.page.focus('#compare-find-q');
  await session.page.keyboard.press('Escape');
  assert.deepEqual(await run(() => [document.getElementById('compare-find').hidden, document.getElementById('compare-modal').open, CSS.highlights.has('cmp-find')]), [true, true, false]);
});

test('a failed book save says so in the panel and leaves the edits as they were', async () => {
  engine.answer('save', { ok: false, error: 'disk full' });
  await openBook(1);
  await search('cat');
  await session.page.fill('#compare-find-r', 'dog');
  await session.control('dialogs', [{ confirmed: true }]);
  await session.page.click('#compare-find-replace-all');
  await session.page.waitForFunction((note) => document.getElementById('compare-find-note').textContent === note, fill('compare.find.failed', { error: 'disk full' }), { timeout: ceilingMs });
  assert.equal(await run(() => document.getElementById('compare-find-note').classList.contains('is-warning')), true);
  assert.deepEqual((await rightTexts())[0], 'The cat sat down.');
  assert.equal(await visible('compare-find-undo'), false);
  engine.answer('save', { ok: true });
});

test('the original is searched read-only; the term sweep proposes word-form swaps and rewrites with their prices', async () => {
  await openBook(1);
  await session.page.click('#compare-term-door');
  await session.page.waitForFunction(() => !document.getElementById('compare-find').hidden && document.getElementById('compare-find-side').value === 'left');
  await session.page.fill('#compare-find-q', 'chat');
  await session.page.waitForFunction(() => document.getElementById('compare-find-count').textContent !== '' && !document.getElementById('compare-term-row').hidden);
  assert.deepEqual([await visible('compare-find-replace-row'), await text('compare-find-note')], [false, en['compare.find.originalReadOnly']]);
  engine.answer('term_map', { ok: true, safe_in_place: true, forms: [{ from: 'cat', to: 'kitty' }, { from: 'Cat', to: 'Kitty' }], note: '', cost_usd: 0.004 });
  engine.answer('apply_term', { ok: true, suggestions: ['A <i>kitty</i> split.'], cost_usd: 0.02 });
  const before = engine.calls('paragraph-action').length;
  await session.page.fill('#compare-term-target', 'kitty');
  await session.page.click('#compare-term-apply');
  await session.page.waitForFunction(() => !document.getElementById('compare-term-review').hidden, null, { timeout: ceilingMs });
  const actions = engine.calls('paragraph-action').slice(before).map((c) => c.payload);
  // The model that wrote the translation.
  const model = 'gpt-5.4-mini';
  assert.deepEqual(actions, [
    {
      action: 'term_map', source_term: 'chat', target_term: 'kitty', model, target_language: 'English', source_language: 'fr',
      samples: [
        { source: 'Le chat dormait.', translation: 'The cat sat.' }, { source: 'Chat et chat.', translation: 'Cat and CAT and cAt.' },
        { source: 'Un chat coupé.', translation: 'A cat split.' }, { source: 'Le chat encore.', translation: 'The cat again.' },
      ],
    },
    { action: 'apply_term', source_term: 'chat', target_term: 'kitty', source_html: 'Un chat coupé.', current_html: 'A <i>ca</i>t split.', model, target_language: 'English', source_language: 'fr' },
  ]);
  const review = await run(() => ({
    head: document.querySelector('#compare-term-review .cmp-term-head').textContent,
    spent: document.querySelector('#compare-term-review .cmp-term-spent').textContent,
    veto: document.querySelector('#compare-term-review .cmp-term-veto'),
    items: [...document.querySelectorAll('#compare-term-review li')].map((li) => [li.querySelector('.cmp-find-place').textContent, li.querySelector('.cmp-term-new').textContent, li.querySelector('del').textContent, Boolean(li.querySelector('.cmp-badge'))]),
  }));
  assert.deepEqual(review, {
    head: fill('compare.term.reviewTitle', { count: 4, scanned: 4, source: 'chat', target: 'kitty' }),
    spent: fill('compare.term.spent', { cost: '$0.02' }),
    veto: null,
    items: [
      ['1. Chapter 1', 'The kitty sat down.', 'The cat sat down.', false],
      ['1. Chapter 1', 'Kitty and CAT and cAt.', 'Cat and CAT and cAt.', false],
      ['1. Chapter 1', 'A kitty split.', 'A cat split.', true],
      ['2. Chapter 2', 'The kitty again.', 'The cat again.', false],
    ],
  });
  await shootPage(session, 'compare-term-review');
  // The rewritten one is left out; the others are saved in one go, merged.
  await run(() => document.querySelectorAll('#compare-term-review input[type="checkbox"]')[2].click());
  const saves = engine.calls('save-book-edits').length;
  await session.page.click('#compare-term-apply-checked');
  await session.page.waitForFunction((note) => document.getElementById('compare-term-note').textContent === note, fill('compare.term.done', { count: 3, chapters: 2 }), { timeout: ceilingMs });
  assert.deepEqual(engine.calls('save-book-edits').slice(saves).map((c) => c.payload), [{
    chapters: [
      { chapter_id: 'ch1', blocks: [{ was: 'The cat sat.', html: 'The kitty sat down.', occurrence: 0 }, { was: 'Cat and CAT and cAt.', html: 'Kitty and CAT and cAt.', occurrence: 0 }] },
      { chapter_id: 'ch2', blocks: [{ was: 'The cat again.', html: 'The kitty again.', occurrence: 0 }, { was: 'Nothing.', html: 'Nothing at all.', occurrence: 0 }] },
    ],
  }]);
  engine.book(bookId(1), cats, catEdits);
});

test('when the word forms are vetoed every paragraph is rewritten by the model, and the review says why', async () => {
  await openBook(1);
  await session.page.click('#compare-term-door');
  await session.page.fill('#compare-find-q', 'chat');
  await session.page.waitForFunction(() => document.getElementById('compare-find-count').textContent !== '' && !document.getElementById('compare-term-row').hidden);
  engine.answer('term_map', { ok: true, safe_in_place: false, forms: [{ from: 'cat', to: 'kitty' }], note: '', cost_usd: 0.001 });
  engine.answer('apply_term', { ok: true, suggestions: ['A <i>kitty</i> here.'], cost_usd: 0.001 });
  const before = engine.calls('paragraph-action').length;
  await session.page.fill('#compare-term-target', 'kitty');
  await session.page.click('#compare-term-apply');
  await session.page.waitForFunction(() => !document.getElementById('compare-term-review').hidden, null, { timeout: ceilingMs });
  const actions = engine.calls('paragraph-action').slice(before).map((c) => c.payload.action);
  assert.deepEqual(actions, ['term_map', 'apply_term', 'apply_term', 'apply_term', 'apply_term']);
  const review = await run(() => ({
    veto: document.querySelector('#compare-term-review .cmp-term-veto').textContent,
    badges: document.querySelectorAll('#compare-term-review li .cmp-badge').length,
    spent: document.querySelector('#compare-term-review .cmp-term-spent').textContent,
  }));
  assert.deepEqual(review, { veto: fill('compare.term.vetoNote', { note: en['compare.term.vetoed'] }), badges: 4, spent: fill('compare.term.spent', { cost: '<$0.01' }) });
  await session.page.click('#compare-term-review .cmp-term-actions .cmp-btn:not(.cmp-primary)');
  assert.equal(await visible('compare-term-review'), false);
});

test('301 matching paragraphs list 300, and the note says so', async () => {
  await openBook(4);
  await search('cat');
  const shown = await run(() => ({ hits: document.querySelectorAll('#compare-find-list .cmp-find-hit').length, note: document.getElementById('compare-find-truncated').textContent }));
  assert.deepEqual(shown, { hits: 300, note: fill('compare.find.listTruncated', { shown: 300 }) });
});

test('the glossary chip and panel: shares, the five-row rule, the own word, the drift; the glossary can follow the book', async () => {
  await openBook(2);
  await session.page.waitForFunction(() => [...document.querySelectorAll('#compare-summary .cmp-chip-label')].some((l) => l.textContent === 'glossary entries vary'), null, { timeout: ceilingMs });
  const chip = await run(() => {
    const el = [...document.querySelectorAll('#compare-summary .cmp-chip')].find((c) => c.querySelector('.cmp-chip-label').textContent === 'glossary entries vary');
    return { value: el.querySelector('.cmp-chip-value').textContent, attention: el.classList.contains('is-attention'), title: el.title };
  });
  const head = [
    fill('compare.gloss.flagged', { count: 1, total: 2 }), fill('compare.gloss.steadyOf', { count: 1 }), fill('compare.gloss.imperfect', { count: 1 }),
    fill('compare.gloss.rate', { pct: 50, count: 28 }),
  ].join(' · ');
  assert.deepEqual(chip, { value: '1 / 2', attention: true, title: head });
  await run(() => [...document.querySelectorAll('#compare-summary .cmp-chip')].find((c) => c.querySelector('.cmp-chip-label').textContent === 'glossary entries vary').click());
  await session.page.waitForFunction(() => document.querySelector('#compare-finding-panel .cmp-gloss-row'));
  const panel = await run(() => ({
    head: document.querySelector('.cmp-gloss-head').textContent,
    rates: document.querySelector('.cmp-gloss-rates').textContent,
    account: document.querySelector('.cmp-gloss-acct').textContent,
    rows: [...document.querySelectorAll('.cmp-gloss-row')].map((r) => ({
      entry: r.querySelector('.cmp-gloss-entry').textContent, score: r.querySelector('.cmp-gloss-score').textContent, share: r.querySelector('.cmp-gloss-share').textContent,
      chapters: r.querySelector('.cmp-gloss-chapters').textContent, pills: [...r.querySelectorAll('.cmp-pill')].map((p) => p.textContent),
      actions: [...r.querySelectorAll('.cmp-gloss-actions button')].map((b) => b.textContent),
    })),
  }));
  assert.deepEqual(panel, {
    head,
    rates: `${fill('compare.gloss.rates', { paragraphs: 28, adherence: 50, consistency: 71 })} ${en['compare.gloss.rates.caveat']}`,
    account: [fill('compare.gloss.acct.lead', { count: 2, total: 5 }), fill('compare.gloss.acct.names', { count: 1 }), fill('compare.gloss.acct.asIs', { count: 1 }), fill('compare.gloss.acct.rare', { count: 1, min: 5 })].join(' '),
    rows: [
      { entry: 'harbour → port', score: '2/10', share: '20%', chapters: fill('compare.gloss.chapters', { count: 10 }), pills: [fill('compare.gloss.ownWord', { pct: 80 })], actions: [fill('compare.gloss.fixList', { word: 'havre' }), en['compare.gloss.fixBook']] },
      { entry: 'lamp → lanterne', score: '12/18', share: '67%', chapters: fill('compare.gloss.chapters', { count: 10 }), pills: [fill('compare.gloss.drift', { word: 'lanterne', chapter: 7 })], actions: [en['compare.gloss.fixBook']] },
    ],
  });
  await shootPage(session, 'compare-glossary-panel');

  // "show →" goes to the first paragraph that does not follow it.
  await run(() => document.querySelectorAll('.cmp-gloss-row')[1].querySelector('.cmp-gloss-show').click());
  await session.page.waitForFunction(() => document.getElementById('compare-select').value === '6' && CSS.highlights.get('cmp-term')?.size === 1);

  // Make the book follow it: the sweep is set up on the original, nothing spent.
  const actionsBefore = engine.calls('paragraph-action').length;
  await run(() => document.querySelectorAll('.cmp-gloss-row')[1].querySelector('.cmp-gloss-fix-book').click());
  await session.page.waitForFunction((note) => document.getElementById('compare-term-note').textContent === note, fill('compare.gloss.fixBook.ready', { source: 'lamp', target: 'lanterne' }));
  assert.deepEqual(await run(() => [document.getElementById('compare-find-side').value, document.getElementById('compare-find-q').value, document.getElementById('compare-term-target').value, document.activeElement.id]),
    ['left', 'lamp', 'lanterne', 'compare-term-target']);
  assert.equal(engine.calls('paragraph-action').length, actionsBefore);

  // Make the glossary follow the book.
  await session.control('record');
  await session.control('dialogs', [{ confirmed: true }]);
  await run(() => document.querySelector('.cmp-gloss-row .cmp-gloss-fix-list').click());
  await session.page.waitForFunction((status) => document.getElementById('compare-export-status').textContent === status, fill('compare.gloss.fixList.done', { source: 'harbour', word: 'havre' }), { timeout: ceilingMs });
  const [asked] = (await session.control('record')).dialogs;
  assert.equal(asked, "message: " + fill('compare.gloss.fixList.confirm', { source: 'harbour', to: 'havre', pct: 80, from: 'port' }));
  const [saved] = engine.calls('save-glossary');
  assert.deepEqual(saved.glossary, { ...glossary, terms: [glossary.terms[0], { term: 'harbour', suggested_translation: 'havre' }, glossary.terms[2]] });
  // Scored again against the new rendering.
  await session.page.waitForFunction(() => [...document.querySelectorAll('.cmp-gloss-row .cmp-gloss-entry')].map((e) => e.textContent).includes('harbour → havre'));
});

// Selects `word` inside right block `index` and types `by` over it.
async function retype(index, word, by) {
  await run(([i, w]) => {
    const block = document.querySelector(`#compare-right .cmp-flow [data-cmp-block="${i}"]`);
    block.focus();
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node && !node.textContent.includes(w)) node = walker.nextNode();
    const at = node.textContent.indexOf(w);
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + w.length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }, [index, word]);
  await session.page.keyboard.type(by);
}

const glossaryMarks = () => run(() => ({
  broken: [...document.querySelectorAll('#compare-right .cmp-gloss-broken')].map((b) => b.dataset.cmpBlock),
  notes: [...document.querySelectorAll('#compare-right .cmp-gloss-warn')].map((n) => ({ text: n.lastChild.textContent, title: n.title, editable: n.isContentEditable })),
  gutter: [...document.querySelectorAll('#compare-right .cmp-gut-glossary')].map((g) => g.title),
}));

test('an edit that drops a glossary form is marked in the block and the gutter, and the mark is never saved', async () => {
  await openBook(2);
  await session.page.waitForFunction(() => [...document.querySelectorAll('#compare-summary .cmp-chip-label')].some((l) => l.textContent === 'glossary entries vary'), null, { timeout: ceilingMs });
  await session.page.click('#compare-edit-toggle');
  const before = engine.calls('save-chapter-edits').length;
  await retype(0, 'lanterne', 'lampe');
  await session.page.waitForFunction(() => document.querySelector('#compare-right .cmp-gut-glossary'));
  assert.deepEqual(await glossaryMarks(), {
    broken: ['0'],
    notes: [{ text: fill('compare.gloss.editDropped', { terms: 'lanterne' }), title: fill('compare.gloss.editDropped.title', { terms: 'lanterne' }), editable: false }],
    gutter: [en['compare.gutter.glossary']],
  });
  await eventually(() => engine.calls('save-chapter-edits').length > before, true);
  const [save] = engine.calls('save-chapter-edits').slice(before);
  assert.deepEqual(save, { command: 'save-chapter-edits', pass: 'translate', chapter: 'ch1', payload: { blocks: [{ was: 'La lanterne brillait.', html: 'La lampe brillait.', occurrence: 0 }] } });
  // An edit that keeps the glossary's form leaves its block unmarked.
  await retype(2, 'calme', 'paisible');
  await session.page.waitForFunction(() => document.querySelector('#compare-right [data-cmp-block="2"]').classList.contains('cmp-edited'));
  assert.deepEqual((await glossaryMarks()).broken, ['0']);
  await shootPage(session, 'compare-glossary-dropped');
  // Putting the form back takes the mark away as it is typed.
  await retype(0, 'lampe', 'lanterne');
  await session.page.waitForFunction(() => !document.querySelector('#compare-right .cmp-gloss-broken, #compare-right .cmp-gut-glossary'));
  await eventually(() => engine.calls('save-chapter-edits').slice(before).some((c) => c.payload.blocks.length === 1 && c.payload.blocks[0].html === 'Le port paisible.'), true);
  assert.ok(engine.calls('save-chapter-edits').every((c) => c.payload.blocks.every((b) => !b.html.includes('glossary'))));
  assert.deepEqual(session.problems, []);
});

test('the glossary door saves the typing, closes the dialog and opens the book\'s glossary editor', async () => {
  await openBook(1);
  assert.equal(await text('compare-glossary-edit'), en['library.action.write_glossary']);
  await openBook(2);
  assert.equal(await text('compare-glossary-edit'), en['library.action.edit_glossary']);
  await session.page.click('#compare-edit-toggle');
  const before = engine.calls('save-chapter-edits').length;
  await retype(4, 'Les bateaux', 'Les barques');
  await session.page.click('#compare-glossary-edit');
  await session.page.waitForFunction((id) => !document.getElementById('compare-modal').open
    && window.__TARNO_PAGE__.page.translateViewState.kind === 'glossary-review' && window.__TARNO_PAGE__.page.translateViewState.epubId === id
    && !document.getElementById('s-glossary-review').hidden, bookId(2), { timeout: ceilingMs });
  const [save] = engine.calls('save-chapter-edits').slice(before);
  assert.equal(save.payload.blocks[0].html.startsWith('Les barques'), true);
  assert.deepEqual(session.problems, []);
});

test('Replace all across 187 chapters is one book save with one Undo, and the window answers while it counts', async () => {
  await openBook(3);
  // Frames drawn while the panel works prove the page yields to the event loop.
  await run(() => {
    window.__busyFrames = 0;
    const panel = document.getElementById('compare-find');
    const tick = () => {
      if (panel.getAttribute('aria-busy') === 'true') window.__busyFrames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await search('cat');
  assert.equal(await text('compare-find-count'), fill('compare.find.count', { matches: 187, chapters: 187 }));
  await session.page.fill('#compare-find-r', 'dog');
  await session.control('dialogs', [{ confirmed: true }]);
  const saves = engine.calls('save-book-edits').length;
  await session.page.click('#compare-find-replace-all');
  await session.page.waitForFunction((note) => document.getElementById('compare-find-note').textContent === note, fill('compare.find.replaced', { replacements: 187, paragraphs: 187 }), { timeout: ceilingMs });
  const [save] = engine.calls('save-book-edits').slice(saves);
  assert.equal(save.payload.chapters.length, 187);
  assert.deepEqual(save.payload.chapters[186], { chapter_id: 'ch187', blocks: [{ was: 'Cat number 187.', html: 'Dog number 187.', occurrence: 0 }] });
  assert.equal(engine.calls('save-book-edits').length, saves + 1);
  assert.ok(await run(() => window.__busyFrames) > 1, 'frames were drawn while the book was worked through');
  await session.page.click('#compare-find-undo');
  await session.page.waitForFunction((note) => document.getElementById('compare-find-note').textContent === note, fill('compare.find.undone', { count: 187 }), { timeout: ceilingMs });
  const undo = engine.calls('save-book-edits').slice(saves + 1);
  assert.equal(undo.length, 1);
  assert.ok(undo[0].payload.chapters.length === 187 && undo[0].payload.chapters.every((c) => c.blocks.length === 0));
  assert.equal((await rightTexts())[0], 'Cat number 1.');
  assert.deepEqual(session.problems, []);
});

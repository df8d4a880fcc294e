// Glossary adherence worked out from plain texts, and the find panel's matcher: which
// inflected forms still count as the glossary's word, which entries get a share, the
// word a book settled on and where it stopped using one, and the case a replacement
// takes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { adherenceAccount, containsRendering, glossaryAdherence, glossaryProbes, glossaryStem } from '../../web/scripts/compare/adherence_score.js';
import { adaptCase, comparePattern, countMatches, sweepCost } from '../../web/scripts/compare/find_text.js';

test('a glossary word in another grammatical case still counts; a different word does not', () => {
  // [rendering, paragraph (as the book has it), applied]
  const cases = [
    // Russian: the noun through its cases, a name, a longer word, and real misses.
    ['кошка', 'Кошка спала на окне.', true],
    ['кошка', 'Он не видел кошки весь день.', true],
    ['кошка', 'Она дала кошке молока.', true],
    ['кошка', 'Мальчик гладил кошку.', true],
    ['кошка', 'Он играл с кошкой до вечера.', true],
    ['кошка', 'Кот спал на окне.', false],
    ['кошка', 'Собака лаяла во дворе.', false],
    ['библиотека', 'Мы пошли в библиотеку.', true],
    ['библиотека', 'Книги из библиотеки лежали на столе.', true],
    ['библиотека', 'Она работала в библиотеке.', true],
    ['библиотека', 'Она работала в книжном магазине.', false],
    ['Москва', 'Он жил в Москве.', true],
    ['Москва', 'Мы поехали в Москву.', true],
    ['Москва', 'Он гордился Москвой.', true],
    ['Москва', 'Он жил в Петербурге.', false],
    // Finnish: cases on the same stem, consonant gradation past the cut, and misses.
    ['talo', 'Talo oli punainen.', true],
    ['talo', 'Hän asui talossa.', true],
    ['talo', 'Talon ovi oli auki.', true],
    ['talo', 'He rakensivat taloa.', true],
    ['talo', 'Hän asui mökissä.', false],
    ['kauppa', 'Menin kauppaan.', true],
    ['kauppa', 'Ostin leipää kaupasta.', true],
    ['kauppa', 'Kaupan ovi oli kiinni.', true],
    ['kauppa', 'Menin torille.', false],
    ['Helsinki', 'Hän asui Helsingissä.', true],
    ['Helsinki', 'Juna lähti Helsingistä.', true],
    ['Helsinki', 'Hän asui Tampereella.', false],
    ['järvi', 'Uimme järvessä.', true],
    ['järvi', 'Järven rannalla oli sauna.', true],
    ['järvi', 'Uimme meressä.', false],
  ];
  for (const [rendering, paragraph, applied] of cases) {
    assert.equal(containsRendering(paragraph.toLowerCase(), rendering), applied, `${rendering} in «${paragraph}»`);
  }
});

test('stems keep whole words in scripts without endings to cut', () => {
  const cases = [['東京都', '東京都'], ['ひらがな', 'ひらがな'], ['กรุงเทพ', 'กรุงเทพ'], ['서울시', '서울시'], ['Lantern', 'lante'], ['cat', 'cat'], ['Helsinki', 'helsin']];
  for (const [word, stem] of cases) assert.equal(glossaryStem(word), stem, word);
});

// A book of `chapters` chapters of `per` rows each; `right(chapter, row)` writes the row.
function book(chapters, per, right, left = () => 'The lamp lit the harbour.') {
  const rows = [];
  for (let c = 0; c < chapters; c += 1) {
    for (let b = 0; b < per; b += 1) rows.push({ left: left(c, b).toLowerCase(), right: right(c, b).toLowerCase(), chapter: c, block: b });
  }
  return rows;
}

const filler = ['Boats came in at dusk.', 'Nets dried along the quay.', 'Gulls cried over water.', 'Ropes creaked all night.', 'Salt crusted every window.'];

test('an entry gets a share only from five rows; fewer are counted as too rare', () => {
  const glossary = { terms: [{ term: 'lamp', suggested_translation: 'lanterne' }, { term: 'keep', suggested_translation: 'keep' }] };
  const probes = glossaryProbes(glossary, null);
  assert.deepEqual(probes, [{ kind: 'term', source: 'lamp', target: 'lanterne', told: null }]);
  assert.deepEqual(adherenceAccount(glossary), { names: 0, asIs: 1 });
  for (const [rows, scored] of [[4, false], [5, true]]) {
    const corpus = book(1, 10, (c, b) => (b < rows ? 'La lanterne brillait.' : filler[b % 5]), (c, b) => (b < rows ? 'The lamp lit the harbour.' : filler[b % 5]));
    const result = glossaryAdherence(corpus, probes);
    assert.equal(result.rows.length, scored ? 1 : 0, `${rows} rows`);
    assert.equal(result.notEnough, scored ? 0 : 1);
    if (scored) assert.deepEqual([result.rows[0].hits, result.rows[0].total, result.flagged], [5, 5, 0]);
  }
});

const verbs = ['brillait', 'tremblait', 'vacillait', 'fumait', 'grésillait', 'dormait', 'veillait', 'chantait', 'pâlissait', 'tournait'];

// Ten chapters of twelve rows, so that a word the entry carries is rare in the book; `carried(c, b)` says which rows hold the entry and
// `word(c)` which word the translation gives it there.
function entryBook(carried, word) {
  return book(10, 12, (c, b) => (carried(c, b) ? `La ${word(c)} ${verbs[(c + b) % 10]}.` : filler[(c + b) % 5]),
    (c, b) => (carried(c, b) ? 'The lamp lit the harbour.' : filler[(c + b) % 5]));
}
const lampProbes = glossaryProbes({ terms: [{ term: 'lamp', suggested_translation: 'lanterne' }] }, null);

test('an entry the book renders with one word of its own is steady, with the word and its share', () => {
  // Followed in 2 of 10 rows; the other 8 say "fanal", a word found nowhere else.
  const result = glossaryAdherence(entryBook((c, b) => b === 0, (c) => (c < 2 ? 'lanterne' : 'fanal')), lampProbes);
  const [row] = result.rows;
  assert.deepEqual({ hits: row.hits, total: row.total, ownWord: row.ownWord, consistency: row.consistency }, { hits: 2, total: 10, ownWord: 'fanal', consistency: 0.8 });
  assert.deepEqual({ flagged: result.flagged, steady: result.steady, untold: result.untold }, { flagged: 1, steady: 1, untold: 0 });
});

test('a word used through chapter 6 and dropped from chapter 7 on is a drift at chapter 7', () => {
  // Chapters 1–6 carry the entry twice each with the glossary's word (12 rows), chapters
  // 7–10 once or twice each with another (6 rows).
  const carried = (c, b) => b === 0 || (b === 1 && (c < 6 || c >= 8));
  const [row] = glossaryAdherence(entryBook(carried, (c) => (c < 6 ? 'lanterne' : 'lumière')), lampProbes).rows;
  assert.deepEqual([row.hits, row.total], [12, 18]);
  assert.deepEqual({ chapter: row.drift.chapter, word: row.drift.word, before: row.drift.beforeRows, after: row.drift.afterRows }, { chapter: 6, word: 'lanterne', before: 12, after: 6 });
});

test('an entry the prompt never held counts as not sent rather than flagged', () => {
  const corpus = book(1, 6, () => 'Le fanal brillait.');
  const glossary = { terms: [{ term: 'lamp', suggested_translation: 'lanterne' }] };
  const told = glossaryAdherence(corpus, glossaryProbes(glossary, 'glossary:\n- lamp → lanterne'));
  const untold = glossaryAdherence(corpus, glossaryProbes(glossary, 'no glossary here, lamplight aside'));
  assert.deepEqual([told.flagged, told.untold, untold.flagged, untold.untold], [1, 0, 0, 1]);
});

test('source text without spaces is found only where a run of letters begins with the entry', () => {
  const glossary = { name_renderings: [{ source: '東京', target_rendering: 'Tokio' }] };
  // Five rows where 東京 is a run of its own; in the sixth it begins a longer run.
  const corpus = book(1, 6, () => 'Tokio war still.', (c, b) => (b < 5 ? '東京、夜だった。' : '東京は静かだった'));
  const [row] = glossaryAdherence(corpus, glossaryProbes(glossary, null)).rows;
  assert.deepEqual([row.hits, row.total], [5, 5]);
});

test('a replacement takes the case of the text it replaces', () => {
  const cases = [
    ['cat', 'dog', false, 'dog'], ['Cat', 'dog', false, 'Dog'], ['CAT', 'dog', false, 'DOG'], ['cAt', 'dog', false, 'dog'],
    ['Cat', 'dog', true, 'dog'], ['Élan', 'über', false, 'Über'], ['猫', 'dog', false, 'dog'],
  ];
  for (const [found, replacement, exact, out] of cases) assert.equal(adaptCase(found, replacement, exact), out, found);
});

test('the pattern: whole words in any script, case unless asked, no expression from special characters', () => {
  const cases = [
    ['cat', 'Cat cAt CAT cat concat', {}, 4],
    ['cat', 'Cat cAt CAT cat concat', { matchCase: true }, 1],
    ['cat', 'concat cats', { wholeWord: false }, 2],
    ['кот', 'кот котёнок Кот', {}, 2],
    ['a.b', 'a.b axb', {}, 1],
    ['(x', '(x) (y', { wholeWord: false }, 1],
    ['snake_', 'snake_case snake_', {}, 1],
  ];
  for (const [query, text, options, n] of cases) assert.equal(countMatches(text, comparePattern(query, options)), n, `${query} in ${text}`);
  assert.equal(comparePattern('   '), null);
  assert.deepEqual([sweepCost(0.004), sweepCost(0.01), sweepCost(0.125)], ['<$0.01', '$0.01', '$0.13']);
});

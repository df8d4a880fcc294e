// The glossary file's rules as the editor applies them, without a page: what a save
// writes back, which read failures mean "no glossary yet", the clash and count rules,
// and what the peek shows of a record.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  emptyGlossary,
  findClashes,
  isMissingGlossary,
  occurrenceLookup,
  peekLabel,
  rewriteGlossary,
  storedThreshold,
} from '../../web/scripts/glossary/model.js';

// What the screen holds when nothing was changed from `g`.
function untouched(g) {
  return {
    names: g.names ?? [],
    terms: (g.terms ?? []).map((t) => ({ term: t.term, suggested_translation: t.suggested_translation ?? '', description: t.description ?? '' })),
    phrases: (g.idiomatic_phrases ?? []).map((p) => ({ ...p })),
    renderings: null,
    cultural: null,
    voice: null,
    formality: g.formality ?? 'auto',
    namePolicy: g.name_policy ?? 'auto',
    threshold: undefined,
    conflicts: [],
  };
}

const loaded = {
  schema_version: '2.0',
  names: ['Elena', 'Marek'],
  terms: [
    { term: 'loam pit', description: 'a quarry', suggested_translation: 'fosse' },
    { term: 'grey-tithe', description: '' },
  ],
  idiomatic_phrases: [{ phrase: 'by the salt', suggested_translation: 'par le sel', frequency: 'rare', context: '', notes: 'kept' }],
  voice_profile: { tone: 'dry', register: 'plain', extra_key: 'kept' },
  user_authored: { names: ['Marek'] },
  engine_note: { unknown: true },
  min_term_occurrences: 4,
};

test('a save replaces what the editor owns and keeps everything else', () => {
  const cases = [
    {
      what: 'nothing changed: unknown keys, phrase notes and the loaded authored name stay',
      screen: untouched(loaded),
      expect: (out) => {
        assert.deepEqual(out.engine_note, { unknown: true });
        assert.equal(out.idiomatic_phrases[0].notes, 'kept');
        assert.deepEqual(out.user_authored, { names: ['Marek'] });
        assert.equal(out.min_term_occurrences, 4, 'without counts the threshold is not touched');
        assert.deepEqual(out.voice_profile, loaded.voice_profile, 'the voice section was not shown');
      },
    },
    {
      what: 'a renamed name is new and authored; the old spelling leaves both lists',
      screen: { ...untouched(loaded), names: ['Elena ', 'Mareck'] },
      expect: (out) => {
        assert.deepEqual(out.names, ['Elena', 'Mareck']);
        assert.deepEqual(out.user_authored, { names: ['Mareck'] });
      },
    },
    {
      what: 'a cleared translation drops its key and makes the term authored',
      screen: { ...untouched(loaded), terms: [{ term: 'loam pit', suggested_translation: '  ', description: 'a quarry' }, { term: 'grey-tithe', suggested_translation: '', description: '' }] },
      expect: (out) => {
        assert.deepEqual(out.terms[0], { term: 'loam pit', description: 'a quarry' });
        assert.deepEqual(out.user_authored.terms, ['loam pit']);
      },
    },
    {
      what: 'entries with an empty key are dropped, texts are trimmed',
      screen: { ...untouched(loaded), names: ['  ', ' Elena '], terms: [{ term: ' ', suggested_translation: 'x', description: '' }, { term: ' fen ', suggested_translation: ' marais ', description: ' wet ' }] },
      expect: (out) => {
        assert.deepEqual(out.names, ['Elena']);
        assert.deepEqual(out.terms, [{ term: 'fen', description: 'wet', suggested_translation: 'marais' }]);
      },
    },
    {
      what: 'threshold 2 is written as null, any other as itself; auto settings as null',
      screen: { ...untouched(loaded), threshold: 2, formality: 'auto', namePolicy: 'preserve' },
      expect: (out) => {
        assert.equal(out.min_term_occurrences, null);
        assert.equal(out.formality, null);
        assert.equal(out.name_policy, 'preserve');
      },
    },
    {
      what: 'a shown voice section keeps profile keys it does not show and drops empty records',
      screen: {
        ...untouched(loaded),
        voice: {
          profile: { tone: ' wry ', register: 'plain', narrator_pov: '', sentence_rhythm: '', humor_type: '', pacing: '', signature_devices: ['lists', ' '], period_markers: [] },
          characters: [{ name: '', speech_traits: '', register: '', gender: 'unknown', notes: '', signature_phrases: [] }, { name: 'Ines', speech_traits: '', register: '', gender: 'feminine', notes: '', signature_phrases: [] }],
          examples: [{ category: 'dialogue', source_passage: '', exemplary_translation: '', why_this_works: '' }],
        },
        cultural: [{ reference: ' ', category: 'x', handling_advice: '' }],
      },
      expect: (out) => {
        assert.equal(out.voice_profile.extra_key, 'kept');
        assert.equal(out.voice_profile.tone, 'wry');
        assert.deepEqual(out.voice_profile.signature_devices, ['lists']);
        assert.deepEqual(out.character_voices, [{ name: 'Ines', speech_traits: '', register: '', signature_phrases: [], gender: 'feminine' }]);
        assert.deepEqual(out.style_examples, []);
        assert.deepEqual(out.cultural_notes, []);
      },
    },
    {
      what: 'a picked series wording is applied after the authored lists; unknown fields change nothing',
      screen: {
        ...untouched(loaded),
        conflicts: [
          { field: 'names', key: ' elena', found: 'Jelena' },
          { field: 'terms', key: 'LOAM PIT', found: 'glaisière' },
          { field: 'cultural_notes', key: 'x', found: 'y' },
        ],
      },
      expect: (out) => {
        assert.deepEqual(out.names, ['Jelena', 'Marek']);
        assert.equal(out.terms[0].suggested_translation, 'glaisière');
        assert.deepEqual(out.user_authored, { names: ['Marek'] }, 'a choice does not make an entry authored');
      },
    },
  ];
  for (const c of cases) {
    const before = JSON.stringify(loaded);
    const out = rewriteGlossary(loaded, c.screen);
    c.expect(out);
    assert.equal(JSON.stringify(loaded), before, `${c.what}: the loaded glossary is not changed`);
  }
});

test('a book without a glossary saves the empty glossary with the editor\'s fields', () => {
  const out = rewriteGlossary(emptyGlossary(), untouched(emptyGlossary()));
  assert.deepEqual(out, { schema_version: '2.0', names: [], terms: [], idiomatic_phrases: [], formality: null, name_policy: null, user_authored: {} });
});

test('only a missing file means "no glossary yet"', () => {
  for (const [text, missing] of [
    ['glossary not found for 0123456789ab: No such file or directory (os error 2)', true],
    ['No such file or directory', true],
    ['glossary not found for 0123456789ab: Permission denied (os error 13)', false],
    ['glossary not found for 0123456789ab: stream did not contain valid UTF-8', false],
    ['not found', false],
  ]) {
    assert.equal(isMissingGlossary(text), missing, text);
  }
});

test('stored thresholds read as the select shows them', () => {
  for (const [stored, shown] of [[undefined, 2], [null, 2], [1, 2], [2, 2], [4.7, 4], [10, 10], [12, 2], ['5', 2]]) {
    assert.equal(storedThreshold({ min_term_occurrences: stored }), shown, String(stored));
  }
});

test('counts are found by the trimmed text, else ignoring case', () => {
  const count = occurrenceLookup({ Elena: 4, elena: 9, MAREK: 2, odd: 'x' });
  assert.deepEqual(['Elena', ' elena ', 'marek', 'Ines', 'odd'].map(count), [4, 9, 2, null, null]);
});

test('a clash needs two kinds and two forms', () => {
  const cases = [
    { entries: [['term', 'Salt', 'A'], ['phrase', 'salt', 'a']], clashing: [] },
    { entries: [['term', 'Salt', 'A'], ['rendering', 'salt ', 'B']], clashing: [0, 1] },
    { entries: [['term', 'Salt', 'A'], ['term', 'salt', 'B']], clashing: [] },
    { entries: [['term', 'high  tide', 'A'], ['phrase', 'High tide', 'B'], ['phrase', 'high tide', 'A']], clashing: [0, 1, 2] },
  ];
  for (const c of cases) {
    const { marks } = findClashes(c.entries.map(([kind, key, form], ref) => ({ kind, key, form, ref })));
    assert.deepEqual(marks.map((m) => m.ref).sort(), c.clashing, JSON.stringify(c.entries));
  }
});

test('the peek names a record by the file\'s key, then the older key, else shows its JSON', () => {
  const cases = [
    ['character_voices', { name: 'Ines', speech_traits: 'curt' }, 'Ines'],
    ['character_voices', { character: 'Old Ines' }, 'Old Ines'],
    ['style_examples', { source_passage: 'She left.', exemplary_translation: 'Elle partit.' }, 'She left.'],
    ['style_examples', { source: 'Older.' }, 'Older.'],
    ['cultural_notes', { reference: 'Midsummer', category: 'feast' }, 'Midsummer'],
    ['cultural_notes', { note: 'older note' }, 'older note'],
    ['idiomatic_phrases', { phrase: 'by the salt' }, 'by the salt'],
    ['cultural_notes', { category: 'feast' }, '{"category":"feast"}'],
  ];
  for (const [list, record, shown] of cases) assert.equal(peekLabel(list, record), shown, `${list} ${JSON.stringify(record)}`);
});

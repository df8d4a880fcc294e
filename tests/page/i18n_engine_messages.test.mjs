// Engine messages under node, with German active: its catalogue holds two of the keys,
// English the rest.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { importEngineMessages, loadTextModules } from './i18n_node.mjs';

const german = {
  'error.outage.billing': 'Pause bei Kapitel {{current}} von {{total}}: kein Guthaben. {{done}} fertige Kapitel sind gespeichert.',
  'phase.translatingChapters': 'Kapitel werden übersetzt…',
};

let world;
let messages;

before(async () => {
  world = await loadTextModules({
    stored: 'de',
    catalogues: { de: '/assets/de-test.json' },
    responses: { '/assets/de-test.json': { status: 200, body: JSON.stringify(german) } },
  });
  world.i18n.initI18n();
  messages = await importEngineMessages();
});

after(() => world?.restoreConsole());

test('eventErrorText', async (t) => {
  const cases = [
    {
      name: 'a key with params gives the active language\'s filled text',
      event: { error_key: 'error.outage.billing', error_params: { current: 4, total: 12, done: 3 }, error: 'billing' },
      want: 'Pause bei Kapitel 4 von 12: kein Guthaben. 3 fertige Kapitel sind gespeichert.',
    },
    {
      name: 'a key only English holds gives English',
      event: { error_key: 'error.missingApiKey', error_params: { provider: 'Mistral' }, error: 'no key' },
      want: 'No API key is saved for Mistral. Add one in Settings, then start the run.',
    },
    {
      name: 'a key no catalogue holds gives the plain text unchanged',
      event: { error_key: 'error.fromANewerEngine', error_params: { x: 1 }, error: 'Provider said: 500 {"detail": "x"}' },
      want: 'Provider said: 500 {"detail": "x"}',
    },
    {
      name: 'the plain text of an unknown key is filled too',
      event: { error_key: 'error.fromANewerEngine', error_params: { n: 2 }, error: 'Chapter {{n}} failed' },
      want: 'Chapter 2 failed',
    },
    { name: 'an unknown key without plain text gives empty text', event: { error_key: 'error.fromANewerEngine' }, want: '' },
    { name: 'no key: the plain text', event: { error: 'socket closed' }, want: 'socket closed' },
    { name: 'neither key nor text: no error', event: { status: 'failed' }, want: null },
    {
      name: 'params that are not an object are ignored',
      event: { error_key: 'error.couldNotParseEpub', error_params: 'oops', error: 'x' },
      want: 'Could not parse EPUB: {{exc}}',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(messages.eventErrorText(c.event), c.want));
  }
});

test('phase texts', async (t) => {
  const { eventPhaseLabel, phaseText } = messages;
  const cases = [
    { name: 'batch_polling without a label', got: () => phaseText(eventPhaseLabel({ phase: 'batch_polling' }), 'batch_polling'), want: 'Waiting for provider…' },
    { name: 'the table speaks the active language', got: () => eventPhaseLabel({ phase: 'translating' }), want: 'Kapitel werden übersetzt…' },
    { name: 'two ids share a text', got: () => eventPhaseLabel({ phase: 'critic_phase' }), want: 'Reviewing translation…' },
    {
      name: 'a label key with params wins over the table',
      got: () => eventPhaseLabel({ phase: 'translating', phase_label_key: 'phase.translatingNamed', phase_label_params: { chapter: 'Ch. 3' }, phase_label: 'x' }),
      want: 'Translating Ch. 3…',
    },
    { name: 'an unknown label key gives the plain label', got: () => eventPhaseLabel({ phase_label_key: 'phase.fromANewerEngine', phase_label: 'Thinking hard…' }), want: 'Thinking hard…' },
    { name: 'the table comes before the plain label', got: () => eventPhaseLabel({ phase: 'polishing', phase_label: 'polishing (raw)' }), want: 'Polishing…' },
    { name: 'an unknown id gives the plain label', got: () => eventPhaseLabel({ phase: 'warming_up', phase_label: 'Warming up' }), want: 'Warming up' },
    { name: 'no key, id or label: no label', got: () => eventPhaseLabel({}), want: null },
    { name: 'an id that names an object member is unknown', got: () => phaseText(null, 'constructor'), want: 'constructor' },
    { name: 'an unknown id without a label reads as the id', got: () => phaseText(null, 'warming_up'), want: 'warming_up' },
    { name: 'a label comes first', got: () => phaseText('Custom…', 'translating'), want: 'Custom…' },
    { name: 'nothing at all', got: () => phaseText(null, null), want: 'Working…' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(c.got(), c.want));
  }
});

test('every phase id has a text of the catalogues', () => {
  for (const id of messages.phaseIds) {
    assert.ok(!messages.phaseText(null, id).startsWith('phase.'), `${id} shows its key`);
  }
});

test('assessment findings and detection reasons', async (t) => {
  const { findingTexts, findingChapterLine, detectionReasonText, verdictText } = messages;
  const cases = [
    {
      name: 'a finding named by its key alone',
      got: () => findingTexts({ key: 'large_chapters', params: { count: 4 }, title: 'plain', detail: 'plain' }),
      want: { title: 'Large chapters', detail: 'Some chapters (4) are long and are sent in several pieces, which takes longer.' },
    },
    {
      // Its catalogue has two details and no plain .detail key.
      name: 'unreachable prose without a detail key shows the plain detail',
      got: () => findingTexts({ key: 'unreachable_prose', params: { pct: 12, count: 2 }, title: 'x', detail: '12% unreachable' }),
      want: { title: 'Unreachable prose', detail: '12% unreachable' },
    },
    {
      name: 'a detail key with params',
      got: () => findingTexts({ key: 'batch_skips_text', detail_key: 'assess.signal.batch_skips_text.detailUseless', params: { pct: 80 }, detail: 'x' }),
      want: { title: 'Batch would skip part of this book', detail: 'A batch run would leave 80% of the text untranslated. Translate this book in realtime.' },
    },
    {
      name: 'a finding from a newer engine shows its plain texts',
      got: () => findingTexts({ key: 'brand_new', title: 'New finding', detail: 'Something new' }),
      want: { title: 'New finding', detail: 'Something new' },
    },
    {
      name: 'a chapter with a detail key',
      got: () => findingChapterLine({ name: 'Chapter 7', detail_key: 'assess.chapterDetail.large', detail_params: { kb: 96, batches: 3 } }),
      want: 'Chapter 7 — 96 KB · sent in about 3 pieces',
    },
    { name: 'a chapter with a plain detail', got: () => findingChapterLine({ name: 'Notes', detail: 'mostly links' }), want: 'Notes — mostly links' },
    { name: 'a chapter without detail', got: () => findingChapterLine({ name: 'Prologue' }), want: 'Prologue' },
    {
      name: 'a detection reason with params',
      got: () => detectionReasonText({ monolith_confidence_reason_key: 'detect.confidence.high', monolith_confidence_reason_params: { last: 24 }, monolith_confidence_reason: 'x' }),
      want: 'Chapters 1–24 found in order — this guess looks reliable.',
    },
    { name: 'a detection reason without key', got: () => detectionReasonText({ monolith_confidence_reason: 'guessed' }), want: 'guessed' },
    { name: 'a verdict', got: () => verdictText('yellow'), want: 'Worth a look before you start' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.deepEqual(c.got(), c.want));
  }
});

// The What-to-collect dialog on the real page: the boxes and their read-out, the notes
// when names are left out, and the sample page with what the glossary keeps and what
// every chapter sends.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { beforeEach, test } from 'node:test';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const plural = (key, count) => en[`${key}_${count === 1 ? 'one' : 'other'}`].replace('{{count}}', String(count));

let session;
returningUserSession((started) => {
  session = started;
});

beforeEach(async () => {
  await openPage(session);
});

// The setup as the test wants it, through the controls the user changes.
async function setUp({ glossary = true, target = 'French', policy = '', names = true, terms = true, idioms = true } = {}) {
  await session.page.evaluate(
    ({ glossary, target, policy, wanted }) => {
      const change = (element) => element.dispatchEvent(new Event('change', { bubbles: true }));
      const select = document.getElementById('target-language-select');
      select.value = target;
      change(select);
      const toggle = document.getElementById('glossary-toggle');
      if (toggle.checked !== glossary) toggle.click();
      document.querySelector(`input[name="name-policy"][value="${policy}"]`).click();
      // Ticks first, so that no box is ever the last one left.
      const entries = Object.entries(wanted);
      for (const [id, on] of [...entries.filter(([, on]) => on), ...entries.filter(([, on]) => !on)]) {
        const box = document.getElementById(id);
        if (box.checked !== on) {
          box.checked = on;
          change(box);
        }
      }
      window.__TARNO_COLLECT__.refreshCollectFields();
    },
    { glossary, target, policy, wanted: { 'collect-names': names, 'collect-terms': terms, 'collect-idioms': idioms } },
  );
  // The section opens from its disclosure.
  if (await session.page.evaluate(() => document.getElementById('glossary-section').classList.contains('is-collapsed'))) {
    await session.page.click('#glossary-disclosure-btn');
  }
}

const demoShown = () =>
  session.page.evaluate(() => {
    const text = document.getElementById('collect-demo-text');
    const groups = (id) =>
      [...document.querySelectorAll(`#${id} .collect-group`)].map((g) => {
        const tag = g.querySelector('.collect-stays');
        return [g.querySelector('.collect-group-label').firstChild.textContent, g.querySelectorAll('li').length, tag ? 'stays' : ''];
      });
    const marks = (fate) => [...new Set([...text.querySelectorAll(`mark.dtk-${fate}`)].map((m) => m.className.split(' ')[2]))].sort();
    return {
      count: document.getElementById('collect-demo-count').textContent,
      sent: marks('sent'),
      held: marks('held'),
      boxes: ['names', 'terms', 'idioms'].map((k) => document.getElementById(`collect-count-${k}`).textContent),
      collected: groups('collect-demo-collected'),
      collectedEmpty: document.querySelector('#collect-demo-collected .collect-station-empty')?.textContent ?? null,
      collectedCount: document.getElementById('collect-demo-collected-count').textContent,
      toChapters: groups('collect-demo-sent'),
      sentEmpty: document.querySelector('#collect-demo-sent .collect-station-empty')?.textContent ?? null,
      sentCount: document.getElementById('collect-demo-sent-count').textContent,
      sentNote: document.getElementById('collect-demo-sent-note').textContent,
      legend: !document.getElementById('collect-demo-legend').hidden,
    };
  });

test('the sample marks what the choice collects, and the two stations list what is kept and what is sent', async () => {
  const g = (key) => en[`glossary.collect.demo.${key}`];
  const cases = [
    {
      name: 'everything, a Latin target: names stay in the glossary, the rest goes with every chapter',
      setup: {},
      want: {
        count: plural('glossary.collect.demo.highlighted', 39), sent: ['dtk-idioms', 'dtk-names', 'dtk-terms'], held: ['dtk-names'],
        boxes: ['6', '7', '1'],
        collected: [[g('groupNames'), 6, 'stays'], [g('groupSenseTerms'), 2, ''], [g('groupTerms'), 5, ''], [g('groupIdioms'), 1, '']],
        collectedEmpty: null, collectedCount: plural('glossary.collect.demo.entries', 14),
        toChapters: [[g('groupTerms'), 7, ''], [g('groupIdioms'), 1, '']],
        sentEmpty: null, sentCount: plural('glossary.collect.demo.entries', 8), sentNote: g('sentNote.latin'), legend: true,
      },
    },
    {
      name: 'everything, a Russian illustration: the name spellings are sent too',
      setup: { target: 'Russian' },
      want: {
        count: plural('glossary.collect.demo.highlighted', 39), sent: ['dtk-idioms', 'dtk-names', 'dtk-terms'], held: [],
        boxes: ['6', '7', '1'],
        collected: [[g('groupNames'), 6, ''], [g('groupSenseTerms'), 2, ''], [g('groupTerms'), 5, ''], [g('groupIdioms'), 1, '']],
        collectedEmpty: null, collectedCount: plural('glossary.collect.demo.entries', 14),
        toChapters: [[g('groupNameSpellings'), 6, ''], [g('groupTerms'), 7, ''], [g('groupIdioms'), 1, '']],
        sentEmpty: null, sentCount: plural('glossary.collect.demo.entries', 14), sentNote: g('sentNote.nonLatin'), legend: true,
      },
    },
    {
      name: 'names kept as in the book: the names from ordinary words are held, and a book-wide rule is sent',
      setup: { policy: 'preserve' },
      want: {
        count: plural('glossary.collect.demo.highlighted', 39), sent: ['dtk-idioms', 'dtk-terms'], held: ['dtk-names'],
        boxes: ['6', '7', '1'],
        collected: [[g('groupNames'), 6, 'stays'], [g('groupSenseTerms'), 2, 'stays'], [g('groupTerms'), 5, ''], [g('groupIdioms'), 1, '']],
        collectedEmpty: null, collectedCount: plural('glossary.collect.demo.entries', 14),
        toChapters: [[g('groupTerms'), 5, ''], [g('groupIdioms'), 1, ''], [g('groupRule'), 1, '']],
        sentEmpty: null, sentCount: plural('glossary.collect.demo.entries', 7), sentNote: g('sentNote.latin'), legend: true,
      },
    },
    {
      name: 'names only: the names from ordinary words follow the plain names, bare',
      setup: { terms: false, idioms: false },
      want: {
        count: plural('glossary.collect.demo.highlighted', 24), sent: [], held: ['dtk-names'],
        boxes: ['8', '', ''],
        collected: [[g('groupNames'), 6, 'stays'], [g('groupSenseNames'), 2, 'stays']],
        collectedEmpty: null, collectedCount: plural('glossary.collect.demo.entries', 8),
        toChapters: [], sentEmpty: g('emptySent'), sentCount: g('empty'), sentNote: g('sentNote.latin'), legend: true,
      },
    },
    {
      name: 'Auto-glossary off: nothing is marked, kept or sent',
      setup: { glossary: false },
      want: {
        count: g('nothing'), sent: [], held: [], boxes: ['', '', ''],
        collected: [], collectedEmpty: g('emptyCollected'), collectedCount: g('empty'),
        toChapters: [], sentEmpty: g('emptySent'), sentCount: g('empty'), sentNote: g('sentNote.off'), legend: false,
      },
    },
  ];
  for (const { name, setup, want } of cases) {
    await setUp(setup);
    await session.page.evaluate(() => window.__TARNO_COLLECT__.openCollectDialog());
    assert.deepEqual(await demoShown(), want, name);
  }
});

test('the dialog opens on the illustration of the target, switches by its buttons, and points at the kind under the pointer', async () => {
  const { page } = session;
  const active = () =>
    page.evaluate(() => [...document.querySelectorAll('#collect-demo-target button')].map((b) => [b.dataset.value, b.classList.contains('active'), b.getAttribute('aria-pressed')]));
  const focus = () => page.evaluate(() => [...document.getElementById('collect-demo-text').classList].filter((c) => c.startsWith('is-focus-')));

  for (const [target, language] of [['Russian', 'ru'], ['French', 'sv'], ['Japanese', 'ru']]) {
    await setUp({ target });
    await page.click('#collect-open-btn');
    await page.waitForSelector('#collect-modal[open]');
    assert.deepEqual(await active(), [['sv', language === 'sv', String(language === 'sv')], ['ru', language === 'ru', String(language === 'ru')]], target);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('collect-modal').open);
  }

  await page.click('#collect-open-btn');
  await page.click('#collect-demo-target [data-value="ru"]');
  assert.deepEqual(await active(), [['sv', false, 'false'], ['ru', true, 'true']]);
  assert.equal(await page.textContent('#collect-demo-sent .collect-group-label'), en['glossary.collect.demo.groupNameSpellings']);

  await page.hover('#collect-fields .collect-field[data-kind="terms"]');
  assert.deepEqual(await focus(), ['is-focus-terms']);
  await page.hover('#collect-fields .collect-field[data-kind="idioms"]');
  assert.deepEqual(await focus(), ['is-focus-idioms']);
  await page.hover('#collect-modal-title');
  assert.deepEqual(await focus(), []);

  await page.click('#collect-modal-close');
  await page.waitForFunction(() => !document.getElementById('collect-modal').open);
});

test('one group always stays ticked; the choice is stored, read out on the button and explained when names are left out', async () => {
  const { page } = session;
  const shown = () =>
    page.evaluate(() => ({
      boxes: ['collect-names', 'collect-terms', 'collect-idioms'].map((id) => document.getElementById(id).checked),
      stored: localStorage.getItem('tarno.collectFields'),
      summary: document.getElementById('collect-open-summary').textContent,
      warning: document.getElementById('collect-fields-warning').hidden ? null : document.getElementById('collect-fields-warning').textContent,
      note: document.getElementById('collect-fields-note').hidden ? null : document.getElementById('collect-fields-note').textContent,
    }));
  const note = (key) => en[`glossary.collect.note.${key}`];

  await setUp({ target: 'Russian' });
  await page.click('#collect-open-btn');
  await page.click('#collect-names');
  assert.deepEqual(await shown(), {
    boxes: [false, true, true], stored: '["terms","idiomatic_phrases"]', summary: 'Terms · Idioms',
    warning: note('namesOffNonLatin'), note: note('namesOffNonLatin'),
  });
  await page.click('#collect-idioms');
  await page.click('#collect-terms');
  assert.deepEqual(await shown(), {
    boxes: [false, true, false], stored: '["terms"]', summary: 'Terms', warning: note('namesOffNonLatin'), note: note('namesOffNonLatin'),
  }, 'the last box ticked stays ticked');
  await page.click('#collect-names');
  assert.deepEqual(await shown(), {
    boxes: [true, true, false], stored: '["names","name_renderings","terms"]', summary: 'Names · Terms', warning: null, note: note('partial'),
  });
  await page.keyboard.press('Escape');

  // A Latin target loses nothing without names: only the note inside explains it.
  await setUp({ target: 'Swedish', names: false, idioms: false });
  assert.deepEqual(await shown(), {
    boxes: [false, true, false], stored: '["terms"]', summary: 'Terms', warning: null, note: note('namesOffLatin'),
  });

  await setUp({ names: true, terms: true, idioms: true });
  assert.deepEqual(await shown(), { boxes: [true, true, true], stored: null, summary: 'Names · Terms · Idioms', warning: null, note: null });

  // Without Auto-glossary the choice is locked and says nothing.
  await setUp({ glossary: false, target: 'Russian', names: false });
  const locked = await page.evaluate(() => ({
    boxes: ['collect-names', 'collect-terms', 'collect-idioms'].map((id) => document.getElementById(id).disabled),
    rows: [...document.querySelectorAll('#collect-fields .collect-field')].map((row) => row.classList.contains('is-locked')),
    open: document.getElementById('collect-open-btn').disabled,
  }));
  assert.deepEqual(locked, { boxes: [true, true, true], rows: [true, true, true], open: true });
  const quiet = await shown();
  assert.deepEqual([quiet.warning, quiet.note], [null, null]);
});

test("the glossary section's ? buttons open their help and leave the switches alone", async () => {
  const { page } = session;
  await setUp({ glossary: false });
  const switches = () => page.evaluate(() => ['glossary-toggle', 'deep-analysis-toggle'].map((id) => document.getElementById(id).checked));
  for (const [opener, dialog] of [['glossary-info-btn', 'glossary-help-modal'], ['voice-style-info-btn', 'voice-help-modal'], ['names-info-btn', 'names-help-modal']]) {
    await page.click(`#${opener}`);
    await page.waitForFunction((id) => document.getElementById(id).open, dialog);
    assert.deepEqual(await switches(), [false, false], opener);
    await page.keyboard.press('Escape');
    await page.waitForFunction((id) => !document.getElementById(id).open, dialog);
  }
});

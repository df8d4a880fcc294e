// Book details and the run debrief drawn from the real book-details record, and the
// rating control writing through the ratings commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { openPage } from './harness.mjs';
import { bookId, outputPath, writeBooks } from './library_fixture.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

let session;
returningUserSession((s) => {
  session = s;
});

const run = (fn, arg) => session.page.evaluate(fn, arg);

// The Library's code, with the helpers it hands the tests, loads when its tab first opens.
async function openLibraryCode() {
  await session.page.click('#tab-library');
  await session.page.waitForFunction(() => window.__TARNO_LIBRARY__);
}

// The dt/dd pairs of the sections drawn, by heading.
const sectionsOf = (root) =>
  run((sel) => {
    const out = {};
    for (const section of document.querySelectorAll(`${sel} .bd-section`)) {
      const rows = {};
      const dts = section.querySelectorAll('dt');
      for (const dt of dts) rows[dt.textContent] = dt.nextElementSibling.textContent;
      out[section.querySelector('h3').textContent] = rows;
    }
    return out;
  }, root);

const summary = {
  model: 'claude-sonnet-4-6',
  model_label: 'Claude Sonnet 4.6',
  mode: 'batch',
  glossary_mode: 'deep',
  translatable_chapters: 12,
  started_at: 1_700_000_000,
  finished_at: 1_700_000_059.6,
  cost_usd: 2.0,
  glossary_cost_usd: 0.5,
  cost_estimate_usd: 2.0,
  untranslated_blocks: 0,
  source_script_residue: { nodes: 2, chars: 10 },
};

test('book details show the run section: the time, the estimate against the bill and the split cost line', async () => {
  writeBooks(session.data, [{ n: 1, meta: { title: 'The Quiet River', author: 'A. Writer', language: 'English' }, summary, job: { status: 'complete' } }]);
  await openPage(session);
  await session.page.click('#tab-library');
  await session.page.click(`#library-list .lib-row[data-epub-id="${bookId(1)}"]`);
  await session.page.click('#library-detail .lib-action[data-action="details"]');
  await session.page.waitForFunction(() => document.querySelector('#book-details-body .bd-dl'));
  assert.equal(await run(() => document.querySelector('#book-details-body .bd-head').textContent), 'The Quiet River · A. Writer · English');
  const rows = (await sectionsOf('#book-details-body'))[en['bookdetails.section.translation']];
  assert.deepEqual(rows, {
    [en['bookdetails.field.model']]: 'Claude Sonnet 4.6',
    [en['bookdetails.field.mode']]: en['bookdetails.mode.batch'],
    [en['bookdetails.field.glossary']]: en['bookdetails.glossary.deep_analysis'],
    [en['bookdetails.field.chapters']]: '12',
    [en['bookdetails.field.time']]: '1m',
    [en['bookdetails.field.cost']]: '$2.50',
    [en['bookdetails.field.cost.split']]: '$2.00 translation · $0.50 glossary',
    [en['bookdetails.field.estimate']]: '$2.00 (+25%)',
  });
});

test('the run section builder: times, estimates, currencies and residue rows', async () => {
  await openPage(session);
  await openLibraryCode();
  const cases = [
    { s: { started_at: 0, finished_at: 59.6 }, row: 'bookdetails.field.time', want: '1m' },
    { s: { started_at: 0, finished_at: 45 }, row: 'bookdetails.field.time', want: '45s' },
    { s: { started_at: 0, finished_at: 185 }, row: 'bookdetails.field.time', want: '3m 5s' },
    { s: { started_at: 0, finished_at: 3599 }, row: 'bookdetails.field.time', want: '59m 59s' },
    { s: { started_at: 0, finished_at: 3600 }, row: 'bookdetails.field.time', want: '1h 0m' },
    { s: { started_at: 10, finished_at: 10 }, row: 'bookdetails.field.time', want: undefined },
    { s: { cost_usd: 2.004, cost_estimate_usd: 2.0 }, row: 'bookdetails.field.estimate', want: `$2.00 (${en['bookdetails.value.estimate.onTarget']})` },
    { s: { cost_usd: 1.5, cost_estimate_usd: 2.0 }, row: 'bookdetails.field.estimate', want: '$2.00 (\u221225%)' },
    { s: { cost_usd: 1.5, cost_estimate_usd: 0 }, row: 'bookdetails.field.estimate', want: '$0.00' },
    { s: { cost_eur: 3, cost_estimate_usd: 2.0, glossary_cost_usd: 1 }, row: 'bookdetails.field.estimate', want: undefined },
    { s: { cost_eur: 3, glossary_cost_usd: 1 }, row: 'bookdetails.field.cost.split', want: undefined },
    { s: { cost_eur: 3 }, row: 'bookdetails.field.cost', want: '€3.00' },
    { s: { source_script_residue: { nodes: 2, chars: 4 } }, row: 'bookdetails.field.sourceScriptResidue', want: undefined },
    { s: { source_script_residue: { nodes: 3, chars: 4 } }, row: 'bookdetails.field.sourceScriptResidue', want: '3 places, 4 characters' },
    { s: { model: 'gpt-5.4', model_label: '  ' }, row: 'bookdetails.field.model', want: 'GPT-5.4' },
    { s: { model: 'no-such-model', model_label: '' }, row: 'bookdetails.field.model', want: 'no-such-model' },
    // A model of one's own endpoint goes by its own name, without the internal prefix.
    { s: { model: 'custom/fake-local-7b', model_label: '' }, row: 'bookdetails.field.model', want: 'fake-local-7b' },
    { s: { mode: 'None' }, row: 'bookdetails.field.mode', want: undefined },
  ];
  for (const c of cases) {
    const rows = await run(({ s }) => {
      const section = window.__TARNO_LIBRARY__.renderRunSummary('T', s);
      const out = {};
      for (const dt of section.querySelectorAll('dt')) out[dt.textContent] = dd(dt);
      function dd(dt) {
        return dt.nextElementSibling.textContent;
      }
      return out;
    }, c);
    assert.equal(rows[en[c.row]], c.want, JSON.stringify(c.s));
  }
});

test('the rating buttons toggle through the ratings store and reload the list', async () => {
  writeBooks(session.data, [{ n: 2, meta: { title: 'Rated Book' }, summary, job: { status: 'complete' } }]);
  await openPage(session);
  await session.page.click('#tab-library');
  await session.page.click(`#library-list .lib-row[data-epub-id="${bookId(2)}"]`);
  await session.page.click('#library-detail .lib-action[data-action="details"]');
  await session.page.waitForFunction(() => document.querySelector('#book-details-body .rating-control'));
  const good = '#book-details-body .rating-btn[data-rating="good"]';
  const ratings = () => JSON.parse(readFileSync(path.join(session.data, 'ratings.json'), 'utf8'));
  const steps = [
    { click: good, pressed: 'good', stored: 'good', badge: `Rated: ${en['library.rating.good']}` },
    { click: '#book-details-body .rating-btn[data-rating="very_good"]', pressed: 'very_good', stored: 'very_good', badge: `Rated: ${en['library.rating.very_good']}` },
    { click: '#book-details-body .rating-btn[data-rating="very_good"]', pressed: null, stored: null, badge: null },
  ];
  for (const step of steps) {
    await session.page.click(step.click);
    await session.page.waitForFunction(
      ({ id, badge }) => {
        const row = document.querySelector(`#library-list .lib-row[data-epub-id="${id}"] .rating-badge`);
        return badge === null ? row === null : row?.textContent === badge;
      },
      { id: bookId(2), badge: step.badge },
    );
    const pressed = await run(() => [...document.querySelectorAll('#book-details-body .rating-btn[aria-pressed="true"]')].map((b) => b.dataset.rating));
    assert.deepEqual(pressed, step.pressed ? [step.pressed] : []);
    assert.equal(await run(() => document.querySelector('#book-details-body .rating-clear').hidden), step.pressed === null);
    const stored = JSON.stringify(ratings()[bookId(2)] ?? null);
    if (step.stored) assert.ok(stored.includes(step.stored), stored);
    else assert.ok(!/good|bad/.test(stored), stored);
  }
});

test('the debrief of a finished run uses the same section, and a failed run without its record stays hidden', async () => {
  writeBooks(session.data, [
    { n: 3, summary, job: { status: 'complete' } },
    { n: 4, job: { status: 'failed' }, files: { 'run_failure.json': JSON.stringify({ model: 'gpt-5.4', chapters_written: 3, total_chapters: 10, cost_usd: 0.4, cost_estimate_usd: 1.2 }) } },
    { n: 5, job: { status: 'failed' } },
    // A second run on the book: the summary holds the book's cost and the run's own.
    { n: 6, summary: { ...summary, glossary_cost_usd: 0, cost_usd: 2.0, run_cost_usd: 1.2, earlier_cost_usd: 0.8, cost_estimate_usd: 1.2 }, job: { status: 'complete' } },
  ]);
  await openPage(session);
  await openLibraryCode();
  const cases = [
    { id: bookId(3), outcome: 'completed', heading: en['bookdetails.section.translation'], row: [en['bookdetails.field.time'], '1m'] },
    { id: bookId(4), outcome: 'failed', heading: en['debrief.section.failedRun'], row: [en['debrief.field.spentBeforeStopping'], '$0.40 of an estimated $1.20'] },
    { id: bookId(5), outcome: 'failed', heading: null, row: null },
    // The result speaks of the run it ends, as its cost line does.
    { id: bookId(6), outcome: 'completed', heading: en['bookdetails.section.translation'], row: [en['bookdetails.field.cost'], '$1.20'] },
  ];
  for (const c of cases) {
    await run(({ id, outcome }) => window.__TARNO_LIBRARY__.renderRunDebrief(id, outcome, 'translate'), c);
    const hidden = await run(() => document.getElementById('run-debrief').hidden);
    assert.equal(hidden, c.heading === null, c.id);
    if (c.heading) {
      const sections = await sectionsOf('#run-debrief');
      assert.equal(sections[c.heading][c.row[0]], c.row[1]);
    }
  }
});

test('Delete book asks first, saying the translated EPUB the user saved is kept, and does what it says', async () => {
  writeBooks(session.data, [{ n: 9, meta: { title: 'Kept Book' }, summary, job: { status: 'complete' }, output: 'Kept Book (French).epub' }]);
  const folder = path.join(session.data, bookId(9));
  const saved = outputPath(session.data, 'Kept Book (French).epub');
  await openPage(session);
  await session.page.click('#tab-library');
  await session.page.click(`#library-list .lib-row[data-epub-id="${bookId(9)}"]`);
  await session.control('record');
  const remove = async (confirmed) => {
    await session.control('dialogs', [{ confirmed }]);
    await session.page.click('#library-detail .lib-action[data-action="delete"]');
    // Polled until the question is asked, with a ceiling for a loaded machine.
    for (const deadline = Date.now() + 60_000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
      const { dialogs } = await session.control('record');
      if (dialogs.length) return dialogs;
    }
    throw new Error('the delete question was never asked');
  };

  const asked = await remove(false);
  assert.deepEqual(asked, [`message: ${en['library.delete_confirm.message'].replace('{{name}}', 'Kept Book')}`]);
  assert.match(asked[0], /Translated EPUBs you saved in your own folders are kept\./);
  assert.doesNotMatch(asked[0], /all its translation files/);
  assert.ok(existsSync(folder), 'Cancel keeps the book');

  await remove(true);
  await session.page.waitForFunction((id) => document.querySelector(`#library-list .lib-row[data-epub-id="${id}"]`) === null, bookId(9));
  assert.deepEqual([existsSync(folder), existsSync(saved)], [false, true], 'the book goes, the saved translation stays');
});

// The Library tab against the real library commands: book folders and job rows made
// in the development host's data folder, the list, the view choice, the panel's
// actions and the deletion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';

import { eventually, openPage } from './harness.mjs';
import { bookId, outputPath, writeBooks } from './library_fixture.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

let session;
returningUserSession((s) => {
  session = s;
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const shown = (id) => run((i) => !document.getElementById(i).hidden, id);

function clearBooks() {
  rmSync(path.join(session.data, 'state.db'), { force: true });
  for (let n = 1; n <= 40; n++) rmSync(path.join(session.data, bookId(n)), { recursive: true, force: true });
}

async function openLibrary(expectedRows) {
  await openPage(session);
  await session.page.click('#tab-library');
  await session.page.waitForFunction(
    (n) => !document.getElementById('library-sheet').classList.contains('is-loading') && document.querySelectorAll('#library-list .lib-row:not(.lib-row-placeholder), #library-shelf .lib-shelf-book').length === n,
    expectedRows,
  );
}

const plainBooks = (count) => Array.from({ length: count }, (_, i) => ({ n: i + 1, meta: { title: `Title ${String.fromCharCode(65 + i)}` }, job: { status: 'complete' } }));

test('the controls row shows from 8 books on, or whenever a drill-down filters the list', async () => {
  const cases = [
    { books: 7, drill: false, controls: false },
    { books: 8, drill: false, controls: true },
    { books: 2, drill: true, controls: true },
  ];
  for (const c of cases) {
    clearBooks();
    writeBooks(session.data, plainBooks(c.books));
    await openLibrary(c.books);
    if (c.drill) {
      await run(() => window.__TARNO_LIBRARY__.lib.drillDown = { kind: 'language', value: 'French', label: 'French' });
      await session.page.click('#library-refresh-btn');
      await session.page.waitForFunction(() => !document.getElementById('library-drilldown').hidden);
    }
    assert.equal(await shown('library-controls'), c.controls, `${c.books} books, drill-down ${c.drill}`);
  }
});

test('a failed book says why in a plain sentence, with the engine\'s own text on its tooltip', async () => {
  const raw = 'InternalServerError: OpenAI answered HTTP 500: upstream crashed';
  const cases = [
    [raw, en['error.provider.serverError'], raw],
    // No rule knows the text: it is all there is to show.
    ['The engine stopped for a reason of its own', 'The engine stopped for a reason of its own', ''],
  ];
  for (const [error, sentence, tooltip] of cases) {
    clearBooks();
    writeBooks(session.data, [{ n: 1, meta: { title: 'Title A' }, job: { status: 'failed', error } }]);
    await openLibrary(1);
    await session.page.click('#library-list .lib-row');
    await session.page.waitForSelector('.lib-pane-error');
    const seen = await run(() =>
      ['.lib-row-error', '.lib-pane-error'].map((selector) => {
        const node = document.querySelector(selector);
        return [node.textContent, node.title];
      }),
    );
    assert.deepEqual(seen, [[sentence, tooltip], [sentence, tooltip]], error);
  }
});

test('the summary and the filtered count say book for one and books for more', async () => {
  for (const count of [1, 2]) {
    clearBooks();
    writeBooks(session.data, plainBooks(count));
    await openLibrary(count);
    await run(() => window.__TARNO_LIBRARY__.lib.drillDown = { kind: 'language', value: 'French', label: 'French' });
    await session.page.click('#library-refresh-btn');
    await session.page.waitForFunction(() => !document.getElementById('library-drilldown').hidden);
    const noun = count === 1 ? 'book' : 'books';
    assert.equal(await run(() => document.getElementById('library-summary').textContent), `${count} ${noun} · $0.00 in total`);
    assert.equal(await run(() => document.getElementById('library-count').textContent), `Showing 0 of ${count} ${noun}`);
  }
});

test('the list or shelf choice is kept in local storage and the native flag, and comes back after a reload', async () => {
  clearBooks();
  writeBooks(session.data, plainBooks(3));
  await openLibrary(3);
  for (const [button, stored, native, shelf] of [
    ['#library-view-shelf', '1', true, true],
    ['#library-view-list', '0', false, false],
  ]) {
    await run((sel) => document.querySelector(sel).click(), button);
    assert.equal(await run(() => localStorage.getItem('tarno.libraryShelfView')), stored);
    assert.equal(
      await eventually(() => run(() => window.__TARNO_IPC__.invoke('ui_flag_get', { name: 'libraryShelfView' })), native),
      native,
    );
    // A fresh page load reads the choice back when the tab first opens.
    await openPage(session);
    await session.page.click('#tab-library');
    await session.page.waitForFunction((s) => !document.getElementById(s ? 'library-shelf' : 'library-list').hidden && document.querySelectorAll(s ? '.lib-shelf-book' : '.lib-row:not(.lib-row-placeholder)').length === 3, shelf);
    assert.equal(await run(() => document.getElementById('library-view-shelf').getAttribute('aria-pressed')), String(shelf));
  }
  // With local storage gone the native flag alone decides.
  await run(() => window.__TARNO_IPC__.invoke('ui_flag_set', { name: 'libraryShelfView', value: true }));
  await run(() => localStorage.removeItem('tarno.libraryShelfView'));
  await openPage(session);
  await session.page.click('#tab-library');
  await session.page.waitForFunction(() => !document.getElementById('library-shelf').hidden && document.querySelectorAll('.lib-shelf-book').length === 3);
  assert.equal(await run(() => localStorage.getItem('tarno.libraryShelfView')), '1');
  await run(() => window.__TARNO_IPC__.invoke('ui_flag_set', { name: 'libraryShelfView', value: false }));
  await run(() => localStorage.setItem('tarno.libraryShelfView', '0'));
});

test('shelf covers are all one size, whatever the title, state or chapters, and stand on one line', async () => {
  clearBooks();
  writeBooks(session.data, [
    { n: 1, meta: { title: 'Five' }, summary: { translatable_chapters: 5 }, job: { status: 'complete', total_chapters: 5 } },
    { n: 2, meta: { title: 'Fifty' }, summary: { translatable_chapters: 50 }, job: { status: 'complete', total_chapters: 50 } },
    { n: 3, meta: { title: 'A title long enough to fill the whole face of its cover and then run over the edge of the book' }, job: { status: 'complete' } },
    { n: 4, meta: { title: 'Stopped with an error' }, job: { status: 'failed', error: 'The provider refused the request' } },
  ]);
  const shelfView = (on) =>
    run(async (on) => {
      localStorage.setItem('tarno.libraryShelfView', on ? '1' : '0');
      await window.__TARNO_IPC__.invoke('ui_flag_set', { name: 'libraryShelfView', value: on });
    }, on);
  await shelfView(true);
  await openLibrary(4);
  const covers = await run(() =>
    [...document.querySelectorAll('#library-shelf .lib-shelf-book')].map((book) => {
      const { width, height, bottom } = book.querySelector('.lib-cover').getBoundingClientRect();
      return { title: book.querySelector('.lib-shelf-title').textContent, width, height, bottom };
    }),
  );
  await shelfView(false);
  assert.equal(covers.length, 4);
  const [first] = covers;
  assert.ok(first.width >= 80, `a cover fills its column: ${first.width} px`);
  assert.ok(Math.abs(first.height - first.width * 1.5) < 1, 'a cover keeps the 2:3 shape');
  for (const cover of covers) {
    assert.deepEqual([cover.width, cover.height, cover.bottom], [first.width, first.height, first.bottom], cover.title);
  }
});

const reveal = en['reveal.finder'];
const t = (key) => en[key];

test('the panel offers each status its actions in the fixed order, with the right primary and no Delete while the book runs', async () => {
  clearBooks();
  const cases = [
    {
      n: 1,
      book: { output: 'one (French).epub', job: { status: 'complete' } },
      actions: [reveal, t('library.action.polish_book'), t('library.action.compare_versions'), t('library.action.write_glossary'), t('library.action.chapters'), t('library.action.details'), t('library.action.delete_book')],
      primary: reveal,
      chip: t('library.chip.completed'),
      note: false,
    },
    {
      n: 2,
      book: { batch: { status: 'cancelled', provider: 'anthropic', provider_batch_id: 'msgbatch_1' } },
      actions: [t('library.action.recover'), t('library.action.resume_translation'), t('library.action.compare_versions'), t('library.action.write_glossary'), t('library.action.chapters'), t('library.action.details'), t('library.action.delete_book')],
      primary: t('library.action.recover'),
      chip: t('library.chip.cancelled'),
      note: true,
    },
    {
      n: 3,
      // The run tracker finds the running job, so the run can be brought into view.
      book: { job: { status: 'running' } },
      actions: [t('library.action.show_run'), t('library.action.details')],
      primary: t('library.action.show_run'),
      chip: t('library.chip.in_progress'),
      note: false,
    },
    {
      n: 4,
      book: { job: { status: 'complete', job_kind: 'preview' } },
      actions: [t('library.action.continue_full_translation'), t('library.action.proof'), t('library.action.write_glossary'), t('library.action.details'), t('library.action.delete_book')],
      primary: t('library.action.continue_full_translation'),
      chip: t('library.chip.preview'),
      note: false,
    },
    {
      n: 5,
      book: { job: { status: 'failed', error: 'The provider refused the key' } },
      actions: [t('library.action.compare_versions'), t('library.action.write_glossary'), t('library.action.chapters'), t('library.action.details'), t('library.action.delete_book')],
      primary: null,
      chip: t('library.chip.failed'),
      note: false,
    },
    {
      n: 6,
      book: {},
      actions: [t('library.action.proof'), t('library.action.write_glossary'), t('library.action.details'), t('library.action.delete_book')],
      primary: null,
      chip: t('library.chip.draft'),
      note: false,
    },
  ];
  writeBooks(session.data, cases.map((c) => ({ n: c.n, ...c.book })));
  await openLibrary(cases.length);
  for (const c of cases) {
    await session.page.click(`#library-list .lib-row[data-epub-id="${bookId(c.n)}"]`);
    await session.page.waitForFunction((id) => document.querySelector('#library-detail .lib-pane-title') && window.__TARNO_LIBRARY__.lib.sel === id, bookId(c.n));
    const panel = await run(() => ({
      actions: [...document.querySelectorAll('#library-detail .lib-action')].map((b) => b.textContent),
      primary: [...document.querySelectorAll('#library-detail .lib-action.is-primary')].map((b) => b.textContent),
      chip: document.querySelector('#library-detail .lib-badges .lib-chip').textContent,
      note: Boolean(document.querySelector('#library-detail .lib-pane-note')),
    }));
    assert.deepEqual(panel, { actions: c.actions, primary: c.primary ? [c.primary] : [], chip: c.chip, note: c.note }, `book ${c.n}`);
    await session.page.click('#library-detail .lib-pane-back');
  }
});

test('Compare & Edit opens on the book, and Show in file manager reveals the output', async () => {
  clearBooks();
  writeBooks(session.data, [{ n: 1, meta: { title: 'One' }, output: 'one (French).epub', job: { status: 'complete' } }]);
  await openLibrary(1);
  await session.page.click('#library-list .lib-row');
  assert.equal(await run(() => document.querySelector('#library-detail .lib-action[data-action="compare"]').title), en['library.action.compare_versions.title']);
  // The fixture book has no chapters to read: the dialog says so in place of the columns.
  await session.page.click('#library-detail .lib-action[data-action="compare"]');
  await session.page.waitForFunction((loading) => {
    const empty = document.getElementById('compare-empty');
    return document.getElementById('compare-modal').open && !empty.hidden && empty.textContent !== loading;
  }, en['compare.loadingComparison']);
  assert.equal(await run(() => document.getElementById('compare-sub').textContent), 'One');
  await session.page.click('#compare-close');
  await session.page.waitForFunction(() => !document.getElementById('compare-modal').open);
  await session.control('record');
  await session.page.click('#library-detail .lib-action[data-action="reveal"]');
  const file = outputPath(session.data, 'one (French).epub');
  assert.deepEqual(await eventually(async () => (await session.control('record')).revealed, [file]), [file]);
});

test('Delete asks first: Cancel keeps the folder, OK removes it and the list reloads', async () => {
  clearBooks();
  writeBooks(session.data, [{ n: 1, meta: { title: 'Gone Tomorrow' }, job: { status: 'complete' } }, { n: 2, job: { status: 'complete' } }]);
  await openLibrary(2);
  const folder = path.join(session.data, bookId(1));
  await session.page.click(`#library-list .lib-row[data-epub-id="${bookId(1)}"]`);
  await session.control('dialogs', [{ confirmed: false }]);
  await session.page.click('#library-detail .lib-action[data-action="delete"]');
  const asked = await eventually(async () => (await session.control('record')).dialogs.length, 1);
  assert.equal(asked, 1);
  assert.ok(existsSync(folder));
  await session.control('dialogs', [{ confirmed: true }]);
  await session.page.click('#library-detail .lib-action[data-action="delete"]');
  await session.page.waitForFunction(() => document.querySelectorAll('#library-list .lib-row').length === 1);
  assert.equal(existsSync(folder), false);
  assert.equal(await run(() => window.__TARNO_LIBRARY__.lib.sel), null);
});

test('Delete removes the library\'s copy and keeps the translation saved outside it, as its question says', async () => {
  clearBooks();
  writeBooks(session.data, [{ n: 1, meta: { title: 'Kept Outside' }, output: 'kept (French).epub', job: { status: 'complete' } }]);
  await openLibrary(1);
  await session.page.click('#library-list .lib-row');
  await session.control('record');
  await session.control('dialogs', [{ confirmed: true }]);
  await session.page.click('#library-detail .lib-action[data-action="delete"]');
  await session.page.waitForFunction(() => document.querySelectorAll('#library-list .lib-row').length === 0);
  assert.equal(existsSync(path.join(session.data, bookId(1))), false);
  assert.ok(existsSync(outputPath(session.data, 'kept (French).epub')), 'the saved translation stays');
  const [asked] = (await session.control('record')).dialogs;
  assert.ok(asked.includes('Kept Outside'), asked);
  assert.match(asked, /saved .* are kept/, 'the question says the saved translation stays');
  assert.doesNotMatch(asked, /all its translation files/);
});

test('sorting and grouping: dropped groups, dates from the upload when there was no update, and a chip bar only with three chips', async () => {
  clearBooks();
  const letters = 'ABCDEFGHIJ';
  writeBooks(session.data, [
    ...[...letters].map((letter, i) => ({ n: i + 1, meta: { title: `${letter} book`, uploaded_at: `2024-0${(i % 3) + 1}-10T00:00:00Z` } })),
    { n: 11, meta: { title: 'Zeta', uploaded_at: '2024-05-01T00:00:00Z' } },
  ]);
  await openLibrary(11);
  const view = async (sort) => {
    await session.page.selectOption('#library-sort', sort);
    return run(() => ({
      headings: [...document.querySelectorAll('#library-list .lib-group-heading .lib-group-label')].map((h) => h.textContent),
      first: document.querySelector('#library-list .lib-row-title').textContent,
      chips: document.getElementById('library-chips').hidden,
    }));
  };
  const cases = [
    // Eleven titles with eleven first letters: more groups than half the books, so one unlabelled group.
    { sort: 'title', headings: [], first: 'A book' },
    // No book was updated: the upload date decides, and May 2024 is the newest.
    { sort: 'recent', headings: ['May 2024', 'March 2024', 'February 2024', 'January 2024'], first: 'Zeta' },
  ];
  for (const c of cases) {
    const got = await view(c.sort);
    assert.deepEqual({ headings: got.headings, first: got.first }, { headings: c.headings, first: c.first }, c.sort);
    // Every book is a draft: "All statuses" and one status make two chips, and the bar stays hidden.
    assert.equal(got.chips, true);
  }
});

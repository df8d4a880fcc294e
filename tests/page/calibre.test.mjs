// The Calibre browser on the page, over a library the (stand-in) engine lists: the
// entry shown only when a library exists, the list cap, search, the shelf, the details
// pane, covers through the confined reader, and the hand-off of the chosen file.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { ceilingMs, eventually, openPage, shootPage } from './harness.mjs';
import { featureCalls, recordFeatures, returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

const scratch = mkdtempSync(path.join(tmpdir(), 'tarno-calibre-page-'));
const library = path.join(scratch, 'Calibre Library');
const replyFile = path.join(scratch, 'reply.json');
const engine = path.join(scratch, 'engine.sh');
writeFileSync(engine, `#!/bin/sh\ncat "${replyFile}"\n`);
chmodSync(engine, 0o755);
after(() => rmSync(scratch, { recursive: true, force: true }));

// A 1×1 PNG: a cover the browser can draw.
const onePixelPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const tops = ['Fiction', 'Nonfiction', 'Poetry'];
const woods = ['Amber', 'Birch', 'Cedar'];
// 450 books: each carries one of three top tags and one of twelve narrower ones.
function libraryReply() {
  const books = [];
  for (let i = 0; i < 450; i += 1) {
    const folder = path.join(library, `Author ${i % 7}`, `Book ${i}`);
    const cover = i < 3 ? path.join(folder, 'cover.png') : '';
    if (cover) {
      mkdirSync(folder, { recursive: true });
      writeFileSync(cover, Buffer.from(onePixelPng, 'base64'));
    }
    books.push({
      id: i + 1,
      // One title far longer than a card is wide.
      title: i === 5 ? 'Book 5 Cedar, or the Lantern Keeper\'s Almanac of Small Weathers' : `Book ${i} ${woods[i % 3]}`,
      authors: `Author ${i % 7}`,
      series: i < 4 ? 'Saga' : '',
      series_index: i < 4 ? i + 1 : 0,
      tags: [tops[i % 3], `s${String(Math.floor(i / 3) % 12).padStart(2, '0')}`],
      custom: { pages: 100 + i, ...(i % 5 === 0 ? { read: true } : {}) },
      added: `2024-01-${String((i % 28) + 1).padStart(2, '0')} 10:00:00+00:00`,
      pubdate: `${1900 + (i % 100)}-06-01 00:00:00+00:00`,
      cover_path: cover,
      file_path: i === 0 ? null : path.join(folder, `Book ${i}.epub`),
      formats: i === 0 ? ['MOBI'] : ['EPUB'],
      chosen_format: i === 0 ? '' : 'EPUB',
      size: 2_500_000,
      comments: '<p>A <em>fine</em> book.<script>alert(1)</script><img src=x></p>',
      translations_count: i === 2 ? 1 : 0,
    });
  }
  return {
    ok: true,
    libraries: [{ path: library, exists: true }],
    library,
    books,
    custom_columns: [{ label: 'pages', name: 'Pages', datatype: 'int' }, { label: 'read', name: 'Read', datatype: 'bool' }],
  };
}
writeFileSync(replyFile, JSON.stringify(libraryReply()));

let session;
returningUserSession((s) => {
  session = s;
}, { env: { TARNO_SIDECAR: engine } });

const run = (fn, arg) => session.page.evaluate(fn, arg);
const texts = (selector) => run((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);

async function openBrowser() {
  await openPage(session);
  await session.page.waitForSelector('#calibre-entry:not([hidden])', { timeout: ceilingMs });
  await session.page.click('#calibre-open-btn');
  await session.page.waitForSelector('#calibre-list .calibre-row', { timeout: ceilingMs });
}

test('the library lists 400 books of 450, with a shelf of the three top tags', async () => {
  await openBrowser();
  assert.equal(await run(() => document.querySelectorAll('#calibre-list .calibre-row').length), 400);
  assert.deepEqual(await texts('#calibre-list > p.calibre-empty'), ['50 more — narrow the search to see them.']);
  assert.equal(await run(() => document.getElementById('calibre-count').textContent), '450 books');
  assert.deepEqual(await texts('#calibre-shelf-top .calibre-chip-name'), [en['calibre.allBooks'], ...tops, 'Read']);
  assert.equal(await run(() => document.getElementById('calibre-shelf-tags').hidden), false);
  const first = await run(() => {
    const row = document.querySelector('#calibre-list .calibre-row');
    return { meta: row.querySelector('.calibre-row-meta').textContent, unavailable: row.classList.contains('is-unavailable') };
  });
  assert.deepEqual(first, { meta: 'Tarno cannot open this format (MOBI)', unavailable: true });
  // Covers near the view come through the native reader, confined to the listed library.
  await session.page.waitForSelector('#calibre-list img.calibre-row-cover', { timeout: ceilingMs });
  assert.match(await run(() => document.querySelector('#calibre-list img.calibre-row-cover').src), /^data:image\/png;base64,/);
  assert.equal(await run(() => document.querySelectorAll('#calibre-list .calibre-badge.is-done').length), 1);
  await shootPage(session, 'calibre-list');
  await session.page.click('#calibre-view-grid');
  await session.page.waitForSelector('#calibre-list.is-grid .calibre-card', { timeout: ceilingMs });
  // A long title is cut short inside its card: the grid never grows wider than the list.
  assert.equal(await run(() => {
    const list = document.getElementById('calibre-list');
    return list.scrollWidth <= list.clientWidth;
  }), true);
  await shootPage(session, 'calibre-grid');
});

test('two search words match anywhere, and a shelf chip narrows further', async () => {
  await openBrowser();
  await session.page.fill('#calibre-search', 's05 birch');
  const wanted = [16, 52, 88, 124, 160, 196, 232, 268, 304, 340, 376, 412, 448].map((i) => `Book ${i} Birch`);
  assert.deepEqual(await eventually(() => texts('#calibre-list .calibre-row-title'), wanted), wanted);
  assert.equal(await run(() => document.getElementById('calibre-count').textContent), '13 of 450 books');
  await session.page.fill('#calibre-search', 'no such words');
  await session.page.waitForSelector('#calibre-list .calibre-empty-clear', { timeout: ceilingMs });
  assert.deepEqual(await texts('#calibre-list p.calibre-empty'), [en['calibre.noMatches']]);
  await session.page.click('#calibre-list .calibre-empty-clear');
  await session.page.click('#calibre-shelf-top .calibre-chip:nth-child(4)');
  assert.equal(await run(() => document.getElementById('calibre-count').textContent), '150 of 450 books');
});

test('a selected book shows its details; Escape goes back to the list, then closes', async () => {
  await openBrowser();
  await session.page.click('#calibre-list .calibre-row[data-book-id="2"]');
  await session.page.waitForSelector('#calibre-detail .calibre-facts', { timeout: ceilingMs });
  const detail = await run(() => ({
    facts: [...document.querySelectorAll('#calibre-detail .calibre-facts dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
    series: document.querySelector('#calibre-detail .calibre-series-chip').textContent,
    blurb: document.querySelector('#calibre-detail .calibre-blurb').innerHTML,
  }));
  assert.deepEqual(detail.facts.slice(0, 4), [['Pages', '101'], [en['calibre.fact.published'], '1901'], [en['calibre.fact.format'], 'EPUB'], [en['calibre.fact.size'], '2.4 MB']]);
  assert.equal(detail.series, 'Saga · vol 2 · 4 in library');
  assert.equal(detail.blurb, '<p>A <em>fine</em> book.</p>');
  await shootPage(session, 'calibre-detail');
  await session.page.keyboard.press('Escape');
  await session.page.waitForFunction(() => !document.getElementById('calibre-body').classList.contains('has-detail'), null, { timeout: ceilingMs });
  assert.equal(await run(() => document.getElementById('calibre-dialog').open), true);
  await session.page.keyboard.press('Escape');
  await session.page.waitForFunction(() => !document.getElementById('calibre-dialog').open, null, { timeout: ceilingMs });
});

test('choosing a book hands its file to the book picker', async () => {
  await openBrowser();
  await recordFeatures(session, ['openBookFile']);
  await session.page.click('#calibre-list .calibre-row[data-book-id="3"]');
  await session.page.click('#calibre-choose');
  assert.deepEqual(await featureCalls(session), [['openBookFile', path.join(library, 'Author 2', 'Book 2', 'Book 2.epub')]]);
  assert.equal(await run(() => document.getElementById('calibre-dialog').open), false);
});

test('the shelf is measured from the tags', async () => {
  await openPage(session);
  const shelf = (books) => run((b) => window.__TARNO_CALIBRE__.calibreDeriveShelf(b), books);
  const book = (...tags) => ({ tags });
  // Three tags, each on a third of the books, never together, each beside most other tags.
  const three = [];
  for (let i = 0; i < 90; i += 1) three.push(book(['A', 'B', 'C'][i % 3], `x${Math.floor(i / 3) % 10}`));
  three.push(book('B', 'x1'));
  assert.deepEqual((await shelf(three)).tops, ['B', 'A', 'C']);
  // Two of them sharing more than 1 % of the tagged books: one flat row.
  const overlapping = [...three, book('A', 'C'), book('A', 'C')];
  assert.deepEqual(await shelf(overlapping), { tops: null, tags: ['A', 'x0', 'B', 'C', 'x1', 'x2', 'x3', 'x4', 'x5', 'x6', 'x7', 'x8', 'x9'] });
  assert.deepEqual(await shelf([book('a'), book('b')]), { tops: null, tags: ['a', 'b'] });
  assert.deepEqual(await shelf([book()]), { tops: null, tags: null });
});

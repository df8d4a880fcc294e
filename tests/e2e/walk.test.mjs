// The whole road in the real window, end to end: a PDF and an EPUB each taken to a
// finished translation against the real engine and the fake provider, the EPUB's first
// run cancelled and tried again, a preview run on the finished book; then the Library
// and Statistics count every run's spend and keep the finished books' actions.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { startFakeProvider } from './fixtures.mjs';
import { bookPages, writePdf } from './pdf_maker.mjs';
import {
  bookActions, bookDetails, chooseFrenchMini, drop, en, jobRow, libraryRows, money, openLibrary, press, roadWindow,
  saveOpenAiKey, screenShown, shoot, shootShelf, startAndAccept, statsLead, waitForKind,
} from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

// Slow enough that a cancel lands mid-run.
const { provider, url } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN, ['--latency-ms', '300']);
after(() => provider.kill());
const { app, folder, downloads, stateDb } = roadWindow('walk', url);

const epub = join(folder, 'Walk Book.epub');
execFileSync(process.env.MAKE_EPUB, [epub, '8', '3']);
const pdf = join(folder, 'Field Notes.pdf');
writePdf(pdf, bookPages(2));

const picked = (name) => `const p = window.__TARNO_PAGE__.page; return p.pickedBook?.name === ${JSON.stringify(name)} && p.assessmentReport !== null`;

test('a PDF and an EPUB translated, one run cancelled and tried again, a preview; the Library and Statistics count every run', async () => {
  const { session } = app;
  await saveOpenAiKey(session);

  // The PDF, as a book: converted, named after the PDF, saved through the usual save folder.
  await drop(session, pdf, "return document.getElementById('pdf-mode-dialog').open");
  await press(session, '#pdf-mode-book');
  await session.waitFor(picked('Field Notes.epub'), ceilingMs);
  // The converted book opens in Proof & Fix first; the walk goes on without correcting it.
  await session.waitFor("return document.getElementById('proof-dialog').open && document.querySelector('#proof-col .proof-ch-marker') !== null", ceilingMs);
  await press(session, '#proof-close');
  await session.waitFor("return !document.getElementById('proof-dialog').open");
  await chooseFrenchMini(session);
  await shoot(session, 'walk-setup-pdf-book');
  const pdfJob = await startAndAccept(session);
  await waitForKind(session, 'completed');
  await shoot(session, 'walk-result-pdf-book', screenShown('s-result'));
  const pdfRun = jobRow(stateDb, pdfJob);
  assert.equal(pdfRun.status, 'complete', JSON.stringify(pdfRun));
  assert.equal(pdfRun.output_path, join(downloads, 'Field Notes (French).epub'));
  assert.ok(existsSync(pdfRun.output_path));

  // The EPUB: cancelled once chapters are done, then Try again to the end.
  await press(session, '#restart-btn');
  await waitForKind(session, 'idle', ceilingMs);
  await drop(session, epub);
  await session.waitFor(picked('Walk Book.epub'), ceilingMs);
  await chooseFrenchMini(session);
  const cancelledJob = await startAndAccept(session);
  await session.waitFor("return document.querySelectorAll('#chapter-grid .grid-box-chapter.done').length >= 2", ceilingMs);
  await press(session, '#cancel-btn');
  await waitForKind(session, 'cancelled');
  await shoot(session, 'walk-cancelled', screenShown('s-result'));
  await press(session, '#retry-btn');
  await waitForKind(session, 'file-picked', ceilingMs);
  await chooseFrenchMini(session);
  await shoot(session, 'walk-setup-try-again');
  const retryJob = await startAndAccept(session);
  await waitForKind(session, 'completed');
  await shoot(session, 'walk-result-try-again', screenShown('s-result'));
  const [cancelledRun, retryRun] = [jobRow(stateDb, cancelledJob), jobRow(stateDb, retryJob)];
  assert.deepEqual([cancelledRun.status, retryRun.status], ['cancelled', 'complete']);
  assert.equal(cancelledRun.epub_id, retryRun.epub_id);
  assert.ok(cancelledRun.cost_usd > 0 && retryRun.cost_usd > 0, JSON.stringify([cancelledRun, retryRun]));

  // A preview of the finished book.
  await press(session, '#restart-btn');
  await waitForKind(session, 'idle', ceilingMs);
  await drop(session, epub);
  await session.waitFor(picked('Walk Book.epub'), ceilingMs);
  await chooseFrenchMini(session);
  await press(session, '#preview-btn');
  await waitForKind(session, 'preview-config', ceilingMs);
  await press(session, '#run-preview-btn');
  await waitForKind(session, 'preview-result');
  await shoot(session, 'walk-preview-result', screenShown('s-preview-result'));

  // The Library: both books finished, each with every run's spend and its file to show.
  const epubCost = cancelledRun.cost_usd + retryRun.cost_usd;
  await openLibrary(session, 2);
  await shoot(session, 'walk-library');
  await shootShelf(session, 'walk-library-shelf');
  const rows = Object.values(await libraryRows(session));
  const byId = Object.fromEntries(rows.map((row) => [row.id, row]));
  assert.deepEqual(
    [byId[pdfRun.epub_id], byId[retryRun.epub_id]].map((row) => [row?.chip, row?.money]),
    [[en['library.chip.completed'], money(pdfRun.cost_usd)], [en['library.chip.completed'], money(epubCost)]],
    JSON.stringify(rows),
  );
  for (const id of [pdfRun.epub_id, retryRun.epub_id]) {
    const actions = await bookActions(session, id);
    await shoot(session, `walk-library-panel-${id === pdfRun.epub_id ? 'pdf-book' : 'epub-book'}`);
    assert.equal(actions.reveal, 'Show in file manager', `${id}: ${JSON.stringify(actions)}`);
  }
  const details = await bookDetails(session, 'walk-book-details');
  assert.equal(details[en['bookdetails.field.cost']], money(epubCost));

  // Statistics: both books, their total the sum of every run.
  const lead = await statsLead(session, 'walk-statistics');
  assert.equal(lead.total, money(pdfRun.cost_usd + epubCost));
  assert.match(lead.label, /\b2 books$/);
});

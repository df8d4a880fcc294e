// The PDF road in the real window: the kind dialog laid out in the page's own face (no
// sideways scroll, the label on one line, every mending model whole and named as the
// picker names it), then a PDF dropped as a book, named after the PDF, saved through a
// dialog that opens in the usual save folder, and translated to the end; the converted
// book is shown in Proof & Fix before the setup. A PDF whose chapter lines are set like
// its text converts into one long chapter: Detect chapters cuts the conversion folder's
// book itself, and the run translates the chapters of that cut.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { startFakeProvider } from './fixtures.mjs';
import { bookPages, writePdf } from './pdf_maker.mjs';
import { chooseFrenchMini, drop, jobRow, press, roadWindow, saveOpenAiKey, screenShown, shoot, startAndAccept, waitForKind } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { provider, url } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, folder, downloads, stateDb } = roadWindow('pdf', url);

const pdf = join(folder, 'Harbour Notes.pdf');
writePdf(pdf, bookPages(3));

// A story whose chapter lines are set in the text's own size, so that only the words
// mark them: `chapters` chapters of `pages` full pages each, long enough to be taken
// for a book kept in one piece.
function plainChapterPages(chapters, pages) {
  const line = (n) => `Line ${n} of the story goes on and on across the page width here`;
  const out = [];
  let n = 0;
  for (let c = 1; c <= chapters; c += 1) {
    for (let p = 0; p < pages; p += 1) {
      const head = p === 0 ? [[11, 72, 690, `Chapter ${c}`]] : [];
      const top = p === 0 ? 650 : 720;
      const body = Array.from({ length: p === 0 ? 44 : 48 }, (_, i) => [11, 72, top - i * 13, line((n += 1))]);
      // A chapter's last paragraph ends short, so that the next page's first line opens one.
      if (p === pages - 1) body.push([11, 72, top - body.length * 13, 'So the day ended.']);
      out.push([...head, ...body, [9, 297, 30, String(out.length + 1)]]);
    }
  }
  return out;
}
const plainPdf = join(folder, 'Quiet Pages.pdf');
writePdf(plainPdf, plainChapterPages(4, 4));

const zipEntries = (file) => execFileSync('unzip', ['-Z1', file]).toString().split('\n').filter(Boolean);

test('a PDF dropped as a book: the kind dialog fits, the book takes the PDF\'s name, is saved in Downloads and translated whole', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await drop(session, pdf, "return document.getElementById('pdf-mode-dialog').open");
  await shoot(session, 'pdf-kind-dialog');

  const layout = await session.execute(`
    const body = document.querySelector('#pdf-mode-dialog .modal-body');
    const label = document.querySelector('#pdf-hyphen-model-row label');
    const range = document.createRange();
    range.selectNodeContents(label);
    const select = document.getElementById('pdf-hyphen-model');
    const style = getComputedStyle(select);
    // The room for the text: the select less its padding and the arrow's width.
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 24;
    const probe = document.createElement('span');
    probe.style.cssText = 'font: ' + style.font + '; white-space: pre; position: absolute;';
    document.body.append(probe);
    const options = [...select.options].map((option) => {
      probe.textContent = option.textContent;
      const card = document.querySelector('.model-card[data-model="' + option.value + '"] .model-card-name');
      return { id: option.value, text: option.textContent, width: probe.getBoundingClientRect().width, card: card?.textContent ?? null };
    });
    probe.remove();
    return { file: document.getElementById('pdf-mode-filename').textContent, sideways: body.scrollWidth > body.clientWidth,
             labelLines: range.getClientRects().length, options, room };`);
  assert.equal(layout.file, 'Harbour Notes.pdf');
  assert.equal(layout.sideways, false, 'the body does not scroll sideways');
  assert.equal(layout.labelLines, 1, 'the label keeps to one line');
  assert.ok(layout.options.length > 0);
  for (const option of layout.options) {
    assert.ok(option.card && option.text.replace(/^★ /, '').startsWith(`${option.card} — `), `${option.id}: "${option.text}" names "${option.card}"`);
    assert.ok(option.width <= layout.room, `${option.id}: "${option.text}" (${option.width} px) is shown whole in ${layout.room} px`);
  }

  await press(session, '#pdf-mode-book');
  await session.waitFor("const p = window.__TARNO_PAGE__.page; return p.pickedBook?.name === 'Harbour Notes.epub' && p.assessmentReport !== null", ceilingMs);
  // The converted book opens in Proof & Fix first, to be read before a word is paid for.
  await session.waitFor("return document.getElementById('proof-dialog').open && document.querySelector('#proof-col .proof-ch-marker') !== null", ceilingMs);
  assert.equal(await session.execute("return document.getElementById('proof-sub').textContent"),
    await session.execute('return window.__TARNO_PAGE__.page.generatedSourceTitle'));
  await shoot(session, 'pdf-proof');
  await press(session, '#proof-close');
  await session.waitFor("return !document.getElementById('proof-dialog').open");
  assert.equal(await session.execute("return document.getElementById('file-name').textContent"), 'Harbour Notes.epub');
  await chooseFrenchMini(session);
  // Return accepts what the save dialog offers: the name and the folder it opened in.
  const jobId = await startAndAccept(session);
  await waitForKind(session, 'completed');
  await shoot(session, 'pdf-result', screenShown('s-result'));
  const run = jobRow(stateDb, jobId);
  const output = join(downloads, 'Harbour Notes (French).epub');
  assert.deepEqual([run.status, run.output_path], ['complete', output], JSON.stringify(run));
  assert.equal(await session.execute("return document.getElementById('result-path').textContent"), output);
  const chapters = zipEntries(output).filter((name) => name.endsWith('.xhtml') && !/nav|toc/.test(name));
  assert.ok(chapters.length >= 3, chapters.join(' '));
  const translated = chapters.filter((name) => execFileSync('unzip', ['-p', output, name]).toString().includes('[FAKE]'));
  assert.ok(translated.length >= 3, `translated: ${translated.join(' ')} of ${chapters.join(' ')}`);
});

test('a PDF converted into one long chapter is cut by Detect chapters in its conversion folder, and the run translates the cut', async () => {
  const { session } = app;
  await press(session, '#restart-btn');
  await waitForKind(session, 'idle');
  await drop(session, plainPdf, "return document.getElementById('pdf-mode-dialog').open");
  await press(session, '#pdf-mode-book');
  // A book in one piece: Detect chapters opens on its own, before Proof & Fix.
  await session.waitFor("return document.getElementById('detect-dialog').open && document.querySelector('#detect-list .detect-row') !== null", ceilingMs).catch(async (error) => {
    const seen = await session.execute(`const p = window.__TARNO_PAGE__.page;
      return { kind: p.translateViewState.kind, name: p.pickedBook?.name, monolith: p.assessmentReport?.is_monolith,
        chapters: p.assessmentReport?.chapters?.length, proof: document.getElementById('proof-dialog').open, log: window.__TARNO_PAGE__.debugLogLines().slice(-10) }`);
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
  const converted = await session.execute(`const p = window.__TARNO_PAGE__.page;
    return { name: p.pickedBook?.name, root: p.generatedSourceRoot, path: p.pickedBook?.path, monolith: p.assessmentReport?.is_monolith }`);
  assert.equal(converted.name, 'Quiet Pages.epub');
  assert.ok(converted.root, 'the book comes from a conversion folder');
  assert.equal(converted.monolith, true, JSON.stringify(converted));
  const before = zipEntries(converted.path).filter((name) => name.endsWith('.xhtml') && !/nav|toc/.test(name));
  const titles = await session.execute("return [...document.querySelectorAll('#detect-list .detect-row .detect-title')].map((t) => t.textContent)");
  assert.deepEqual(titles.slice(-4), ['Chapter 1', 'Chapter 2', 'Chapter 3', 'Chapter 4']);
  await shoot(session, 'pdf-detect-dialog');
  await press(session, '#detect-confirm');

  // The conversion folder's book is cut and read again: no cut is left for the launch.
  await session.waitFor("return document.getElementById('proof-dialog').open", ceilingMs);
  await press(session, '#proof-close');
  await session.waitFor("return !document.getElementById('proof-dialog').open");
  const report = await session.execute(`const p = window.__TARNO_PAGE__.page;
    return { monolith: p.assessmentReport.is_monolith, cut: p.detectedChapterCut, ids: p.assessmentReport.chapters.map((c) => c.ids[0]) }`);
  assert.deepEqual([report.monolith, report.cut], [false, null], JSON.stringify(report));
  const cut = zipEntries(converted.path).filter((name) => /tarnoch\d{3}\.xhtml$/.test(name)).map((name) => name.replace(/^.*\//, '').replace('.xhtml', ''));
  assert.ok(cut.length >= 4, `the book in the folder is cut: ${cut.join(' ')} (was ${before.join(' ')})`);
  assert.deepEqual(report.ids.slice(-4), cut.slice(-4));

  await chooseFrenchMini(session);
  const jobId = await startAndAccept(session);
  await waitForKind(session, 'completed');
  const run = jobRow(stateDb, jobId);
  const output = join(downloads, 'Quiet Pages (French).epub');
  assert.deepEqual([run.status, run.output_path], ['complete', output], JSON.stringify(run));
  // The translation is of the cut book: its chapters, each translated.
  const files = zipEntries(output).filter((name) => /tarnoch\d{3}\.xhtml$/.test(name));
  assert.deepEqual(files.map((name) => name.replace(/^.*\//, '').replace('.xhtml', '')), cut);
  const translated = files.filter((name) => execFileSync('unzip', ['-p', output, name]).toString().includes('[FAKE]'));
  assert.ok(translated.length >= 4, `translated: ${translated.join(' ')} of ${files.join(' ')}`);
});

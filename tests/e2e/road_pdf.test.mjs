// The PDF road in the real window: the kind dialog laid out in the page's own face (no
// sideways scroll, the label on one line, every mending model whole and named as the
// picker names it), then a PDF dropped as a book, named after the PDF, saved through a
// dialog that opens in the usual save folder, and translated to the end; the converted
// book is shown in Proof & Fix before the setup.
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

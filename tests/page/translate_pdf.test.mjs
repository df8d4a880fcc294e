// A PDF picked on the Translate view: the kind dialog, the working panel's progress,
// the conversion by the real engine and the hand-off of the EPUB it made; and Cancel,
// which ends an engine that would otherwise never finish.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const realEngine = path.resolve(path.dirname(process.env.TARNO_DEVHOST ?? '.'), '../../bin/tarno-sidecar');

// A small PDF written by hand: each page a list of [size, x, y, text] lines in the
// standard Helvetica, which every PDF reader knows without an embedded font.
function writePdf(file, pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  add('<< /Type /Catalog /Pages 2 0 R >>');
  add('');  // the page tree, once its kids are known
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids = [];
  for (const lines of pages) {
    const content = lines.map(([size, x, y, text]) => `BT /F1 ${size} Tf ${x} ${y} Td (${text.replace(/[()\\]/g, '\\$&')}) Tj ET`).join('\n');
    const stream = add(`<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`));
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(file, out, 'latin1');
}

function bookPages() {
  const body = (from, count) =>
    Array.from({ length: count }, (_, i) => [11, 72, 700 - i * 14, `Line ${from + i} of the story goes on and on across the page width here`]);
  return [
    [[20, 72, 740, 'First Part'], ...body(1, 20), [9, 297, 30, '1']],
    [[9, 72, 800, 'A SMALL BOOK'], ...body(21, 30), [9, 297, 30, '2']],
    [[9, 72, 800, 'A SMALL BOOK'], [20, 72, 740, 'Second Part'], ...body(51, 20), [9, 297, 30, '3']],
  ];
}

let session;
let dir;

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'tarno-pdf-page-'));
  process.env.TARNO_SIDECAR = realEngine;
  session = await startSession();
  await session.context.addInitScript(() => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
  });
});

after(async () => {
  await session?.close();
  rmSync(dir, { recursive: true, force: true });
});

beforeEach(async () => {
  await openPage(session);
});

const panel = () =>
  session.page.evaluate(() => ({
    phase: document.getElementById('pdf-working-phase').textContent,
    count: document.getElementById('pdf-working-count').textContent,
    bar: document.getElementById('pdf-working-bar').getAttribute('value'),
  }));

test('the working panel counts pages, then names what is left', async () => {
  await session.page.evaluate(() => window.__TARNO_PDF__.pdfWorkingBegin('big.pdf', false));
  assert.deepEqual(await panel(), { phase: 'Opening big.pdf…', count: '', bar: null });
  const cases = [
    { tick: [3, 8], want: { phase: 'Reading page 3 of 8', count: '38%', bar: '38' } },
    { tick: [1, 200], want: { phase: 'Reading page 1 of 200', count: '1%', bar: '1' } },
    { tick: [120, 120], want: { phase: 'Putting the book together…', count: '100%', bar: '100' } },
    // A tick without a total leaves everything as it was.
    { tick: [5, 0], want: { phase: 'Putting the book together…', count: '100%', bar: '100' } },
  ];
  for (const { tick, want } of cases) {
    await session.page.evaluate(([done, total]) => window.__TARNO_PDF__.pdfWorkingProgress(done, total), tick);
    assert.deepEqual(await panel(), want, `tick ${tick}`);
  }
  // Escape does not close the panel while the engine works.
  await session.page.keyboard.press('Escape');
  assert.equal(await session.page.evaluate(() => document.getElementById('pdf-mode-dialog').open), true);
  await session.page.evaluate(() => window.__TARNO_PDF__.pdfWorkingEnd());
  assert.equal(await session.page.evaluate(() => document.getElementById('pdf-mode-dialog').open), false);
});

test('a dropped PDF is converted by the engine and its EPUB picked; the choice is remembered', async () => {
  const { page } = session;
  const pdf = path.join(dir, 'small book.pdf');
  writePdf(pdf, bookPages());
  await page.evaluate(() => localStorage.setItem('tarno.pdfHyphenModel', 'gpt-5.4-mini'));
  const dropping = page.evaluate((file) => window.__TARNO_PAGE__.dropRouter({ type: 'drop', paths: [file] }), pdf);
  await page.waitForFunction(() => document.getElementById('pdf-mode-dialog').open);
  assert.equal(await page.textContent('#pdf-mode-filename'), 'small book.pdf');
  assert.equal(await page.inputValue('#pdf-hyphen-model'), 'gpt-5.4-mini');
  await page.uncheck('#pdf-hyphen-repair');
  assert.equal(await page.isDisabled('#pdf-hyphen-model'), true);
  await page.click('#pdf-mode-book');
  await dropping;
  await page.waitForFunction(() => window.__TARNO_PAGE__.page.pickedBook?.path?.endsWith('/small book.epub'));
  const state = await page.evaluate(() => ({
    root: window.__TARNO_PAGE__.page.generatedSourceRoot,
    picked: window.__TARNO_PAGE__.page.pickedBook.path,
    title: window.__TARNO_PAGE__.page.generatedSourceTitle,
    repair: localStorage.getItem('tarno.pdfHyphenRepair'),
    log: window.__TARNO_PAGE__.debugLogLines().find((l) => l.startsWith('[pdf] converted')),
  }));
  assert.equal(state.picked, `${state.root}/small book.epub`);
  assert.equal(await page.evaluate(() => window.__TARNO_PAGE__.page.pickedBook.name), 'small book.epub', 'the book is called after the PDF');
  // A PDF without a title of its own is named after its file, not its first heading.
  assert.equal(state.title, 'small book');
  assert.equal(state.repair, '0');
  assert.match(state.log, /\(book\), 0 broken words repaired \(repair off\), 3 page numbers dropped, 2 running heads dropped, 0 publisher marks dropped, cut into 2 chapters at its own section headings$/);
});

test('the kind dialog fits its width: no sideways scroll, the label on one line, every model named as the picker names it and shown whole', async () => {
  const { page } = session;
  // The question's answer is not awaited: it comes with the click that closes the dialog.
  await page.evaluate(() => {
    window.__TARNO_PDF__.askPdfMode('The Quiet River.pdf');
  });
  await page.waitForFunction(() => document.getElementById('pdf-mode-dialog').open);
  const layout = await page.evaluate(() => {
    const body = document.querySelector('#pdf-mode-dialog .modal-body');
    const label = document.querySelector('#pdf-hyphen-model-row label');
    const range = document.createRange();
    range.selectNodeContents(label);
    const select = document.getElementById('pdf-hyphen-model');
    const style = getComputedStyle(select);
    // The room for the text: the select less its padding and the arrow's width.
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 24;
    const probe = document.createElement('span');
    probe.style.cssText = `font: ${style.font}; white-space: pre; position: absolute;`;
    document.body.append(probe);
    const options = [...select.options].map((option) => {
      probe.textContent = option.textContent;
      return { id: option.value, text: option.textContent, width: probe.getBoundingClientRect().width };
    });
    probe.remove();
    return { sideways: body.scrollWidth > body.clientWidth, labelLines: range.getClientRects().length, options, room };
  });
  assert.equal(layout.sideways, false, 'the body does not scroll sideways');
  assert.equal(layout.labelLines, 1, 'the label keeps to one line');
  for (const option of layout.options) {
    const name = await page.evaluate((id) => document.querySelector(`.model-card[data-model="${id}"] .model-card-name`)?.textContent, option.id);
    assert.ok(name && option.text.replace(/^★ /, '').startsWith(`${name} — `), `${option.id}: "${option.text}" names "${name}"`);
    assert.ok(option.width <= layout.room, `${option.id}: "${option.text}" (${option.width} px) is shown whole in ${layout.room} px`);
  }
  await page.click('#pdf-mode-cancel');
});

test('a file that is no PDF is refused in the drop line and the dialog closes', async () => {
  const { page } = session;
  const fake = path.join(dir, 'notes.pdf');
  writeFileSync(fake, 'plain words');
  const dropping = page.evaluate((file) => window.__TARNO_PAGE__.dropRouter({ type: 'drop', paths: [file] }), fake);
  await page.waitForFunction(() => document.getElementById('pdf-mode-dialog').open);
  await page.click('#pdf-mode-article');
  await dropping;
  assert.equal(await page.evaluate(() => document.getElementById('pdf-mode-dialog').open), false);
  assert.equal(await page.textContent('#drop-msg'), en['pdf.convertFailed'].replace('{{error}}', 'this file cannot be read as a PDF'));
});

test('Cancel in the working panel ends a conversion that would never finish', async () => {
  const script = path.join(dir, 'stuck-engine.sh');
  writeFileSync(script, `#!/bin/sh\nprintf 'TARNO-PROGRESS {"phase":"reading","done":1,"total":40}\\n' >&2\nexec sleep 600\n`);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  const stuck = await startSession();
  try {
    await stuck.context.addInitScript(() => {
      for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
    });
    await openPage(stuck);
    const { page } = stuck;
    const pdf = path.join(dir, 'endless.pdf');
    writePdf(pdf, bookPages());
    const dropping = page.evaluate((file) => window.__TARNO_PAGE__.dropRouter({ type: 'drop', paths: [file] }), pdf);
    await page.waitForFunction(() => document.getElementById('pdf-mode-dialog').open);
    await page.click('#pdf-mode-magazine');
    await page.waitForFunction(() => document.getElementById('pdf-working-phase').textContent === 'Reading page 1 of 40');
    assert.equal(await page.isVisible('#pdf-mode-footer'), false);
    await page.click('#pdf-working-cancel');
    await dropping;
    assert.equal(await page.evaluate(() => document.getElementById('pdf-mode-dialog').open), false);
    assert.equal(await page.textContent('#drop-msg'), en['pdf.convertFailed'].replace('{{error}}', 'convert-pdf was cancelled'));
  } finally {
    process.env.TARNO_SIDECAR = realEngine;
    await stuck.close();
  }
});

// Sending a book to an e-reader from the Library: the Settings switch, the dialog's
// phases against the real server (on loopback in the development host), and a real
// download by Chromium from the page the reader sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';

import { eventually, openPage } from './harness.mjs';
import { bookId, outputPath, writeBooks } from './library_fixture.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

let session;
returningUserSession((s) => {
  session = s;
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const statusText = () => run(() => document.getElementById('send-ereader-status-text').textContent);
const footerText = () => run(() => document.getElementById('send-ereader-stop').textContent);
const dialogOpen = () => run(() => document.getElementById('send-ereader-modal').open);
const sendAction = '#library-detail .lib-action[data-action="send_ereader"]';
const hasSendAction = () => run((sel) => Boolean(document.querySelector(sel)), sendAction);
const serverStatus = () => run(() => window.__TARNO_SEND__.serverStatus());

// What an e-reader's browser gets for a plain GET of `url`.
function fetchBytes(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (response) => {
        const chunks = [];
        response.on('data', (c) => chunks.push(c));
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
      })
      .on('error', reject);
  });
}

// A finished book whose translation has a name with an accent, as a real EPUB would be bytes.
function finishedBook(n, name) {
  const [id] = writeBooks(session.data, [{ n, meta: { title: 'Le Café', author: 'A. Writer' }, output: name, job: { status: 'complete' } }]);
  const bytes = Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 131 + (i >> 3)) & 0xff));
  writeFileSync(outputPath(session.data, name), bytes);
  return { id, bytes };
}

async function selectBook(id) {
  await session.page.click('#tab-library');
  await session.page.click(`#library-list .lib-row[data-epub-id="${id}"]`);
}

async function setSwitch(on) {
  await session.page.click('#settings-btn');
  const checked = await run(() => document.getElementById('send-ereader-check').checked);
  if (checked !== on) await session.page.click('#send-ereader-check');
  await run(() => document.getElementById('settings-modal').close());
}

test('the switch shows the action; the dialog serves the book, Chromium downloads it byte for byte, and closing stops the server', async () => {
  const { id, bytes } = finishedBook(1, 'Café crème.epub');
  await openPage(session);
  await selectBook(id);
  assert.equal(await hasSendAction(), false, 'off by default');
  await setSwitch(true);
  assert.equal(await eventually(hasSendAction, true), true, 'shown on the selected book at once');
  // The button says where the book goes before anything is started.
  assert.equal(await run((sel) => document.querySelector(sel).title, sendAction), en['library.action.send_ereader.title']);

  await session.page.click(sendAction);
  assert.equal(await eventually(statusText, en['library.send.waiting']), en['library.send.waiting']);
  await session.page.waitForFunction(() => document.getElementById('send-ereader-url').textContent !== '');
  const url = await run(() => document.getElementById('send-ereader-url').textContent);
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(await run(() => document.getElementById('send-ereader-instructions').hidden), false);
  assert.equal(await footerText(), en['library.send.cancel']);
  assert.equal(await run(() => document.getElementById('send-ereader-book-title').textContent), 'Le Café');

  // The reader's browser: the page, then its one button.
  const reader = await session.context.newPage();
  await reader.goto(url);
  assert.equal(await reader.textContent('h1'), en['library.send.heading']);
  assert.equal(await reader.textContent('p.title'), 'Le Café');
  const href = await reader.getAttribute('a.dl', 'href');
  assert.equal(href, '/Caf%C3%A9%20cr%C3%A8me.epub', 'an ASCII link that ends in the extension');
  const [download] = await Promise.all([reader.waitForEvent('download'), reader.click('a.dl')]);
  const saved = await download.path();
  assert.ok(readFileSync(saved).equals(bytes), 'the downloaded file is the book');
  await reader.close();

  assert.equal(await eventually(statusText, en['library.send.sent']), en['library.send.sent']);
  assert.equal(await footerText(), en['library.send.done']);
  assert.equal(await run(() => document.getElementById('send-ereader-status').classList.contains('is-sent')), true);

  const again = await fetchBytes(`${url}${href}`);
  assert.equal(again.status, 200);
  assert.equal(again.headers['content-disposition'], "attachment; filename=\"Caf_ cr_me.epub\"; filename*=UTF-8''Caf%C3%A9%20cr%C3%A8me.epub");
  const twice = en['library.send.sent_times'].replace('{{count}}', '2');
  assert.equal(await eventually(statusText, twice), twice);

  await session.page.click('#send-ereader-stop');
  assert.equal(await dialogOpen(), false);
  const closed = await eventually(async () => (await serverStatus()).active, false);
  assert.equal(closed, false, 'closing the dialog stops the server');
  assert.equal(bookId(1), id);
});

test('a failed Kobo conversion shows in the status line, and turning the switch off closes the dialog and stops the server', async () => {
  const { id } = finishedBook(2, 'Plain.epub');
  await openPage(session);
  await selectBook(id);
  await setSwitch(true);
  await eventually(hasSendAction, true);
  await session.page.click(sendAction);
  assert.equal(await eventually(statusText, en['library.send.waiting']), en['library.send.waiting']);

  // The file is no EPUB, so the engine refuses it: the send ends in the error phase.
  await session.page.click('#send-ereader-kepub-check');
  const failed = await eventually(async () => (await statusText()).startsWith('Could not start sending: '), true);
  assert.equal(failed, true, await statusText());
  assert.equal(await run(() => document.getElementById('send-ereader-status').classList.contains('is-error')), true);
  assert.equal(await footerText(), en['library.send.done']);
  assert.equal(await run(() => document.getElementById('send-ereader-kepub-check').disabled), false);
  assert.equal(await run(() => document.getElementById('send-ereader-url').hidden), true);

  await session.page.click('#send-ereader-kepub-check');
  assert.equal(await eventually(statusText, en['library.send.waiting']), en['library.send.waiting'], 'unticked: the plain book again');
  // The status reads "waiting" from the start; the server answers once it listens.
  assert.equal(await eventually(async () => (await serverStatus()).active, true), true);

  // The switch turned off while a send is open (the dialog is modal, so by the switch's own event).
  await run(() => {
    const check = document.getElementById('send-ereader-check');
    check.checked = false;
    check.dispatchEvent(new Event('change'));
  });
  assert.equal(await eventually(dialogOpen, false), false);
  assert.equal(await eventually(async () => (await serverStatus()).active, false), false);
  assert.equal(await eventually(hasSendAction, false), false);
});

// Proof & Fix's Structure panel and the tidy pass in the real window, on a converted book
// with a paragraph a page break tore, a stanza and a chapter that is only a heading: the
// panel's cards, the tidy dialog's models, chapters and price, a pass the fake provider
// labels that joins the torn paragraph and marks the verse, and one Undo that puts the
// book back byte for byte.
// With TARNO_SHOTS naming a folder, the panel, the dialog and the result are left there.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { startFakeProvider } from './fixtures.mjs';
import { writeProofBook } from './proof_book.mjs';
import { en, fill, press, roadWindow, saveOpenAiKey, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { provider, url: providerUrl } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, folder } = roadWindow('proof-tidy', providerUrl);
const root = join(folder, 'data', 'clippings', 'quay');
const torn = 'The long road out of the valley ran past the mill and the old stone bridge, where the river turned and slowed, and the carts of the morning market waited in a line that reached the church before';
const rest = 'the bell rang for nine, and the carts began to move slowly over the bridge.';

writeProofBook(root, {
  title: 'Quay Songs',
  uuid: '7a1f6c1e-5b1a-4c55-9a44-2f3c1d9e8a11',
  chapters: [
    {
      title: 'The Quay',
      body: `<h1>The Quay</h1><p>${torn}</p><p>${rest}</p><p>She sang:</p>`
        + '<p>The rain it falls</p><p>upon the hill</p><p>and on the sea</p>'
        + '<p>Then it was quiet again, and the rain went on falling over the roofs of the town.</p>',
    },
    { title: 'Interlude', body: '<h1>Interlude</h1>' },
    { title: 'The Boats', body: '<h1>The Boats</h1><p>Seven boats went out before dawn.</p><p>Six came back.</p>' },
  ],
});

const toastSays = (text) => `return [...document.querySelectorAll('#proof-toasts .proof-toast-text')].some((t) => t.textContent === ${JSON.stringify(text)})`;
const blockTexts = (session) =>
  session.execute("return [...document.querySelectorAll('#proof-col [data-cmp-block]')].map((b) => [b.textContent.trim(), b.classList.contains('tarno-verse')])");

test('the Structure panel offers the tidy pass, names the chapter that is only a heading, and says how to start one', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await session.execute("localStorage.setItem('tarno.tidyModel', 'gpt-4.1-mini')");
  await session.execute(`window.__TARNO_PAGE__.openProofForRoot(arguments[0], 'Quay Songs', null)`, [root]);
  await session.waitFor("return document.getElementById('proof-dialog').open && document.querySelector('#proof-col .proof-ch-marker') !== null", ceilingMs);
  await press(session, '#proof-mode-structure');
  await session.waitFor("return document.querySelectorAll('#proof-panel-body .proof-card').length === 3");
  const panel = await session.execute(`return {
    leads: [...document.querySelectorAll('#proof-panel-body .proof-card-lead')].map((n) => n.textContent),
    lines: [...document.querySelectorAll('#proof-panel-body .proof-health-line')].map((n) => n.textContent),
    joins: [...document.querySelectorAll('#proof-panel-body .proof-health-item .proof-queue-btn')].map((n) => n.textContent),
    paid: document.querySelector('#proof-panel-body .proof-tidy-open').classList.contains('btn-paid'),
  }`);
  assert.deepEqual(panel, {
    leads: [en['proof.tidy.lead'], en['proof.structure.health'], en['proof.structure.splitLead']],
    lines: [fill('proof.structure.tinyLine_one', { name: 'Interlude', count: 1 })],
    joins: [fill('proof.structure.joinInto', { number: 1 })],
    paid: true,
  });
  await shoot(session, 'proof-structure');
});

test('the tidy dialog offers the models with a saved key, every chapter but a colophon, and a price', async () => {
  const { session } = app;
  await press(session, '#proof-panel-body .proof-tidy-open');
  await session.waitFor("return document.getElementById('tidy-dialog').open");
  const seen = await session.execute(`const select = document.getElementById('tidy-model');
    const measured = [...select.options].find((o) => o.value === 'gemini/gemini-3.8-flash');
    return {
      model: select.value,
      measured: measured ? [measured.disabled, measured.textContent.startsWith('★ '), measured.textContent.endsWith(${JSON.stringify(en['proof.tidy.noKey'].replace('{{label}}', ''))})] : null,
      chapters: [...document.querySelectorAll('#tidy-chapter-list .tidy-chapter')].map((r) => [r.querySelector('.tidy-chapter-name').textContent, r.querySelector('.tidy-chapter-count').textContent]),
      estimate: document.getElementById('tidy-estimate').textContent,
      run: document.getElementById('tidy-run').disabled,
    }`);
  assert.equal(seen.model, 'gpt-4.1-mini');
  assert.deepEqual(seen.measured, [true, true, true]);
  assert.deepEqual(seen.chapters, [['The Quay', '8 ¶'], ['Interlude', '1 ¶'], ['The Boats', '3 ¶']]);
  assert.match(seen.estimate, /^12 paragraphs chosen — roughly (< )?\$\d/);
  assert.equal(seen.run, false);
  await press(session, '#tidy-none');
  assert.equal(await session.execute("return document.getElementById('tidy-estimate').textContent"), en['proof.tidy.noChapters']);
  assert.equal(await session.execute("return document.getElementById('tidy-run').disabled"), true);
  await press(session, '#tidy-all');
  await shoot(session, 'proof-tidy');
});

test('the pass reads the ticked chapters, joins the torn paragraph and marks the verse, and one Undo puts the book back', async () => {
  const { session } = app;
  const before = readFileSync(join(root, 'source.epub'));
  // Only the chapters ticked are read.
  await session.execute("document.querySelectorAll('#tidy-chapter-list input')[2].click()");
  assert.match(await session.execute("return document.getElementById('tidy-estimate').textContent"), /^9 paragraphs chosen/);
  await session.execute("document.getElementById('proof-toasts').replaceChildren()");
  await press(session, '#tidy-run');
  const done = fill('proof.tidy.done', {
    parts: [fill('proof.tidy.part.joined_one', { count: 1 }), fill('proof.tidy.part.verse_other', { count: 2 })].join(', '),
  });
  await session.waitFor(toastSays(done), ceilingMs);
  assert.equal(await session.execute("return document.getElementById('tidy-dialog').open"), false);
  const blocks = await blockTexts(session);
  assert.deepEqual(blocks, [
    ['The Quay', false],
    [`${torn} ${rest}`, false],
    ['She sang:', false],
    ['The rain it falls', true],
    // The fake takes the stanza's second line for prose: it is left a line of its own.
    ['upon the hill', false],
    ['and on the sea', true],
    ['Then it was quiet again, and the rain went on falling over the roofs of the town.', false],
  ]);
  assert.equal(await session.execute("return document.getElementById('proof-revert-all').hidden"), false);
  await shoot(session, 'proof-tidied');

  await session.execute("document.getElementById('proof-toasts').replaceChildren()");
  await press(session, '#proof-undo');
  await session.waitFor(toastSays(en['proof.undo.done']), ceilingMs);
  await session.waitFor("return document.querySelectorAll('#proof-col [data-cmp-block]').length === 8", ceilingMs);
  assert.ok(readFileSync(join(root, 'source.epub')).equals(before), 'the book is back byte for byte');
});

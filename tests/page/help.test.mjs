// The help dialogs and the how-it-works guide: opened from their buttons, one section
// open at a time, closed by Escape, the cross or the backdrop with the focus given back,
// and every text filled from the catalogue.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, test } from 'node:test';

import { eventually, openPage, startSession } from './harness.mjs';

const english = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

// The section openers belong to the setup screens; until those are on the page the test
// puts stand-ins with the same ids and classes there before the boot wires them.
const openers = [
  ['glossary-info-btn', 'glossary-help-modal', 'info-btn'],
  ['voice-style-info-btn', 'voice-help-modal', 'info-btn'],
  ['names-info-btn', 'names-help-modal', 'info-btn'],
  ['speed-info-btn', 'speed-help-modal', 'info-btn info-btn-labeled'],
  ['polish-speed-info-btn', 'polish-speed-help-modal', 'info-btn info-btn-labeled'],
  ['preview-info-btn', 'preview-help-modal', 'info-btn'],
  ['estimate-info-btn', 'estimate-help-modal', 'btn-link'],
  ['build-glossary-info-btn', 'build-glossary-help-modal', 'info-btn'],
];

let session;

before(async () => {
  session = await startSession();
  await session.context.addInitScript((buttons) => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
    document.addEventListener(
      'DOMContentLoaded',
      () => {
        const row = document.createElement('div');
        row.id = 'opener-row';
        for (const [id, , className] of buttons) {
          const button = document.createElement('button');
          button.type = 'button';
          button.id = id;
          button.className = className;
          button.setAttribute('aria-haspopup', 'dialog');
          button.textContent = '?';
          row.append(button);
        }
        document.querySelector('main')?.prepend(row);
      },
      { once: true },
    );
  }, openers);
});

after(async () => {
  await session?.close();
});

beforeEach(async () => {
  await openPage(session);
});

const openDialogs = () => session.page.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((d) => d.id));
const focusedId = () => session.page.evaluate(() => document.activeElement?.id ?? null);

test('the guide opens from the header pill and closes three ways, giving the focus back', async () => {
  const closers = [
    ['Escape', () => session.page.keyboard.press('Escape')],
    ['cross', () => session.page.click('#how-tarno-modal-close')],
    ['backdrop', () => session.page.mouse.click(5, 5)],
  ];
  for (const [name, close] of closers) {
    await session.page.click('#how-tarno-btn');
    assert.deepEqual(await openDialogs(), ['how-tarno-modal'], name);
    await close();
    assert.deepEqual(await openDialogs(), [], `closed by ${name}`);
    assert.equal(await focusedId(), 'how-tarno-btn', `focus after ${name}`);
  }
});

test('a click inside the dialog body does not close it', async () => {
  await session.page.click('#how-tarno-btn');
  await session.page.click('#how-tarno-modal .api-help-overview p');
  assert.deepEqual(await openDialogs(), ['how-tarno-modal']);
});

test('each section help opens from its button and closes by its cross', async () => {
  for (const [openerId, dialogId] of openers) {
    await session.page.click(`#${openerId}`);
    assert.deepEqual(await openDialogs(), [dialogId], openerId);
    const title = await session.page.evaluate((id) => {
      const dialog = document.getElementById(id);
      const heading = document.getElementById(dialog.getAttribute('aria-labelledby'));
      return { text: heading.textContent, key: heading.dataset.i18n, help: dialog.classList.contains('help-modal') };
    }, dialogId);
    assert.equal(title.text, english[title.key], `${dialogId} title`);
    assert.equal(title.help, true, `${dialogId} carries help-modal`);
    await session.page.click(`#${dialogId}-close`);
    assert.deepEqual(await openDialogs(), [], `${dialogId} closed`);
    assert.equal(await focusedId(), openerId);
  }
});

test('one accordion section is open at a time, and it stays open across a reopen', async () => {
  await session.page.click('#glossary-info-btn');
  // Details elements report their toggling in a task of their own, and the accordion
  // closes the others then: wait for the sections to read as expected.
  const openSections = () =>
    session.page.evaluate(() =>
      [...document.querySelectorAll('#glossary-help-modal .api-help-item')].filter((d) => d.open).map((d) => d.querySelector('[data-i18n$=".name"]').dataset.i18n),
    );
  const expectOpen = async (expected) => assert.deepEqual(await eventually(openSections, expected), expected);
  await expectOpen([]);
  const summary = (section) => `#glossary-help-modal summary:has([data-i18n="prose.glossaryHelp.${section}.name"])`;
  await session.page.click(summary('cost'));
  await expectOpen(['prose.glossaryHelp.cost.name']);
  await session.page.click(summary('proof'));
  await expectOpen(['prose.glossaryHelp.proof.name']);
  await session.page.keyboard.press('Escape');
  await session.page.click('#glossary-info-btn');
  await expectOpen(['prose.glossaryHelp.proof.name']);
});

test('every text of the help dialogs comes from the catalogue; emphasis only where the key allows markup', async () => {
  const texts = await session.page.evaluate(() => {
    const found = [];
    for (const dialog of document.querySelectorAll('.help-dialog')) {
      for (const element of dialog.querySelectorAll('[data-i18n], [data-i18n-html]')) {
        const plain = element.getAttribute('data-i18n');
        if (plain && !plain.startsWith('[')) found.push({ key: plain, html: false, text: element.textContent });
        const rich = element.getAttribute('data-i18n-html');
        if (rich) found.push({ key: rich, html: true, text: element.innerHTML });
      }
    }
    return found;
  });
  assert.ok(texts.length > 200);
  for (const { key, html, text } of texts) {
    assert.ok(key in english, `${key} is in the catalogue`);
    assert.equal(text, english[key], key);
    if (html) assert.match(english[key], /<(strong|em)>/, `${key} uses markup`);
    else assert.doesNotMatch(english[key], /<[a-z]/i, `${key} is plain text`);
  }
  // The two speed dialogs share their title and shared paragraphs; only the polish one lacks the preparation note.
  const speedKeys = (id) => texts.length && session.page.evaluate((which) => [...document.querySelectorAll(`#${which} [data-i18n], #${which} [data-i18n-html]`)].map((e) => e.dataset.i18n || e.dataset.i18nHtml), id);
  const translate = await speedKeys('speed-help-modal');
  const polish = await speedKeys('polish-speed-help-modal');
  for (const shared of ['prose.pop.tl.speed.heading', 'prose.pop.tl.speed.p2', 'prose.pop.tl.speed.p4', 'prose.pop.tl.speed.warn', 'prose.pop.tl.speed.footer']) {
    assert.ok(translate.includes(shared) && polish.includes(shared), shared);
  }
  assert.match(english['prose.pop.tl.speed.p3'], /preparation/);
  assert.doesNotMatch(english['prose.pop.pl.speed.p3'], /preparation/);
});

test('under Minimalism the info buttons are gone and only the estimate link still opens its dialog', async () => {
  await session.page.evaluate(() => document.body.classList.add('is-minimal'));
  const visible = await session.page.evaluate((ids) => ids.map((id) => getComputedStyle(document.getElementById(id)).display !== 'none'), [
    'how-tarno-btn',
    ...openers.map(([id]) => id),
  ]);
  assert.deepEqual(visible, [false, ...openers.map(([id]) => id === 'estimate-info-btn')]);
  await session.page.click('#estimate-info-btn');
  assert.deepEqual(await openDialogs(), ['estimate-help-modal']);
});

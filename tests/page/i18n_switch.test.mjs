// Switching the interface language under node: by reload when storage takes the
// choice, in place when it refuses it.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';

import { FakeElement, loadTextModules } from './i18n_node.mjs';

let world;

before(async () => {
  world = await loadTextModules({
    catalogues: { fr: '/assets/fr-test.json', de: '/assets/de-test.json', he: '/assets/he-test.json' },
    responses: {
      '/assets/fr-test.json': { status: 200, body: JSON.stringify({ 'common.close': 'Fermer' }) },
      '/assets/de-test.json': { status: 404, body: '' },
      '/assets/he-test.json': { status: 200, body: JSON.stringify({ 'common.close': 'סגור' }) },
    },
  });
  world.i18n.initI18n();
});

after(() => world?.restoreConsole());

beforeEach(() => {
  world.requests.length = 0;
  world.warnings.length = 0;
  world.reloads = 0;
  world.storage.refuseWrites = false;
});

test('fresh storage boots in English without any request', () => {
  assert.equal(world.i18n.currentUiLanguage(), 'en');
  assert.equal(document.documentElement.lang, 'en');
  assert.equal(document.documentElement.dir, 'ltr');
});

test('a stored choice reloads the page and changes nothing else', async () => {
  await world.i18n.switchUiLanguage('fr');
  assert.equal(world.storage.getItem('tarno.uiLanguage'), 'fr');
  assert.equal(world.reloads, 1);
  assert.equal(world.i18n.currentUiLanguage(), 'en');
  assert.deepEqual(world.requests, []);
});

test('storage refusing the choice switches in place', async (t) => {
  const cases = [
    { code: 'he', lang: 'he', dir: 'rtl', text: 'סגור', warnings: 0 },
    { code: 'fr', lang: 'fr', dir: 'ltr', text: 'Fermer', warnings: 0 },
    { code: 'de', lang: 'en', dir: 'ltr', text: 'Close', warnings: 1 },
    { code: 'zh', lang: 'en', dir: 'ltr', text: 'Close', warnings: 1 },
  ];
  for (const c of cases) {
    await t.test(c.code, async () => {
      world.storage.refuseWrites = true;
      world.warnings.length = 0;
      const marked = new FakeElement({ 'data-i18n': 'common.close' });
      world.elements.splice(0, world.elements.length, marked);
      await world.i18n.switchUiLanguage(c.code);
      assert.equal(world.reloads, 0);
      assert.equal(world.i18n.currentUiLanguage(), c.lang);
      assert.equal(document.documentElement.lang, c.lang);
      assert.equal(document.documentElement.dir, c.dir);
      assert.equal(marked.textContent, c.text);
      assert.equal(world.warnings.length, c.warnings);
    });
  }
});

test('an in-place switch to a language that fails stores English when storage takes it', async () => {
  world.storage.setItem('tarno.uiLanguage', 'fr');
  await world.i18n.changeUiLanguageInPlace('de');
  assert.equal(world.i18n.currentUiLanguage(), 'en');
  assert.equal(world.storage.getItem('tarno.uiLanguage'), 'en');
  assert.equal(world.warnings.length, 1);
  assert.match(world.warnings[0], /^\[i18n\] catalog for "de" did not load \(HTTP 404\) — falling back to English$/);
});

test('a catalogue that loaded once is not requested again', async () => {
  world.storage.refuseWrites = true;
  await world.i18n.switchUiLanguage('fr');
  assert.deepEqual(world.requests, []);
  assert.equal(world.i18n.currentUiLanguage(), 'fr');
});

test('an in-place switch rewrites code-set attribute texts and tells the texts\' owners', async () => {
  const { changeUiLanguageInPlace, onUiLanguageChange, setI18nAttribute, setI18nText, uiText } = world.i18n;
  await changeUiLanguageInPlace('en');
  const button = new FakeElement();
  setI18nText(button, 'common.close');
  setI18nAttribute(button, 'title', 'common.cancel');
  setI18nAttribute(button, 'title', 'common.close');
  setI18nAttribute(button, 'aria-label', 'common.close');
  assert.equal(button.getAttribute('data-i18n'), 'common.close;[title]common.close;[aria-label]common.close');
  world.elements.splice(0, world.elements.length, button);
  const written = [];
  onUiLanguageChange(() => {
    throw new Error('a broken owner');
  });
  onUiLanguageChange(() => written.push(uiText('common.close')));
  world.storage.refuseWrites = true;
  await changeUiLanguageInPlace('fr');
  assert.deepEqual(
    { text: button.textContent, title: button.getAttribute('title'), label: button.getAttribute('aria-label'), written },
    { text: 'Fermer', title: 'Fermer', label: 'Fermer', written: ['Fermer'] },
  );
});

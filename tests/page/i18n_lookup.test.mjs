// The text lookup under node, with Russian as the stored language: its catalogue holds
// a plural pair, English holds two (plural forms live only in test keys for now).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { FakeElement, loadTextModules } from './i18n_node.mjs';

const russian = {
  'common.close': 'Закрыть',
  'common.save': '',
  'test.files_one': '{{count}} файл',
  'test.files_other': '{{count}} файла',
  'time.minutes': '{{minutes}} мин',
};
const englishExtra = {
  'test.files_one': '{{count}} file',
  'test.files_other': '{{count}} files',
  'test.rows_one': '{{count}} row',
  'test.rows_other': '{{count}} rows',
  'test.markup': 'Saved as <strong>{{name}}</strong>',
};
const catalogueUrls = {
  ru: '/assets/ru-test.json',
  de: '/assets/de-test.json',
  fr: '/assets/fr-test.json',
  it: '/assets/it-test.json',
  es: '/assets/es-test.json',
  pt: '/assets/pt-test.json',
  nl: '/assets/nl-test.json',
  pl: '/assets/pl-test.json',
};

let world;

before(async () => {
  world = await loadTextModules({
    stored: 'ru',
    catalogues: catalogueUrls,
    englishExtra,
    responses: {
      '/assets/ru-test.json': { status: 200, body: JSON.stringify(russian) },
      '/assets/de-test.json': { status: 404, body: 'missing' },
      '/assets/fr-test.json': { status: 0, body: JSON.stringify({ 'common.close': 'Fermer' }) },
      '/assets/it-test.json': { status: 200, body: 'null' },
      '/assets/es-test.json': { status: 200, body: '["a"]' },
      '/assets/pt-test.json': { status: 200, body: '<!doctype html>' },
      '/assets/nl-test.json': { throws: 'Network request failed' },
      '/assets/pl-test.json': { status: 200, body: '{}' },
    },
  });
  world.i18n.initI18n();
});

after(() => world?.restoreConsole());

test('the stored language boots with one synchronous request for its catalogue', () => {
  assert.deepEqual(world.requests, [{ method: 'GET', url: '/assets/ru-test.json', async: false }]);
  assert.equal(document.documentElement.lang, 'ru');
  assert.equal(document.documentElement.dir, 'ltr');
  assert.equal(world.i18n.currentUiLanguage(), 'ru');
  assert.deepEqual(world.warnings, []);
});

test('uiText', async (t) => {
  const { uiText } = world.i18n;
  const cases = [
    { name: 'the active language', key: 'common.close', want: 'Закрыть' },
    { name: 'a key the active language lacks falls back to English', key: 'common.cancel', want: 'Cancel' },
    { name: 'an empty text in the active language comes from English', key: 'common.save', want: 'Save' },
    { name: 'a placeholder without values stays as written', key: 'time.minutes', want: '{{minutes}} мин' },
    { name: 'a key no catalogue holds gives the key', key: 'nowhere.to.be.found', want: 'nowhere.to.be.found' },
    { name: 'defaultValue for a key no catalogue holds', key: 'lang.name.Klingon', values: { defaultValue: 'Klingon' }, want: 'Klingon' },
    { name: 'defaultValue for a key the language holds', key: 'common.close', values: { defaultValue: 'x' }, want: 'Закрыть' },
    { name: 'defaultValue for an empty text in the language', key: 'common.save', values: { defaultValue: 'x' }, want: 'Save' },
    { name: 'defaultValue for a text with a placeholder', key: 'time.minutes', values: { defaultValue: 'x' }, want: '{{minutes}} мин' },
    { name: 'no key at all gives empty text', key: undefined, want: '' },
    { name: 'lng names the language', key: 'common.close', values: { lng: 'en' }, want: 'Close' },
    { name: 'interpolation inserts values unescaped', key: 'test.markup', values: { name: 'Tom & <Jerry>' }, want: 'Saved as <strong>Tom & <Jerry></strong>' },
    { name: 'an inserted value is not read again', key: 'test.markup', values: { name: '{{name}} $t(common.close)' }, want: 'Saved as <strong>{{name}} $t(common.close)</strong>' },
    { name: 'a number value in the active language', key: 'time.minutes', values: { minutes: 5 }, want: '5 мин' },
    { name: 'a name held empty in the active language', key: 'time.minutes', values: { minutes: undefined }, want: ' мин' },
    { name: 'a default with a placeholder for a key no catalogue holds', key: 'nowhere', values: { defaultValue: 'd {{name}}', name: 'q' }, want: 'd q' },
    { name: 'a name the values lack stays as written', key: 'time.minutes', values: { lng: 'en' }, want: '{{minutes}}m' },
    { name: 'a name held with no value becomes empty', key: 'time.minutes', values: { lng: 'en', minutes: null }, want: 'm' },
    { name: 'a number in plain decimal form', key: 'time.minutes', values: { lng: 'en', minutes: 5 }, want: '5m' },
    { name: 'count 1 picks _one', key: 'test.files', values: { count: 1 }, want: '1 файл' },
    { name: 'count 21 is "one" in Russian', key: 'test.files', values: { count: 21 }, want: '21 файл' },
    // Russian's "few" and "many" forms are not in the catalogue: its own _other, not English.
    { name: 'count 3 (few) takes the language\'s _other', key: 'test.files', values: { count: 3 }, want: '3 файла' },
    { name: 'count 0 (many) takes the language\'s _other', key: 'test.files', values: { count: 0 }, want: '0 файла' },
    { name: 'a plural the language lacks comes from English', key: 'test.rows', values: { count: 3 }, want: '3 rows' },
    { name: 'English _one under lng', key: 'test.files', values: { lng: 'en', count: 1 }, want: '1 file' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(uiText(c.key, c.values), c.want));
  }
});

test('loadCatalogue: a failure warns once per request and is not kept', async (t) => {
  const cases = [
    { code: 'de', reason: 'HTTP 404' },
    { code: 'it', reason: 'not a JSON object' },
    { code: 'es', reason: 'not a JSON object' },
    { code: 'pt', reason: /^Unexpected token/ },
    { code: 'nl', reason: 'Network request failed' },
    { code: 'sv', reason: 'not in this build', requests: 0 },
  ];
  for (const c of cases) {
    await t.test(c.code, () => {
      for (let attempt = 1; attempt <= 2; attempt += 1) {
        world.warnings.length = 0;
        world.requests.length = 0;
        assert.equal(world.i18n.loadCatalogue(c.code), null);
        assert.equal(world.requests.length, c.requests ?? 1);
        assert.equal(world.warnings.length, 1);
        const [, reason] = /^\[i18n\] catalog for "[^"]+" did not load \((.*)\) — falling back to English$/.exec(world.warnings[0]);
        assert.ok(world.warnings[0].includes(`"${c.code}"`));
        if (c.reason instanceof RegExp) assert.match(reason, c.reason);
        else assert.equal(reason, c.reason);
      }
    });
  }
});

test('loadCatalogue: status 0 and an empty object load, once; an unknown code is ignored', () => {
  world.warnings.length = 0;
  world.requests.length = 0;
  assert.deepEqual(world.i18n.loadCatalogue('fr'), { 'common.close': 'Fermer' });
  assert.deepEqual(world.i18n.loadCatalogue('fr'), { 'common.close': 'Fermer' });
  assert.deepEqual(world.i18n.loadCatalogue('pl'), {});
  assert.equal(world.i18n.loadCatalogue('xx'), null);
  assert.equal(world.i18n.loadCatalogue('en')['common.close'], 'Close');
  assert.deepEqual(world.requests.map((r) => r.url), ['/assets/fr-test.json', '/assets/pl-test.json']);
  assert.deepEqual(world.warnings, []);
});

test('applySpec: bare keys, attribute entries and empty entries', async (t) => {
  const cases = [
    {
      name: 'text and an attribute from one key',
      spec: 'common.close; [aria-label]common.close',
      want: { text: 'Закрыть', attributes: { 'aria-label': 'Закрыть' } },
    },
    { name: 'empty entries are skipped, the later bare key wins', spec: ' ;common.close;; common.cancel ;', want: { text: 'Cancel' } },
    { name: 'markup is set as markup', spec: 'test.markup', markup: true, want: { html: 'Saved as <strong>{{name}}</strong>' } },
    { name: 'an absent value changes nothing', spec: null, want: {} },
    { name: 'a bracket without a key is a bare key', spec: '[title]', want: { text: '[title]' } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const element = new FakeElement();
      world.i18n.applySpec(element, c.spec, c.markup ?? false);
      assert.equal(element.textContent, c.want.text ?? '');
      assert.equal(element.innerHTML, c.want.html ?? '');
      assert.deepEqual(Object.fromEntries(element.attributes), c.want.attributes ?? {});
    });
  }
});

test('applySpec leaves texts and attributes that are already right unwritten', () => {
  // Each write makes a browser restyle the node: the page's markup already holds most texts.
  const writes = [];
  const element = new FakeElement({ 'aria-label': 'Закрыть' });
  let text = 'Закрыть';
  Object.defineProperty(element, 'textContent', {
    get: () => text,
    set: (value) => {
      writes.push(['text', value]);
      text = value;
    },
  });
  const setAttribute = element.setAttribute.bind(element);
  element.setAttribute = (name, value) => {
    writes.push([name, value]);
    setAttribute(name, value);
  };
  world.i18n.applySpec(element, 'common.close; [aria-label]common.close', false);
  assert.deepEqual(writes, []);
  world.i18n.applySpec(element, 'common.cancel; [title]common.close', false);
  assert.deepEqual(writes, [['text', 'Cancel'], ['title', 'Закрыть']]);
});

test('setI18nText keeps the key for a later translateDOM and ignores an absent element', () => {
  const element = new FakeElement();
  world.i18n.setI18nText(element, 'common.close');
  world.i18n.setI18nText(null, 'common.close');
  assert.equal(element.getAttribute('data-i18n'), 'common.close');
  assert.equal(element.textContent, 'Закрыть');
});

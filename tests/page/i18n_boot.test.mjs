// The text boot in Chromium: language, direction, picker and warnings by stored choice.
// A language whose catalogue the build carries boots in it; any other falls back to English.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';
import { bootState, built } from './shipped_catalogues.mjs';

let session;
const catalogueRequests = [];
const warnings = [];

before(async () => {
  session = await startSession();
  session.page.on('request', (request) => {
    if (/\/assets\/[^/]+\.json$/.test(new URL(request.url()).pathname)) catalogueRequests.push(request.url());
  });
  session.page.on('console', (message) => {
    if (message.type() === 'warning') warnings.push(message.text());
  });
});

after(async () => {
  await session?.close();
});

// Boots the page with `stored` as the stored language (absent when null).
async function bootWith(stored) {
  await openPage(session);
  await session.page.evaluate((value) => {
    if (value === null) localStorage.removeItem('tarno.uiLanguage');
    else localStorage.setItem('tarno.uiLanguage', value);
  }, stored);
  catalogueRequests.length = 0;
  warnings.length = 0;
  await session.page.reload();
  await session.page.waitForFunction(() => document.documentElement.dataset.booted === 'true');
  return session.page.evaluate(() => {
    const picker = document.getElementById('ui-lang-select');
    const selected = picker.options[picker.selectedIndex];
    return {
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      picker: picker.value,
      pickerText: selected.textContent,
      pickerLabel: picker.getAttribute('aria-label'),
    };
  });
}

test('the page as built carries its English texts, so an English boot has none to write', async () => {
  await bootWith(null);
  const writes = await session.page.evaluate(async () => {
    const built = new DOMParser().parseFromString(await (await fetch(location.href)).text(), 'text/html');
    const observer = new MutationObserver(() => {});
    observer.observe(built, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__TARNO_PAGE__.translateDOM(built);
    return observer.takeRecords().map(({ type, target, attributeName }) => {
      const element = target.nodeType === Node.ELEMENT_NODE ? target : target.parentElement;
      return `${type} ${attributeName ?? ''} ${element?.getAttribute('data-i18n') ?? element?.getAttribute('data-i18n-html')}`;
    });
  });
  assert.deepEqual(writes, []);
});

const fallback = (code) => `[i18n] catalog for "${code}" did not load (not in this build) — falling back to English`;

test('boot by stored language', async (t) => {
  const cases = [
    { name: 'fresh storage', stored: null, picker: 'en', pickerText: 'English' },
    { name: 'stored de', stored: 'de', picker: 'de', pickerText: 'Deutsch' },
    { name: 'stored ar', stored: 'ar', picker: 'ar', pickerText: 'العربية', rtl: true },
    { name: 'stored he', stored: 'he', picker: 'he', pickerText: 'עברית', rtl: true },
    { name: 'stored fr', stored: 'fr', picker: 'fr', pickerText: 'Français' },
    { name: 'stored sr-Cyrl', stored: 'sr-Cyrl', picker: 'sr-Cyrl', pickerText: 'Српски (ћирилица)' },
    { name: 'stored zh', stored: 'zh', picker: 'zh-Hans', pickerText: '中文（简体）' },
    { name: 'a stored code outside the table', stored: 'tlh', picker: 'en', pickerText: 'English' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const code = c.picker;
      const state = await bootWith(c.stored);
      assert.deepEqual(state, bootState(c));
      if (built(code)) {
        assert.deepEqual(warnings, []);
        assert.equal(catalogueRequests.length, 1);
        assert.match(new URL(catalogueRequests[0]).pathname, new RegExp(`^/assets/${code}-[A-Za-z0-9_-]{8}\\.json$`));
      } else {
        assert.deepEqual(warnings, code === 'en' ? [] : [fallback(code)]);
        assert.deepEqual(catalogueRequests, []);
      }
    });
  }
  assert.deepEqual(session.problems, []);
});

test('the picker lists the 56 languages by their own names, English first', async () => {
  await bootWith(null);
  const options = await session.page.$$eval('#ui-lang-select option', (list) => list.map((o) => [o.value, o.textContent]));
  assert.equal(options.length, 56);
  assert.deepEqual(options.slice(0, 3), [['en', 'English'], ['sq', 'Shqip'], ['ar', 'العربية']]);
  assert.deepEqual(options.at(-1), ['vi', 'Tiếng Việt']);
});

test('choosing a language stores it and reloads', async () => {
  await bootWith(null);
  const reloaded = session.page.waitForEvent('load');
  await session.page.selectOption('#ui-lang-select', 'fr');
  await reloaded;
  await session.page.waitForFunction(() => document.documentElement.dataset.booted === 'true');
  assert.equal(await session.page.evaluate(() => localStorage.getItem('tarno.uiLanguage')), 'fr');
  assert.equal(await session.page.inputValue('#ui-lang-select'), 'fr');
  assert.deepEqual(warnings, built('fr') ? [] : [fallback('fr')]);
});

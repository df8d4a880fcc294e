// The text boot in Chromium: language, direction, picker and warnings by stored choice.
// Only the English catalogue exists so far, so every other choice falls back to English.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';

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
    { name: 'fresh storage', stored: null, dir: 'ltr', picker: 'en', pickerText: 'English', warnings: [] },
    { name: 'stored de', stored: 'de', dir: 'ltr', picker: 'de', pickerText: 'Deutsch', warnings: [fallback('de')] },
    { name: 'stored ar, no catalogue yet', stored: 'ar', dir: 'ltr', picker: 'ar', pickerText: 'العربية', warnings: [fallback('ar')] },
    { name: 'stored sr-Cyrl', stored: 'sr-Cyrl', dir: 'ltr', picker: 'sr-Cyrl', pickerText: 'Српски (ћирилица)', warnings: [fallback('sr-Cyrl')] },
    { name: 'stored zh', stored: 'zh', dir: 'ltr', picker: 'zh-Hans', pickerText: '中文（简体）', warnings: [fallback('zh-Hans')] },
    { name: 'a stored code outside the table', stored: 'tlh', dir: 'ltr', picker: 'en', pickerText: 'English', warnings: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const state = await bootWith(c.stored);
      assert.deepEqual(state, {
        lang: 'en',
        dir: c.dir,
        picker: c.picker,
        pickerText: c.pickerText,
        pickerLabel: 'Interface language',
      });
      assert.deepEqual(warnings, c.warnings);
      assert.deepEqual(catalogueRequests, []);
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
  assert.deepEqual(warnings, [fallback('fr')]);
});

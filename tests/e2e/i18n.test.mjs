// The text boot in the real window. WebKitWebDriver reports no console messages, so after
// each reload the page script is evaluated once more in the same document with
// console.warn and XMLHttpRequest recorded; its text boot runs while it is evaluated.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootedWindow } from './webdriver.mjs';

const TARNO = process.env.TARNO_BIN;
const app = bootedWindow(TARNO);

async function bootWith(stored) {
  await app.session.execute(
    `const value = arguments[0];
     if (value === null) localStorage.removeItem('tarno.uiLanguage');
     else localStorage.setItem('tarno.uiLanguage', value);
     delete document.documentElement.dataset.booted;
     setTimeout(() => location.reload(), 0);`,
    [stored],
  );
  await app.session.waitFor("return document.documentElement.dataset.booted === 'true'");
  return app.session.execute(`const picker = document.getElementById('ui-lang-select');
    return { lang: document.documentElement.lang, dir: document.documentElement.dir, picker: picker.value,
             pickerText: picker.options[picker.selectedIndex].textContent, pickerLabel: picker.getAttribute('aria-label') };`);
}

function bootAgainRecorded() {
  return app.session.executeAsync(`const done = arguments[0];
    const warnings = [];
    const requests = [];
    const warn = console.warn;
    const open = XMLHttpRequest.prototype.open;
    console.warn = (...parts) => warnings.push(parts.join(' '));
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      requests.push(url);
      return open.call(this, method, url, ...rest);
    };
    const restore = () => { console.warn = warn; XMLHttpRequest.prototype.open = open; };
    import(document.querySelector('script[src]').src + '?again').then(
      () => { restore(); done({ warnings, requests }); },
      (error) => { restore(); done({ error: String(error) }); });`);
}

test('the stored language decides language, direction, picker and warnings', async (t) => {
  const cases = [
    { name: 'fresh storage', stored: null, dir: 'ltr', picker: 'en', pickerText: 'English', warnings: [] },
    {
      // Without its catalogue the page is English and so left to right.
      name: 'stored ar',
      stored: 'ar',
      dir: 'ltr',
      picker: 'ar',
      pickerText: 'العربية',
      warnings: ['[i18n] catalog for "ar" did not load (not in this build) — falling back to English'],
    },
    {
      name: 'stored de',
      stored: 'de',
      dir: 'ltr',
      picker: 'de',
      pickerText: 'Deutsch',
      warnings: ['[i18n] catalog for "de" did not load (not in this build) — falling back to English'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const state = await bootWith(c.stored);
      assert.deepEqual(state, { lang: 'en', dir: c.dir, picker: c.picker, pickerText: c.pickerText, pickerLabel: 'Interface language' });
      const again = await bootAgainRecorded();
      assert.deepEqual(again, { warnings: c.warnings, requests: [] });
    });
  }
});

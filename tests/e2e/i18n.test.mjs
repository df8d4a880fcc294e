// The text boot in the real window. WebKitWebDriver reports no console messages, so after
// each reload the page script is evaluated once more in the same document with
// console.warn and XMLHttpRequest recorded; its text boot runs while it is evaluated.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootedWindow } from './webdriver.mjs';
import { bootState, built } from '../page/shipped_catalogues.mjs';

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


// A language whose catalogue the build carries boots in it, with its direction; any
// other falls back to English with one warning.
test('the stored language decides language, direction, picker and warnings', async (t) => {
  const cases = [
    { name: 'fresh storage', stored: null, picker: 'en', pickerText: 'English' },
    { name: 'stored ar', stored: 'ar', picker: 'ar', pickerText: 'العربية', rtl: true },
    { name: 'stored de', stored: 'de', picker: 'de', pickerText: 'Deutsch' },
    { name: 'stored ja', stored: 'ja', picker: 'ja', pickerText: '日本語' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const code = c.picker;
      const state = await bootWith(c.stored);
      assert.deepEqual(state, bootState(c));
      const again = await bootAgainRecorded();
      if (built(code)) {
        // The text module is shared by both evaluations: its catalogue is held already.
        assert.deepEqual(again, { warnings: [], requests: [] });
      } else {
        assert.deepEqual(again, { warnings: code === 'en' ? [] : [`[i18n] catalog for "${code}" did not load (not in this build) — falling back to English`], requests: [] });
      }
    });
  }
});

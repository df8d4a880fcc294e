// Long labels in other languages still fit: booted in German and Finnish (the longest
// words), Russian, the right-to-left languages, Japanese and Chinese,
// Tamil and Malayalam, the Translate tab with a picked book, the Library with a book's panel, the book details and Settings
// show every text whole, no text past the window's edge and no catalogue key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

import { fitCheckScript, languageViews, languageWindow, openView } from './language_window.mjs';
import { BOOTED } from './webdriver.mjs';

const languages = ['de', 'fi', 'ru', 'ar', 'fa', 'he', 'ur', 'ja', 'zh-Hans', 'ta', 'ml'];

const { app, book } = languageWindow('fit');

test('every text fits in each language', async (t) => {
  for (const code of languages) {
    const built = existsSync(new URL(`../../web/locales/${code}.json`, import.meta.url));
    await t.test(code, { skip: built ? false : 'no catalogue in this build' }, async () => {
      await app.session.execute(
        `localStorage.setItem('tarno.libraryIntroSeen', '1');
         localStorage.setItem('tarno.uiLanguage', arguments[0]);
         document.documentElement.dataset.booted = 'reloading';
         setTimeout(() => location.reload(), 0);`,
        [code],
      );
      await app.session.waitFor(BOOTED);
      assert.equal(await app.session.execute('return document.documentElement.lang'), code);
      await app.session.execute('window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
      for (const view of languageViews) {
        await openView(app.session, view);
        assert.deepEqual(await app.session.execute(fitCheckScript), [], `${code}, ${view.name}`);
      }
      await app.session.execute("document.getElementById('settings-modal').close()");
    });
  }
});

// Long labels in other languages still fit: booted in German and Finnish (the longest
// words), Russian, the right-to-left languages and Japanese and Chinese, the Translate tab
// with a picked book, the Library with a book's panel, the book details and Settings
// show every text whole, no text past the window's edge and no catalogue key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { fitCheckScript, languageViews, openView } from './fit_check.mjs';
import { writeShotLibrary } from './shot_library.mjs';
import { BOOTED, bootedWindow, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB } = process.env;
const languages = ['de', 'fi', 'ru', 'ar', 'fa', 'he', 'ur', 'ja', 'zh-Hans'];

const data = mkdtempSync(path.join(tmpdir(), 'tarno-e2e-fit-'));
writeShotLibrary(data);
const book = path.join(data, 'The Quiet River.epub');
execFileSync(MAKE_EPUB, [book, '14', '5']);
process.on('exit', () => removeScratch(data));

const app = bootedWindow(TARNO_BIN, {
  returningUser: true,
  env: { TARNO_STATE_DB: path.join(data, 'state.db'), TARNO_SIDECAR: TARNO_SIDECAR_BIN },
});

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

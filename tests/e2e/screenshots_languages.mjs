// Screenshots of the real window in other interface languages, light and dark: the
// Translate tab with a book picked, the Library with a book's panel, the book details
// dialog and Settings. Prints, per shot, the texts that do not fit (language_window.mjs).
// Usage (from the repository, after a build):
//   TARNO_BIN=<build>/bin/tarno TARNO_SIDECAR_BIN=<build>/bin/tarno-sidecar \
//   MAKE_EPUB=<build>/tests/e2e/make_epub MAKE_STATE_DB=<build>/tests/e2e/make_state_db \
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//   node tests/e2e/screenshots_languages.mjs <output folder> de ru ar ja zh-Hans fi
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { fitCheckScript, languageViews, openView } from './language_window.mjs';
import { writeShotLibrary } from './shot_library.mjs';
import { BOOTED, Driver, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB } = process.env;
const [outArg, ...codes] = process.argv.slice(2);
if (!TARNO_BIN || !MAKE_EPUB || !outArg || codes.length === 0) {
  console.error('usage: TARNO_BIN=… MAKE_EPUB=… node screenshots_languages.mjs <output folder> <code>…');
  process.exit(2);
}
const out = path.resolve(outArg);
mkdirSync(out, { recursive: true });

const data = mkdtempSync(path.join(tmpdir(), 'tarno-shots-languages-'));
writeShotLibrary(data);
const book = path.join(data, 'The Quiet River.epub');
execFileSync(MAKE_EPUB, [book, '14', '5']);

async function shoot(session, name) {
  await session.waitFor(`return document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`);
  await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
  const png = await session.cmd('GET', '/screenshot');
  writeFileSync(path.join(out, `${name}.png`), Buffer.from(png, 'base64'));
  const unfit = await session.execute(fitCheckScript);
  console.log(`${name}: ${unfit.length ? unfit.length + ' not fitting' : 'all texts fit'}`);
  for (const finding of unfit) console.log(`  ${finding}`);
}


for (const [scheme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  const driver = await Driver.start({ env: { ...env, TARNO_STATE_DB: path.join(data, 'state.db'), TARNO_SIDECAR: TARNO_SIDECAR_BIN } });
  try {
    const session = await driver.newSession(TARNO_BIN);
    await session.waitFor(BOOTED);
    for (const code of codes) {
      await session.execute(
        `for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen', 'tarno.libraryIntroSeen']) localStorage.setItem(key, '1');
         localStorage.setItem('tarno.uiLanguage', arguments[0]);
         document.documentElement.dataset.booted = 'reloading';
         setTimeout(() => location.reload(), 0);`,
        [code],
      );
      await session.waitFor(BOOTED);
      await session.execute('window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
      for (const view of languageViews) {
        await openView(session, view);
        await shoot(session, `${code}-${scheme}-${view.name}`);
      }
      await session.execute("document.getElementById('settings-modal').close()");
    }
    await session.close();
  } finally {
    await driver.stop();
  }
}
removeScratch(data);

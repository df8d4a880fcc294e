// A change of interface language without a reload reaches every text the window shows:
// over a picked book, the Library with its panel and shelf, a book's details, the Stats
// tab and Settings, no visible text or attribute is left as an English catalogue text
// after switching to German, and none is left German after switching back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { bootedWindow, removeScratch } from './webdriver.mjs';
import { writeShotLibrary } from './shot_library.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB } = process.env;
const catalogue = (code) => JSON.parse(readFileSync(new URL(`../../web/locales/${code}.json`, import.meta.url), 'utf8'));
const en = catalogue('en');
const de = catalogue('de');

const data = mkdtempSync(path.join(tmpdir(), 'tarno-e2e-in-place-'));
writeShotLibrary(data);
const book = path.join(data, 'The Quiet River.epub');
execFileSync(MAKE_EPUB, [book, '14', '5']);
process.on('exit', () => removeScratch(data));

const app = bootedWindow(TARNO_BIN, {
  returningUser: true,
  env: { TARNO_STATE_DB: path.join(data, 'state.db'), TARNO_SIDECAR: TARNO_SIDECAR_BIN },
});

// The texts of one catalogue that the other writes differently, as page-side matchers:
// a whole text with its placeholders filled by anything, and the longer plain texts,
// which code may join with others.
function matchers(from, to) {
  const whole = [];
  const inside = [];
  for (const [key, text] of Object.entries(from)) {
    if (to[key] === text) continue;
    const plain = text.replace(/<[^>]+>/g, '').replace(/\s+/g, ' ').trim();
    if (!/\p{L}{2}/u.test(plain.replace(/\{\{\w+\}\}/g, ''))) continue;
    const pattern = plain.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{\\\{\w+\\\}\\\}/g, '.+?');
    whole.push(pattern);
    if (!plain.includes('{{') && plain.length >= 14 && plain.includes(' ')) inside.push(plain);
  }
  return { whole: `^(?:${whole.join('|')})$`, inside };
}

// Visible text nodes and the visible attributes that hold texts, each matched against
// the other language's texts; answers what is left over, with where it stands.
const leftOver = `
  const [whole, inside] = arguments;
  const wholeText = new RegExp(whole, 'u');
  const stale = (text) => {
    const t = text.replace(/\\s+/g, ' ').trim();
    return t !== '' && (wholeText.test(t) || inside.some((s) => t.includes(s)));
  };
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
      if (e.tagName === 'DIALOG' && !e.open) return false;
    }
    return el.getClientRects().length > 0;
  };
  const where = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + String(el.className).split(' ')[0] + ' in ' + (el.closest('[id]')?.id ?? '');
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    const el = node.parentElement;
    if (!el || el.closest('script, style, #debug-log') || !stale(node.nodeValue) || !shown(el)) continue;
    found.push(where(el) + ': ' + node.nodeValue.trim().slice(0, 80));
  }
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [data-tooltip]')) {
    if (!shown(el)) continue;
    for (const name of ['title', 'aria-label', 'placeholder', 'data-tooltip']) {
      const value = el.getAttribute(name);
      if (value && stale(value)) found.push(where(el) + ' [' + name + ']: ' + value.slice(0, 80));
    }
  }
  return found;`;

const toGerman = matchers(en, de);
const toEnglish = matchers(de, en);

const inPlace = (code) =>
  app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__TARNO_PAGE__.changeUiLanguageInPlace(arguments[0]).then(() => done(document.documentElement.lang), (e) => done(String(e)));`,
    [code],
  );

// Texts drawn from a command's answer come a moment after the switch: what is left
// over once nothing is, or at the ceiling.
async function leftAfterDrawing({ whole, inside }, ceilingMs = 30000) {
  const deadline = Date.now() + ceilingMs;
  for (;;) {
    const left = await app.session.execute(leftOver, [whole, inside]);
    if (left.length === 0 || Date.now() > deadline) return left;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Each view as a user reaches it, and what shows that it is drawn.
const views = [
  {
    name: 'the Translate tab with a picked book',
    open: `window.__TARNO_PAGE__.switchTab('translate');`,
    ready: "return document.querySelector('#translatability-panel .tp-label') !== null && document.querySelector('#translate-summary-list .summary-row') !== null",
  },
  {
    name: 'the Library with a book open in its panel',
    open: `window.__TARNO_PAGE__.switchTab('library');`,
    ready: "return document.querySelectorAll('#library-list .lib-row').length === 4",
    then: `document.querySelector('#library-list .lib-row[data-epub-id="b00c00000003"]').click();`,
    drawn: "return document.querySelector('#library-detail .lib-action[data-action=\"details\"]') !== null",
  },
  {
    name: 'the book details dialog',
    open: `document.querySelector('#library-detail .lib-action[data-action="details"]').click();`,
    ready: "return document.querySelector('#book-details-body .bd-dl') !== null",
  },
  {
    name: 'the Library shelf',
    open: `document.getElementById('book-details-close').click(); document.getElementById('library-view-shelf').click();`,
    ready: "return !document.getElementById('book-details-modal').open && document.querySelectorAll('#library-shelf .lib-shelf-book').length === 4",
  },
  {
    name: 'the Stats tab',
    open: `window.__TARNO_PAGE__.switchTab('stats');`,
    ready: "return document.querySelector('#stats-body .stats-section') !== null",
  },
  {
    name: 'Settings',
    open: `window.__TARNO_PAGE__.switchTab('translate'); document.getElementById('settings-btn').click();`,
    ready: "return document.getElementById('settings-modal').open && document.querySelector('#settings-modal .provider-row') !== null",
  },
];

test('an in-place switch reaches every visible text and back', async (t) => {
  await app.session.execute('window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
  for (const view of views) {
    await t.test(view.name, async () => {
      await app.session.execute(view.open);
      await app.session.waitFor(view.ready, 120000);
      if (view.then) {
        await app.session.execute(view.then);
        await app.session.waitFor(view.drawn);
      }
      assert.equal(await inPlace('de'), 'de');
      await app.session.waitFor(view.ready);
      assert.deepEqual(await leftAfterDrawing(toGerman), []);
      assert.equal(await inPlace('en'), 'en');
      await app.session.waitFor(view.ready);
      assert.deepEqual(await leftAfterDrawing(toEnglish), []);
    });
  }
});

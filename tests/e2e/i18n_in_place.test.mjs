// A change of interface language without a reload reaches every text the window shows:
// over a picked book, the Library with its panel and shelf, a book's details, the Stats
// tab and Settings, no visible text or attribute is left as an English catalogue text
// after switching to German, and none is left German after switching back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { languageViews, languageWindow, openView, pageHelpers } from './language_window.mjs';

const catalogue = (code) => JSON.parse(readFileSync(new URL(`../../web/locales/${code}.json`, import.meta.url), 'utf8'));
const en = catalogue('en');
const de = catalogue('de');

const { app, book } = languageWindow('in-place');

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
const leftOver = `${pageHelpers}
  const [whole, inside] = arguments;
  const wholeText = new RegExp(whole, 'u');
  const stale = (text) => {
    const t = text.replace(/\\s+/g, ' ').trim();
    return t !== '' && (wholeText.test(t) || inside.some((s) => t.includes(s)));
  };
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

// The language views, with the Library's shelf and the Stats tab between the details and
// Settings.
const byName = Object.fromEntries(languageViews.map((view) => [view.name, view]));
const views = [
  byName.translate,
  byName.library,
  byName['book-details'],
  {
    name: 'shelf',
    open: `document.getElementById('book-details-close').click(); document.getElementById('library-view-shelf').click();`,
    ready: "return !document.getElementById('book-details-modal').open && document.querySelectorAll('#library-shelf .lib-shelf-book').length === 4",
  },
  {
    name: 'stats',
    open: `window.__TARNO_PAGE__.switchTab('stats');`,
    ready: "return document.querySelector('#stats-body .stats-section') !== null",
  },
  byName.settings,
];

test('an in-place switch reaches every visible text and back', async (t) => {
  await app.session.execute('window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
  for (const view of views) {
    await t.test(view.name, async () => {
      await openView(app.session, view);
      assert.equal(await inPlace('de'), 'de');
      await app.session.waitFor(view.ready);
      assert.deepEqual(await leftAfterDrawing(toGerman), []);
      assert.equal(await inPlace('en'), 'en');
      await app.session.waitFor(view.ready);
      assert.deepEqual(await leftAfterDrawing(toEnglish), []);
    });
  }
});

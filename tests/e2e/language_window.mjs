// The window the language tests look at: the books of shot_library.mjs in a data folder
// of their own and a picked book for the engine to assess, each view as a user reaches
// it, and what the page shows of its texts.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { writeShotLibrary } from './shot_library.mjs';
import { bootedWindow, removeScratch } from './webdriver.mjs';

// For a test file: a returning user's window over the books, and the book to pick.
export function languageWindow(name) {
  const data = mkdtempSync(path.join(tmpdir(), `tarno-e2e-${name}-`));
  writeShotLibrary(data);
  const book = path.join(data, 'The Quiet River.epub');
  execFileSync(process.env.MAKE_EPUB, [book, '14', '5']);
  process.on('exit', () => removeScratch(data));
  const app = bootedWindow(process.env.TARNO_BIN, {
    returningUser: true,
    env: { TARNO_STATE_DB: path.join(data, 'state.db'), TARNO_SIDECAR: process.env.TARNO_SIDECAR_BIN },
  });
  return { app, book };
}

// Page-side helpers of the scripts below: whether an element is shown, and where it stands.
export const pageHelpers = `
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
      if (e.tagName === 'DIALOG' && !e.open) return false;
    }
    return el.getClientRects().length > 0;
  };
  const where = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + String(el.className).split(' ')[0]) + ' in #' + (el.closest('[id]')?.id ?? '');`;

// The views shown in other languages: the Translate tab with a book picked (the
// engine's assessment drawn), the Library with a book's panel, the book details dialog
// and Settings, over the books of shot_library.mjs.
export const languageViews = [
  {
    name: 'translate',
    open: `window.__TARNO_PAGE__.switchTab('translate'); window.scrollTo(0, 0);`,
    ready: "return document.querySelector('#translatability-panel .tp-label') !== null",
  },
  {
    name: 'library',
    open: `window.__TARNO_PAGE__.switchTab('library');`,
    drawn: "return document.querySelectorAll('#library-list .lib-row').length === 4",
    then: `document.querySelector('#library-list .lib-row[data-epub-id="b00c00000001"]').click();`,
    ready: "return document.querySelector('#library-detail .lib-action[data-action=\"details\"]') !== null",
  },
  {
    name: 'book-details',
    open: `document.querySelector('#library-detail .lib-action[data-action="details"]').click();`,
    ready: "return document.querySelector('#book-details-body .bd-dl') !== null",
  },
  {
    name: 'settings',
    open: `document.getElementById('book-details-close').click(); window.__TARNO_PAGE__.switchTab('translate');
      document.getElementById('settings-btn').click();`,
    ready: "return document.getElementById('settings-modal').open && document.querySelector('#settings-modal .provider-row') !== null",
  },
];

export async function openView(session, view) {
  await session.execute(view.open);
  if (view.then) {
    await session.waitFor(view.drawn, 120000);
    await session.execute(view.then);
  }
  await session.waitFor(view.ready, 120000);
  // Sheets slide and dialogs fade in: the view is read once nothing moves any more.
  await session.waitFor(`return document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`);
  await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
}

// A page script that lists the texts the window does not show whole: text cut off by a
// box that clips its overflow (ellipsis included), text wider than its own box, text that
// runs past the window's edge, and catalogue keys shown where their text belongs. Answers a list of findings.
export const fitCheckScript = `${pageHelpers}
  const found = [];
  const clips = (style) => ['hidden', 'clip', 'scroll', 'auto'].includes(style.overflowX) || ['hidden', 'clip', 'scroll', 'auto'].includes(style.overflowY);
  const rawKey = /^[a-z][A-Za-z]*(\\.[A-Za-z0-9_]+)+$/;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node; (node = walker.nextNode());) {
    const text = node.nodeValue.trim();
    const el = node.parentElement;
    if (!text || !el || el.closest('script, style, #debug-log, option') || seen.has(el) || !shown(el)) continue;
    seen.add(el);
    if (rawKey.test(text)) found.push('raw key ' + where(el) + ': ' + text);
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width === 0) continue;
    if (box.right > innerWidth + 1 || box.left < -1) found.push('past the window ' + where(el) + ': ' + text.slice(0, 60));
    // Text wider than its own box runs over whatever stands beside it.
    const own = el.getBoundingClientRect();
    if (getComputedStyle(el).display !== 'inline' && (box.right > own.right + 1 || box.left < own.left - 1)) {
      found.push('wider than its box ' + where(el) + ': ' + text.slice(0, 60));
    }
    // An ellipsis or a clipping box around the text.
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth + 1) {
        found.push('ellipsis ' + where(e) + ': ' + text.slice(0, 60));
        break;
      }
      if (!clips(style)) continue;
      // A scrolling box shows its overflow by scrolling; only what sticks out sideways
      // of a box that does not scroll that way is lost.
      const outer = e.getBoundingClientRect();
      const cutX = style.overflowX !== 'auto' && style.overflowX !== 'scroll' && (box.right > outer.right + 1 || box.left < outer.left - 1);
      const cutY = style.overflowY !== 'auto' && style.overflowY !== 'scroll' && (box.bottom > outer.bottom + 1 || box.top < outer.top - 1);
      if (cutX || cutY) found.push('clipped by ' + where(e) + ': ' + text.slice(0, 60));
      break;
    }
  }
  if (document.documentElement.scrollWidth > innerWidth + 1) found.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' > ' + innerWidth);
  return found;`;

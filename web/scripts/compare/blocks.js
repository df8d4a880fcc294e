// A chapter as Compare & Edit sees it: the innermost block elements of the sanitised
// chapter, each named by its machine text and how many earlier blocks share that text.
// The engine finds the same blocks for every save and rebuild, so this file and
// engine/compare/blocks.cpp change together (tests/fixtures/compare/blocks.json holds
// them to one answer).
import { chapterHtmlToSafeHtml, sanitizeHtml } from '../shell/sanitize.js';

export const blockSelector = 'p,h1,h2,h3,h4,h5,h6,li,blockquote,figcaption,dt,dd,td,th,pre,div,span[data-tarno-run]';

// The page's own decorations inside a block, never saved.
const decorations = '.cmp-echo-badge, .cmp-gloss-warn';

export async function safeFragment(chapterHtml) {
  const root = document.createElement('div');
  root.innerHTML = await chapterHtmlToSafeHtml(chapterHtml);
  return root;
}

export function innermostBlocks(root) {
  return [...root.querySelectorAll(blockSelector)].filter((el) => !el.querySelector(blockSelector));
}

export function machineText(block) {
  return (block.textContent ?? '').trim();
}

// Each block with its machine text and occurrence, in document order.
export function numberBlocks(blocks) {
  const seen = new Map();
  return blocks.map((block) => {
    const was = machineText(block);
    const occurrence = seen.get(was) ?? 0;
    seen.set(was, occurrence + 1);
    return { block, was, occurrence };
  });
}

export async function chapterBlocks(chapterHtml) {
  return numberBlocks(innermostBlocks(await safeFragment(chapterHtml)));
}

// A chapter's saved entries ({"0": {was, html}, ...}) in key order.
function entriesInKeyOrder(saved) {
  return Object.keys(saved ?? {})
    .filter((key) => /^\d+$/.test(key))
    .sort((a, b) => Number(a) - Number(b))
    .map((key) => saved[key])
    .filter((entry) => entry && typeof entry.was === 'string' && typeof entry.html === 'string');
}

// The saved entry for the block (was, occurrence): the k-th entry with that text for the
// block of occurrence k; blocks beyond the entries take the first one.
export function overlayFor(saved, was, occurrence) {
  const matching = entriesInKeyOrder(saved).filter((entry) => entry.was === was);
  if (matching.length === 0) return null;
  return matching[occurrence] ?? matching[0];
}

// A block's inner HTML as it is saved: without the page's decorations, pictures back on
// their stored source.
export function compareBlockHtml(block) {
  if (!block.querySelector(`${decorations}, img[data-tarno-src]`)) return block.innerHTML;
  const copy = block.cloneNode(true);
  copy.querySelectorAll(decorations).forEach((el) => el.remove());
  copy.querySelectorAll('img[data-tarno-src]').forEach((img) => {
    img.setAttribute('src', img.getAttribute('data-tarno-src'));
    img.removeAttribute('data-tarno-src');
  });
  return copy.innerHTML;
}

// An off-screen chapter with its overlays applied: per block the current HTML, the
// machine text and the occurrence.
export async function applyOverlays(chapterHtml, saved) {
  const numbered = await chapterBlocks(chapterHtml);
  return Promise.all(
    numbered.map(async ({ block, was, occurrence }) => {
      const entry = overlayFor(saved, was, occurrence);
      if (entry) block.innerHTML = await sanitizeHtml(entry.html);
      return { block, was, occurrence, html: compareBlockHtml(block) };
    }),
  );
}

// A chapter's list for a book save: the new entries first, then its existing ones whose
// (position, text) the new ones do not take.
export function mergeChapterList(saved, fresh) {
  const taken = new Set(fresh.map((e) => `${e.occurrence}\u0000${e.was}`));
  const seen = new Map();
  const kept = [];
  for (const key of Object.keys(saved ?? {}).filter((k) => /^\d+$/.test(k)).sort((a, b) => a - b)) {
    const entry = saved[key];
    const position = seen.get(entry.was) ?? 0;
    seen.set(entry.was, position + 1);
    if (!taken.has(`${position}\u0000${entry.was}`)) kept.push({ was: entry.was, html: entry.html, occurrence: position });
  }
  return [...fresh, ...kept];
}

// Compare & Edit: a finished book read against its source, paragraph by paragraph, and
// corrected in place.
import { app } from '../shell/wiring.js';
import { safeFragment } from './blocks.js';
import { attachDialog, openCompare } from './dialog.js';
import { compareWordTokens } from './measures.js';
import { comparePairBlocks } from './render.js';
import { cmp } from './state.js';
import { diffKeys, tokenise } from './word_diff.js';

let wired = false;

// Opens the dialog on a library book; the entry comes from the Library's list.
async function openCompareForBook(epubId, title = '') {
  if (!wired) {
    wired = true;
    attachDialog();
  }
  let entry = null;
  try {
    entry = (await app.findLibraryEntry(epubId)) ?? null;
  } catch {
    entry = null;
  }
  await openCompare(entry ?? { epub_id: epubId, title });
}

export const provided = { openCompareForBook };

// For the page tests and the diff benchmark, which drive the pairing on their own.
window.__TARNO_COMPARE__ = Object.freeze({ comparePairBlocks, safeFragment, cmp, compareWordTokens, tokenise, diffKeys });

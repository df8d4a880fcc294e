// The Library tab, the book details and the run debrief: the functions they offer
// the composition root, and the wiring of their controls.
import { page } from '../shell/state.js';
import { readNativeUiFlag } from '../shell/ui_flags.js';
import {
  capLogEntries,
  clearRunDebrief,
  confirmDeleteBook,
  openBookDetails,
  renderFailedRunSummary,
  renderRunDebrief,
  renderRunSummary,
  wireBookDetails,
} from './details.js';
import { bookActions, renderPanel } from './panel.js';
import { capitalizeFirst, modelLabel, ratingLabel, secondsText } from './records.js';
import { reuseBookById } from './reuse.js';
import { lib } from './state.js';
import {
  deselectBook,
  drillDownToLibrary,
  filterLibrarySoon,
  findLibraryEntry,
  groupBooks,
  loadLibrary,
  loadShelfViewChoice,
  refreshLibraryProgress,
  renderLibrary,
  setLibraryView,
} from './view.js';

function wireBookDetailsAndSending() {
  wireBookDetails();
  readNativeUiFlag('sendToEreaderEnabled').then((on) => {
    lib.sendToEreader = on;
    if (lib.sel) renderLibrary();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || page.currentTab !== 'library' || lib.sel === null) return;
    if (document.querySelector('dialog[open]')) return;
    deselectBook();
  });
}

// A Settings toggle changes whether the send action shows.
function setSendToEreaderEnabled(on) {
  lib.sendToEreader = Boolean(on);
  renderPanel(lib.books.find((b) => b.epub_id === lib.sel) ?? null, deselectBook);
}

export const provided = {
  loadLibrary,
  renderLibraryList: renderLibrary,
  filterLibrarySoon,
  setLibraryView,
  loadShelfViewChoice,
  findLibraryEntry,
  drillDownToLibrary,
  refreshLibraryProgress,
  reuseLibraryBook: reuseBookById,
  openBookDetails,
  renderRunDebrief,
  clearRunDebrief,
  confirmDeleteBook,
  modelLabel,
  ratingLabel,
  secondsText,
  capitalizeFirst,
  setSendToEreaderEnabled,
  wireBookDetailsAndSending,
};

// For the page tests and the list benchmark, which drive the helpers on their own.
window.__TARNO_LIBRARY__ = Object.freeze({
  lib,
  renderLibrary,
  bookActions,
  groupBooks,
  capLogEntries,
  renderRunSummary,
  renderFailedRunSummary,
  renderRunDebrief,
  secondsText,
});

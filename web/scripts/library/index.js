// The Library tab, the book details and the run debrief: the functions they offer
// the composition root. It loads on first use; library/early.js wires what the page
// needs before that.
import {
  capLogEntries,
  clearRunDebrief,
  confirmDeleteBook,
  openBookDetails,
  refreshBookDetails,
  renderFailedRunSummary,
  renderRunDebrief,
  renderRunSummary,
} from './details.js';
import { bookActions, openLibraryGlossary, renderPanel } from './panel.js';
import { capitalizeFirst, ratingLabel, secondsText } from './records.js';
import { reuseBookById } from './reuse.js';
import { onUiLanguageChange } from '../shell/i18n.js';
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

onUiLanguageChange(() => {
  renderLibrary();
  refreshBookDetails();
});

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
  ratingLabel,
  secondsText,
  capitalizeFirst,
  setSendToEreaderEnabled,
  deselectBook,
  openLibraryGlossary,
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

// The Calibre library browser of the Book step.
import { wireCalibreDialog } from './dialog.js';
import { calibreDeriveShelf } from './shelf.js';

export const provided = {
  wireCalibreDialog,
};

// For the page tests.
window.__TARNO_CALIBRE__ = Object.freeze({ calibreDeriveShelf });

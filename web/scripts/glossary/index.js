// The glossary editor, its name audit and the peek at a running book's glossary.
import {
  collectGlossaryFromEditor,
  confirmLeaveGlossaryEditor,
  hasUnsavedGlossaryEdits,
  openGlossaryEditor,
  openGlossaryEditorForBook,
  renderGlossaryEditor,
  saveGlossaryFromEditor,
  setGlossaryReviewOrigin,
  wireGlossaryReviewActions,
} from './editor.js';
import { ed } from './parts.js';
import { showGlossaryPeek, wireGlossaryPeekDialog } from './peek.js';

export const provided = {
  openGlossaryEditor,
  openGlossaryEditorForBook,
  renderGlossaryEditor,
  collectGlossaryFromEditor,
  hasUnsavedGlossaryEdits,
  confirmLeaveGlossaryEditor,
  saveGlossaryFromEditor,
  setGlossaryReviewOrigin,
  wireGlossaryReviewActions,
  openGlossaryPeek: showGlossaryPeek,
  wireGlossaryPeekDialog,
};

// For the page and window tests.
window.__TARNO_GLOSSARY__ = Object.freeze({
  openGlossaryEditor,
  collectGlossaryFromEditor,
  hasUnsavedGlossaryEdits,
  showGlossaryPeek,
  renderLoaded: () => renderGlossaryEditor(ed.loadedGlossary),
});

// Proof & Fix's one dialog: the book it shows and what the reader has done since it
// opened. Reset on every open; the rail width and the keyboard strip's flag are the
// only things that outlive it (native preferences), besides what the engine keeps.
export const proof = {
  root: null,
  epubId: null,
  title: '',
  chapters: [],
  receipt: null,
  mode: 'proofread',
  unsaved: false,
  bookChanged: false,
  undoStack: [],
  flags: [],
  dismissedKeys: new Set(),
  wordTotal: 0,
  spotlight: false,
  // Set before a change that renders the chapter again; used once by that rendering.
  caret: null,
  // The chapter whose blocks are on screen, by index.
  shown: -1,
  busyExport: false,
  // A structure pass is on its way: the tidy dialog stays and its card's button is off.
  tidyRunning: false,
  // Places joined from the review queue, and the texts those joins made: kept while the
  // dialog is open.
  joinedFlags: [],
  mendedTexts: new Set(),
};

export const autosaveMs = 2500;
export const savedShowMs = 1800;
export const toastMs = 4000;
export const railDefault = 260;
export const railMin = 170;
export const railMax = 520;
export const wordsPerPage = 250;

// The dialog's renderers, filled in by the dialog as it loads: the editing, review and
// tidy sides draw the chapter, the rail and the counts again through them without
// importing the dialog that imports them.
export const views = {
  recountWords() {},
  renderRail() {},
  async renderChapter() {},
  async renderAll() {},
  applySpotlight() {},
  async goToChapter() {},
  fillPanel() {},
  async refreshHits() {},
  // Editing's steps the review queue uses.
  async joinUp() {
    return false;
  },
  toast() {},
  refreshUndo() {},
};

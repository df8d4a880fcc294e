// The one book Compare & Edit shows, reset on every open. Only the compare modules
// change it.
export const cmp = {
  book: null, // the library entry
  chapters: [], // ComparisonChapter records with readable source
  pairings: [],
  pairing: 'source_translation',
  polished: false,
  sourceLanguage: null,
  targetLanguage: null,
  runs: { run: null, polish_run: null },
  edits: { translate: {}, polish: {} },
  editMode: false,
  unsaved: false,
  index: 0,
  positions: null, // { left: [tops], right: [tops] } for aligned columns
  aligned: false,
  measures: null, // per chapter, translation against polished text
  echo: null, // per chapter, for `echoPairing`
  echoPairing: null,
  sourceWords: null,
  signal: null,
  signalPos: -1,
  editedOnly: false,
  findingPanel: null, // 'edits' while the edits panel is open
  openSeq: 0,
  renderSeq: 0,
  saveTimer: null,
  unsavedDialog: null, // the answer's resolver while the dialog is open
};


export const pairingKeys = {
  source_translation: 'compare.pairing.sourceTranslation',
  source_polished: 'compare.pairing.sourcePolished',
  translation_polished: 'compare.pairing.translationPolished',
};

export const isSourcePairing = (pairing = cmp.pairing) => pairing !== 'translation_polished';
export const passKind = (pairing = cmp.pairing) => (pairing === 'source_translation' ? 'translate' : 'polish');

// The chapter fields that hold each column's text.
export function sideFields(pairing = cmp.pairing) {
  if (pairing === 'source_translation') return ['source_html', 'translated_html'];
  if (pairing === 'source_polished') return ['source_html', 'polished_html'];
  return ['translated_html', 'polished_html'];
}

export const leftHtml = (chapter, pairing = cmp.pairing) => chapter?.[sideFields(pairing)[0]] ?? null;
export const rightHtml = (chapter, pairing = cmp.pairing) => chapter?.[sideFields(pairing)[1]] ?? null;

export const unchangedStates = new Set(['unchanged_selected', 'unchanged_skipped', 'unchanged_unknown']);
const knownStates = new Set(['translated', 'gaps', 'missing', 'unchanged_selected', 'unchanged_skipped', 'unchanged_unknown', 'no_text', 'unknown']);
export const stateOf = (chapter) => (knownStates.has(chapter?.state) ? chapter.state : 'translated');
export const isTranslated = (chapter) => ['translated', 'gaps'].includes(stateOf(chapter));

export const currentChapter = () => cmp.chapters[cmp.index] ?? null;

// The saved entries of the current pass.
export const passEdits = () => (cmp.edits[passKind()] ??= {});

export function chapterEdits(chapter) {
  const saved = passEdits()[chapter?.safe_id ?? ''];
  return saved && typeof saved === 'object' ? saved : {};
}

export const entryCount = (saved) => Object.keys(saved ?? {}).filter((key) => /^\d+$/.test(key)).length;

// Entries of the current pass in the book, and the chapters holding them.
export function bookEditCounts() {
  let blocks = 0;
  let chapters = 0;
  for (const saved of Object.values(passEdits())) {
    const n = entryCount(saved);
    blocks += n;
    if (n > 0) chapters += 1;
  }
  return { blocks, chapters };
}

// The dialog's renderers and steps, filled in by the dialog as it loads: the columns, rows,
// findings, editing, find, sweep and adherence sides reach the dialog and each other
// through these without importing a module that imports them.
export const views = {
  alignRows() {},
  applyEdits() {},
  drawGutter() {},
  refreshGlossaryWarnings() {},
  setEditedOnly() {},
  async selectChapter() {
    return false;
  },
  async setFiltersOff() {},
  renderKeys() {},
  async toggleSignal() {},
  async overlaysSettled() {},
  async renderChapter() {},
  renderRail() {},
  refreshChapterSelect() {},
  renderFindings() {},
  toggleFindingPanel() {},
  async jumpTo() {},
  async leaveGuard() {
    return true;
  },
  async refreshEdits() {},
  compareStatus() {},
  async saveChapter() {
    return true;
  },
  // The two column headings as on screen: [left, right].
  columnHeadings() {
    return ['', ''];
  },
  // The model the paid tools ask: the dialog's model choice.
  model: () => '',
};

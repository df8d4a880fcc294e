// The Translate tab's cost model, model picker, chapter choice and glossary options:
// their functions go to the composition root, and the picker is built once the setup
// form's hidden model select is in the page.
import * as chapters from './chapter_selection.js';
import * as glossary from './glossary_options.js';
import * as picker from './model_picker.js';
import * as prices from './prices.js';
import * as providers from './provider_status.js';

export const provided = {
  buildChapterPanel: chapters.buildChapterPanel,
  clearChapterChoices: chapters.clearChapterChoices,
  moveChapterChoicesTo: chapters.moveChapterChoicesTo,
  loadChapterOverrides: chapters.loadChapterOverrides,
  chapterOverridesToSend: chapters.chapterOverridesToSend,
  retranslateIdsToSend: chapters.retranslateIdsToSend,
  translatedShare: chapters.translatedShare,
  glossaryScopeShare: chapters.glossaryScopeShare,
  chaptersOutsideGlossaryScope: chapters.chaptersOutsideGlossaryScope,
  selectionSummary: () => chapters.selectionSummary(),
  openChapterDialog: chapters.openChapterDialog,
  mountModelPicker: picker.mountModelPicker,
  estimateTranslateCost: prices.estimateTranslateCost,
  estimatePolishCost: prices.estimatePolishCost,
};

// Reachable from outside the bundle for the page tests, which stand in for the rest of
// the form and set the clock.
window.__TARNO_SETUP_PARTS__ = Object.freeze({ chapters, glossary, picker, prices, providers });

document.addEventListener(
  'DOMContentLoaded',
  () => {
    // The key markers wait for the boot's first status load: before it, every menu
    // group would read as locked and give up its choice.
    picker.mountModelPicker();
    glossary.wireGlossaryOptions();
  },
  { once: true },
);

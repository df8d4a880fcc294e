// The glossary's own setup (review before translating, its stored toggles and models,
// the peek at a running glossary, the editor) is not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  startGlossaryFirst: notBuilt(),
  applyReviewBeforeState: notBuilt(),
  lockGlossaryForReuse: notBuilt(),
  restoreGlossaryToggles: notBuilt(),
  restoreGlossaryModelChoices: notBuilt(),
  setGlossaryCollapsed: notBuilt(),
  storeGlossaryModels: notBuilt(),
  storeGlossaryToggles: notBuilt(),
  openGlossaryPeek: notAvailable('notBuilt.glossaryPeek'),
  // The library answers through its command instead.
  openGlossaryEditorForBook: notAvailable('notBuilt.glossaryEditor'),
  wireGlossaryDisclosure: notBuilt(),
  wireGlossaryPeekDialog: notBuilt(),
  wireGlossaryReviewActions: notBuilt(),
};

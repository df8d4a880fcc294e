// The glossary's own setup (review before translating, its stored toggles and models)
// is not built.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  startGlossaryFirst: notBuilt(),
  applyReviewBeforeState: notBuilt(),
  lockGlossaryForReuse: notBuilt(),
  restoreGlossaryToggles: notBuilt(),
  restoreGlossaryModelChoices: notBuilt(),
  setGlossaryCollapsed: notBuilt(),
  storeGlossaryModels: notBuilt(),
  storeGlossaryToggles: notBuilt(),
  wireGlossaryDisclosure: notBuilt(),
};

// The simple view of the Translate tab is not built: the page always shows the standard one.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  currentTranslateViewMode: notBuilt(),
  setTranslateViewMode: notBuilt(),
  inSimpleFlow: notBuilt(),
  renderSimpleFlow: notBuilt(),
  wireSimpleFlow: notBuilt(),
  syncTranslateModeBtn: notBuilt(),
  updateViewModeButton: notBuilt(),
};

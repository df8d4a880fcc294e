// Polishing a book is not built: its setup, options and preview are stand-ins.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  openPolishForBook: notAvailable('notBuilt.polish'),
  openPolishOptions: notAvailable('notBuilt.polish'),
  refreshPolishSetup: notBuilt(),
  refreshPolishTemperature: notBuilt(),
  selectPolishFamily: notBuilt(),
  selectPolishModel: notBuilt(),
  setPolishSpeed: notBuilt(),
  syncTranslatePolishToggle: notBuilt(),
  updatePolishStartGate: notBuilt(),
  polishInstructionsToSend: notBuilt(),
  loadPolishPreviewContent: notBuilt(),
  wirePolishPopoversAndDemos: notBuilt(),
  wirePolishSetup: notBuilt(),
};

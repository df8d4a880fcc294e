// The Collect tab (articles and pictures gathered into a book) is not built.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  wireCollectTab: notBuilt(),
  clearCollectStatus: notBuilt(),
  dropIntoCollect: notBuilt(),
  dropPicturesIntoPaste: notBuilt(),
  rerenderCollectList: notBuilt(),
  runPileAction: notBuilt(),
};

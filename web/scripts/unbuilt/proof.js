// Version comparison, chapter detection and re-splitting are not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  openDetectDialog: notAvailable('notBuilt.detectChapters'),
  // No chapter is re-split: the launch sends none.
  resplitBoundariesFor: notBuilt(null),
  // Compare & Edit answers in words.
  openCompareForBook: notAvailable('notBuilt.compare'),
};

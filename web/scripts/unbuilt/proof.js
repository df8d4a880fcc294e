// Proof & Fix, chapter detection and re-splitting are not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  openDetectDialog: notAvailable('notBuilt.detectChapters'),
  openProofOnRoot: notAvailable('notBuilt.proof'),
  // No chapter is re-split: the launch sends none.
  resplitBoundariesFor: notBuilt(null),
  // Proof & Fix answers through its command.
  openProofForBook: notBuilt(),
};

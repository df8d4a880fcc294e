// Proof & Fix and version comparison are not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  openProofOnRoot: notAvailable('notBuilt.proof'),
  // Proof & Fix answers through its command; Compare & Edit, whose commands answer, in words.
  openProofForBook: notBuilt(),
  openCompareForBook: notAvailable('notBuilt.compare'),
};

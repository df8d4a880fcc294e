// Proof & Fix is not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  openProofOnRoot: notAvailable('notBuilt.proof'),
  // Proof & Fix answers through its command.
  openProofForBook: notBuilt(),
};

// Sending a book to an e-reader is not built.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  initEreaderFlags: notBuilt(),
  // The library answers through its command instead.
  openSendEreader: notBuilt(),
};

// Sending a book to an e-reader: functions for the composition root.
import { loadSendFlags, openSendDialog } from './send_dialog.js';

export const provided = {
  initEreaderFlags: () => {
    loadSendFlags();
  },
  openSendEreader: openSendDialog,
};

// What the Library offers before its screen first shows: the model labels the run
// screens use, and the controls wired at start. The screen's own code loads on first use.
import { byId } from '../shell/elements.js';
import { on } from '../shell/events.js';
import { page } from '../shell/state.js';
import { readNativeUiFlag } from '../shell/ui_flags.js';
import { app } from '../shell/wiring.js';
import { modelLabel } from './records.js';
import { lib } from './state.js';

function wireBookDetailsAndSending() {
  byId('book-details-close')?.addEventListener('click', () => byId('book-details-modal')?.close());
  readNativeUiFlag('sendToEreaderEnabled').then((on) => {
    lib.sendToEreader = on;
    if (lib.sel) app.renderLibraryList();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || page.currentTab !== 'library' || lib.sel === null) return;
    if (document.querySelector('dialog[open]')) return;
    app.deselectBook();
  });
}

// A run that ends while the library shows changes its rows and costs.
on('run-ended', () => {
  if (page.currentTab === 'library') app.loadLibrary();
});

export const provided = { modelLabel, wireBookDetailsAndSending };

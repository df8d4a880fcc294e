// The Translate tab's estimates, start gate and launch: their functions go to the
// composition root (the boot wires the row beside Start through it).
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { page } from '../shell/state.js';
import * as estimate from './estimate.js';
import * as launch from './launch.js';
import { resetBookState } from './setup_form.js';
import * as gate from './start_gate.js';

// Everything of the setup that belongs to the book and the run just left.
function resetTranslateSetup() {
  app.forgetFollowedJob();
  resetBookState();
  const chapters = byId('chapter-selection-panel');
  if (chapters) {
    chapters.hidden = true;
    chapters.replaceChildren();
  }
  app.clearChapterChoices();
  page.detectedChapterCut = null;
  page.detectedChapterCutPath = null;
  app.renderModelCardPrices(null);
  app.lockGlossaryForReuse(false);
  app.restoreGlossaryToggles();
  gate.renderTranslateSummary();
}

// The idle state's renderer resets the setup.
function startOver() {
  app.setTranslateViewState({ kind: 'idle' });
}

export const provided = { resetTranslateSetup, startOver };

// For the page and window tests.
window.__TARNO_START__ = Object.freeze({ estimate, gate, launch });

// The Translate tab's estimates, start gate and launch: their functions go to the
// feature registry; the row beside Start is wired once the page has its markup.
import { byId } from '../shell/elements.js';
import { callFeature, provideFeatures } from '../shell/features.js';
import { page } from '../shell/state.js';
import * as estimate from './estimate.js';
import * as launch from './launch.js';
import { resetBookState } from './setup_form.js';
import * as gate from './start_gate.js';

// Everything of the setup that belongs to the book and the run just left.
function resetTranslateSetup() {
  page.focusedJobId = null;
  page.currentEpubId = null;
  resetBookState();
  const chapters = byId('chapter-selection-panel');
  if (chapters) {
    chapters.hidden = true;
    chapters.replaceChildren();
  }
  callFeature('clearChapterChoices');
  page.detectedChapterCut = null;
  page.detectedChapterCutPath = null;
  callFeature('renderModelCardPrices', null);
  callFeature('lockGlossaryForReuse', false);
  callFeature('restoreGlossaryToggles');
  gate.renderTranslateSummary();
}

// The idle state's renderer resets the setup.
function startOver() {
  callFeature('setTranslateViewState', { kind: 'idle' });
}

provideFeatures({ resetTranslateSetup, startOver });

// For the page and window tests.
window.__TARNO_START__ = Object.freeze({ estimate, gate, launch });

document.addEventListener('DOMContentLoaded', () => gate.wireStartHint(), { once: true });

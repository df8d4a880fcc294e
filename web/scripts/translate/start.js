// The Translate tab's estimates, start gate and launch: their functions go to the
// feature registry (the boot wires the row beside Start through it).
import { byId } from '../shell/elements.js';
import { callFeature, hasFeature, provideFeatures } from '../shell/features.js';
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
// The start-up reads the key statuses for whoever applies them; until the Settings tab
// brings its fuller version, the picker's key marks and the start gates are redrawn.
if (!hasFeature('applyKeyStatuses')) provideFeatures({ applyKeyStatuses: () => callFeature('renderKeyStatusMarks') });

// For the page and window tests.
window.__TARNO_START__ = Object.freeze({ estimate, gate, launch });

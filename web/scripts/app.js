import { lazyPart } from './shell/lazy.js';
import { app } from './shell/wiring.js';
// The composition root: every function one feature calls in another is wired here, from
// the module that provides it. Features reach each other through `app` (shell/wiring.js); a build check
// fails when a feature calls a name that is not wired. Features this build does not
// have are wired to stand-ins from unbuilt/, which say so. Screens that most starts never
// show load on first use (shell/lazy.js), so the page starts without their code.
import { provided as onboarding } from './onboarding/index.js';
import { provided as help } from './help/help_dialogs.js';
import { provided as jobs } from './jobs/index.js';
import { provided as runDetails } from './jobs/run_details.js';
import { provided as translateSetup } from './translate/index.js';
import { provided as collectFields } from './translate/collect_fields.js';
import { provided as estimate } from './translate/estimate.js';
import { provided as glossaryOptions } from './translate/glossary_options.js';
import { provided as launch } from './translate/launch.js';
import { provided as modelPicker } from './translate/model_picker.js';
import { provided as pdfImport } from './translate/pdf_import.js';
import { provided as boundBook } from './translate/bound_book.js';
import { provided as detectChapters } from './translate/detect_chapters.js';
import { provided as preview } from './translate/preview.js';
import { provided as pricingDialog } from './translate/pricing_dialog.js';
import { provided as providerStatus } from './translate/provider_status.js';
import { provided as setupParts } from './translate/setup_parts.js';
import { provided as start } from './translate/start.js';
import { provided as advancedOptions } from './translate/advanced_options.js';
import { provided as polishEstimate } from './translate/polish_estimate.js';
import { provided as polishPicker } from './translate/polish_picker.js';
import { provided as polishView } from './polish/view.js';
import { provided as polishStart } from './polish/start.js';
import { provided as instructions } from './polish/instructions.js';
import { provided as startGate } from './translate/start_gate.js';
import { provided as libraryEarly } from './library/early.js';
import { provided as balance } from './settings/balance.js';
import { provided as settings } from './settings/index.js';
import { provided as collect } from './collect/index.js';
import { provided as ereader } from './ereader/index.js';
import { provided as glossarySetup } from './glossary/setup.js';
import { provided as runLogs } from './run_logs/index.js';
import { provided as calibre } from './calibre/index.js';
import { provided as batchConsole } from './unbuilt/batch_console.js';
import { provided as series } from './glossary/series.js';
import { provided as setupOptions } from './unbuilt/setup_options.js';
import { provided as simpleFlow } from './translate/simple_flow.js';
import { provided as bugReport } from './bug_report/index.js';
import { provided as newsAndUpdates } from './news/index.js';
import { provided as glossaryEditor } from './glossary/index.js';

const library = lazyPart(() => import('./library/index.js'), [
  'loadLibrary', 'renderLibraryList', 'filterLibrarySoon', 'setLibraryView', 'loadShelfViewChoice', 'findLibraryEntry',
  'drillDownToLibrary', 'refreshLibraryProgress', 'reuseLibraryBook', 'openBookDetails', 'renderRunDebrief',
  'clearRunDebrief', 'confirmDeleteBook', 'ratingLabel', 'secondsText', 'capitalizeFirst', 'setSendToEreaderEnabled',
  'deselectBook', 'openLibraryGlossary',
]);
const proof = lazyPart(() => import('./proof/index.js'), ['openProof', 'openProofForRoot', 'openProofForBook']);
const stats = lazyPart(() => import('./stats/index.js'), ['loadStats', 'renderStats']);
const compare = lazyPart(() => import('./compare/index.js'), ['openCompareForBook']);

const parts = {
  onboarding, help, jobs, runDetails, translateSetup, collectFields, estimate, glossaryOptions, glossaryEditor,
  launch, modelPicker, pdfImport, boundBook, detectChapters, preview, pricingDialog, providerStatus, setupParts, start, startGate, libraryEarly, library, stats, balance,
  settings, collect, ereader, glossarySetup, advancedOptions, polishEstimate, polishPicker, polishView, polishStart, instructions, proof, runLogs,
  batchConsole, calibre, series, setupOptions, simpleFlow, bugReport, newsAndUpdates, compare,
};

// One provider per name: a second one would silently replace the first.
function wire() {
  const wired = {};
  const from = {};
  for (const [part, functions] of Object.entries(parts)) {
    for (const [name, fn] of Object.entries(functions)) {
      if (typeof fn !== 'function') throw new TypeError(`${part}.${name} is not a function`);
      if (name in wired) throw new Error(`${name} is wired twice: by ${from[name]} and ${part}`);
      wired[name] = fn;
      from[name] = part;
    }
  }
  return Object.seal(wired);
}

Object.assign(app, wire());
Object.seal(app);

export { app };

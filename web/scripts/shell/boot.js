// The page's one entry point, run once the document is ready: it wires every
// feature's controls in a fixed order, restores the user's setup, brings running
// work back from native answers, and last hands the native side the quit prompt's
// texts. A step whose feature is not part of the page is skipped.
import { dropEarly, invoke, readNow, shell, withAnswer } from './bridge.js';
import { debugLog, errorText } from './debug_log.js';
import { byId } from './elements.js';
import { wireExternalLinks, revealInFileManager } from './desktop.js';
import { dropRouter } from './drop.js';
import { callFeature, feature, hasFeature } from './features.js';
import { uiText } from './i18n.js';
import { wireModal } from './modals.js';
import { page } from './state.js';
import { switchTab, wireMinimalism, wireTabButtons } from './tabs.js';
import { readNativeUiFlag, writeNativeUiFlag } from './ui_flags.js';

// What ran and what was skipped, in order: [{ step, ran }].
export const bootTrace = [];

function onClick(id, handler) {
  byId(id)?.addEventListener('click', handler);
}

// Binds a control to a feature function, when both are there.
function bindFeature(id, event, name, ...args) {
  const element = byId(id);
  if (!element || !hasFeature(name)) return;
  element.addEventListener(event, () => callFeature(name, ...args));
}

async function geminiTierStep() {
  try {
    page.geminiTier = await invoke('ensure_gemini_tier');
  } catch (error) {
    debugLog(`[tier] ensure_gemini_tier failed (offering everything): ${errorText(error)}`);
    return;
  }
  callFeature('applyGeminiTier');
  callFeature('showGeminiFreeTierNoticeOnce');
}

function dropSubscriptionStep() {
  try {
    shell.onDragDrop((event) => {
      dropRouter(event).catch((error) => debugLog(`[drop] failed: ${errorText(error)}`));
    });
  } catch (error) {
    // The page goes on without drops; picking a book still works.
    debugLog(`[boot] drag-and-drop subscription failed: ${errorText(error)}`);
  }
}

function criticInfoStep() {
  const button = byId('critic-info-btn');
  const popover = byId('critic-info-popover');
  if (!button || !popover) return;
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    const opening = popover.hidden;
    popover.hidden = !opening;
    button.setAttribute('aria-expanded', opening ? 'true' : 'false');
    if (!opening) return;
    const priorLine = byId('critic-prior-review-line');
    if (priorLine) priorLine.hidden = true;
    const epubId = page.polishBook?.epubId ?? page.polishBook?.epub_id;
    if (!epubId || !priorLine) return;
    invoke('get_critic_log', { epubId }).then(
      (log) => {
        if (!log || (Array.isArray(log) && log.length === 0)) return;
        priorLine.textContent = uiText('polish.priorReviewReused');
        priorLine.hidden = false;
      },
      () => {},
    );
  });
  onClick('critic-info-close', () => {
    popover.hidden = true;
    button.setAttribute('aria-expanded', 'false');
  });
}



function resultScreenStep() {
  onClick('reveal-btn', () => revealInFileManager(byId('result-path')?.textContent?.trim() ?? ''));
  onClick('go-to-library-btn', () => switchTab('library', { skipConfirm: true }));
  callFeature('wireRunScreenControls');
  if (hasFeature('bugReportAppState')) {
    onClick('copy-error-report-btn', copyErrorReport);
    onClick('progress-report-btn', saveProgressReport);
  }
}

function reportArgs() {
  return { jobId: page.focusedJobId, appState: callFeature('bugReportAppState'), format: 'markdown' };
}

function flashLabel(button, key, ms = 2000, label = button.textContent) {
  button.textContent = uiText(key);
  setTimeout(() => {
    button.textContent = label;
  }, ms);
}

// The report command answers this while the diagnostics feature is not part of the build.
const reportNotAvailable = (error) => /^command \S+ is not available yet$/.test(errorText(error));

async function copyErrorReport() {
  const button = byId('copy-error-report-btn');
  if (!page.focusedJobId || !button) return;
  try {
    const report = await invoke('get_bug_report', reportArgs());
    await navigator.clipboard.writeText(typeof report === 'string' ? report : JSON.stringify(report));
    flashLabel(button, 'report.copied');
  } catch (error) {
    debugLog(`[copy-report] failed: ${errorText(error)}`);
    if (reportNotAvailable(error)) flashLabel(button, 'report.notAvailableYet');
  }
}

async function saveProgressReport() {
  const button = byId('progress-report-btn');
  if (!page.focusedJobId || !button) return;
  const label = button.textContent;
  button.disabled = true;
  button.textContent = uiText('report.generating');
  try {
    const contents = await invoke('get_bug_report', reportArgs());
    const saved = await invoke('save_bug_report', { contents, format: 'markdown' });
    if (saved === true) {
      button.disabled = false;
      flashLabel(button, 'report.saved', 2000, label);
      return;
    }
  } catch (error) {
    debugLog(`[progress-report] failed: ${errorText(error)}`);
    if (reportNotAvailable(error)) {
      // Nothing is written until the report command exists; the button says so.
      button.textContent = uiText('report.notAvailableYet');
      return;
    }
  }
  button.textContent = label;
  button.disabled = false;
}

function appVersionStep() {
  const target = byId('current-app-version');
  return withAnswer(
    'plugin:app|version',
    {},
    (version) => {
      if (target) target.textContent = String(version);
    },
    // The element keeps its text.
    () => {},
  );
}

function keyStatusStep() {
  return withAnswer(
    'get_key_statuses',
    {},
    (answer) => {
      page.providerKeyStatus = answer?.statuses ?? {};
      page.keyStoreUnreadable = answer?.unreadable ?? null;
      showStoreProblem();
      callFeature('applyKeyStatuses');
    },
    () => {},
  );
}

// A key store that cannot be read (a damaged file, or a file where the application
// folder should be) is said at once, not only inside Settings.
function showStoreProblem() {
  const box = byId('store-problem');
  if (!box) return;
  box.hidden = page.keyStoreUnreadable == null;
  const detail = byId('store-problem-detail');
  if (detail) detail.textContent = page.keyStoreUnreadable ?? '';
}

function providerTabsFromMarkup() {
  const translate = document.querySelector('.family-tab[data-family].active')?.dataset.family;
  const polish = document.querySelector('.family-tab[data-polish-family].active')?.dataset.polishFamily;
  if (translate) page.translateProviderTab = translate;
  if (polish) page.polishProviderTab = polish;
}

function quoteTypographyStep() {
  const toggle = byId('quote-typography-toggle');
  if (!toggle) return;
  readNativeUiFlag('quote_typography').then((on) => {
    toggle.checked = on;
  });
  toggle.addEventListener('change', () => writeNativeUiFlag('quote_typography', toggle.checked));
}

function restorePathStep() {
  if (page.activeRuns.size > 1) {
    debugLog(`[boot] ${page.activeRuns.size} runs survived the restart — no autofocus`);
    return switchTab('library');
  }
  return callFeature('restoreActiveBatchJob');
}

function quitPromptStep() {
  const strings = {
    title: uiText('quit.title'),
    body: uiText('quit.translationInProgress'),
    quit: uiText('quit.okLabel'),
    cancel: uiText('quit.cancelLabel'),
  };
  invoke('set_quit_prompt', { strings }).catch((error) =>
    debugLog(`[quit] set_quit_prompt failed (English fallback stands): ${errorText(error)}`),
  );
}

// Calls each named feature that is there, in order.
const each = (...names) => () => {
  for (const name of names) callFeature(name);
};

// step: its name in the trace and in failures; needs: the feature functions without
// which it is skipped; awaited: finished before the next step begins; reads: the
// commands (name and arguments) it reads, answered ahead of the first step.
const steps = [
  // Not awaited: the probe may take up to 10 s, and the tier locks nothing until it is known.
  { step: 'gemini-tier', run: geminiTierStep },
  {
    step: 'openrouter-and-custom-endpoint',
    needs: ['fillOpenRouterOptions', 'renderOpenRouterList', 'wireOpenRouterEditor', 'wireCustomEndpointForm', 'wireCustomTuning', 'loadCustomEndpoint'],
    run: each('fillOpenRouterOptions', 'renderOpenRouterList', 'wireOpenRouterEditor', 'wireCustomEndpointForm', 'wireCustomTuning', 'loadCustomEndpoint'),
  },
  { step: 'language-options', needs: ['localizeLanguageOptions'], run: each('localizeLanguageOptions') },
  { step: 'balance-strip', needs: ['initBalanceStrip'], run: each('initBalanceStrip') },
  { step: 'ereader-flags', needs: ['initEreaderFlags'], run: each('initEreaderFlags') },
  { step: 'tab-buttons', run: wireTabButtons },
  { step: 'collect-tab', needs: ['wireCollectTab'], run: each('wireCollectTab') },
  {
    step: 'library-and-stats-controls',
    run() {
      bindFeature('library-refresh-btn', 'click', 'loadLibrary');
      bindFeature('stats-refresh-btn', 'click', 'loadStats');
      bindFeature('library-search', 'input', 'filterLibrarySoon');
      bindFeature('library-sort', 'change', 'renderLibraryList');
      bindFeature('library-view-list', 'click', 'setLibraryView', 'list');
      bindFeature('library-view-shelf', 'click', 'setLibraryView', 'shelf');
      onClick('library-empty-cta', () => switchTab('translate'));
      onClick('stats-empty-cta', () => switchTab('translate'));
      bindFeature('start-another-btn', 'click', 'startAnotherRun');
      bindFeature('run-done-open', 'click', 'openRunDoneResult');
      bindFeature('run-done-dismiss', 'click', 'dismissRunDone');
    },
  },
  { step: 'recover-dialog', needs: ['wireRecoverDialog'], run: each('wireRecoverDialog') },
  { step: 'book-details-and-sending', needs: ['wireBookDetailsAndSending'], run: each('wireBookDetailsAndSending') },
  { step: 'notice-buttons', needs: ['wireNoticeButtons'], run: each('wireNoticeButtons') },
  {
    step: 'book-picker',
    run() {
      bindFeature('pick-btn', 'click', 'pickBookFile');
      bindFeature('change-btn', 'click', 'pickBookFile');
      callFeature('wireCalibreDialog');
    },
  },
  {
    step: 'start-and-clear',
    run() {
      bindFeature('clear-btn', 'click', 'clearPickedBook');
      bindFeature('start-btn', 'click', 'startTranslation');
      callFeature('wireGlossaryReviewActions');
    },
  },
  { step: 'option-blocks', needs: ['placeOptionBlocks'], run: each('placeOptionBlocks') },
  { step: 'drop-subscription', awaited: true, run: dropSubscriptionStep },
  { step: 'critic-info', run: criticInfoStep },
  { step: 'polish-popovers-and-demos', needs: ['wirePolishPopoversAndDemos'], run: each('wirePolishPopoversAndDemos') },
  { step: 'help-dialogs', needs: ['wireHelpDialogs'], run: each('wireHelpDialogs', 'wireHelpPopovers') },
  { step: 'advanced-options-dialog', needs: ['wireAdvancedOptionsDialog'], run: each('wireAdvancedOptionsDialog') },
  {
    step: 'setup-options',
    run() {
      callFeature('wireSetupOptionControls');
      quoteTypographyStep();
    },
  },
  { step: 'result-screen', run: resultScreenStep },
  { step: 'cancel-batch-dialog', needs: ['wireCancelBatchDialog'], run: each('wireCancelBatchDialog') },
  { step: 'polish-setup', needs: ['wirePolishSetup'], run: each('wirePolishSetup') },
  {
    step: 'api-help-and-links',
    run() {
      const apiHelp = byId('api-help-modal');
      const apiHelpClose = byId('api-help-modal-close');
      wireModal(byId('api-help-btn'), apiHelp, apiHelpClose);
      wireModal(byId('onboarding-what-is-key'), apiHelp, apiHelpClose);
      callFeature('wireGlossaryPeekDialog');
      callFeature('wireBatchConsole');
      wireExternalLinks();
    },
  },
  { step: 'how-tarno', needs: ['wireHowTarno'], run: each('wireHowTarno') },
  { step: 'pricing-dialog', needs: ['wirePricingDialog'], run: each('wirePricingDialog') },
  { step: 'critic-log-buttons', needs: ['wireCriticLogButtons'], run: each('wireCriticLogButtons') },
  { step: 'terms-gate-controls', needs: ['wireTermsGate'], run: each('wireTermsGate') },
  { step: 'onboarding', needs: ['wireOnboarding'], run: each('wireOnboarding') },
  { step: 'settings-button', needs: ['openSettings'], run: () => bindFeature('settings-btn', 'click', 'openSettings') },
  { step: 'settings', needs: ['wireSettings'], run: each('wireSettings') },
  { step: 'bug-report-controls', needs: ['wireBugReportControls'], run: each('wireBugReportControls') },
  { step: 'update-and-news-controls', needs: ['wireUpdateAndNewsControls'], run: each('wireUpdateAndNewsControls') },
  { step: 'show-onboarding-again', needs: ['wireShowOnboardingAgain'], run: each('wireShowOnboardingAgain') },
  { step: 'language-summary', needs: ['wireLanguageSummary'], run: each('wireLanguageSummary') },
  { step: 'minimalism', run: wireMinimalism },
  { step: 'glossary-disclosure', needs: ['wireGlossaryDisclosure'], run: each('wireGlossaryDisclosure') },
  { step: 'start-hint', needs: ['wireStartHint'], run: each('wireStartHint') },
  { step: 'language-selects', needs: ['wireLanguageSelects'], run: each('wireLanguageSelects') },
  {
    step: 'restore-setup',
    run() {
      callFeature('restoreTargetLanguage');
      callFeature('refreshLanguageSummary');
      providerTabsFromMarkup();
      for (const name of ['restoreModelChoices', 'restoreModelGrouping', 'watchModelCards', 'refreshGlossaryInheritLabel', 'renderGlossarySummary', 'wirePresets', 'restoreCustomInstructions']) {
        callFeature(name);
      }
      for (const name of ['wireSavedInstructions', 'wireInstructionCarryOver']) {
        callFeature(name, 'translate');
        callFeature(name, 'polish');
      }
    },
  },
  {
    step: 'app-version',
    awaited: true,
    needs: [],
    elements: ['current-app-version'],
    reads: () => [['plugin:app|version']],
    run: appVersionStep,
  },
  { step: 'key-statuses', awaited: true, needs: ['applyKeyStatuses'], reads: () => [['get_key_statuses']], run: keyStatusStep },
  { step: 'preview-controls', needs: ['wirePreviewControls'], run: each('wirePreviewControls') },
  {
    step: 'view-defaults',
    needs: ['setTranslateViewState'],
    run() {
      callFeature('setTranslateSpeed', 'batch');
      callFeature('wireSimpleFlow');
      callFeature('setPolishSpeed', 'batch');
      callFeature('refreshPolishTemperature');
      callFeature('syncTranslateTemperatureControl');
      callFeature('setTranslateViewState', { kind: 'idle' });
    },
  },
  {
    step: 'terms-gate',
    awaited: true,
    needs: ['termsGate'],
    reads: () => callFeature('termsGateReads') ?? [],
    run: () => callFeature('termsGate'),
  },
  {
    step: 'job-banners',
    needs: ['loadBatchBanners', 'renderInterruptedJobBanners'],
    run() {
      callFeature('loadBatchBanners');
      callFeature('renderInterruptedJobBanners');
    },
  },
  {
    step: 'active-runs',
    awaited: true,
    needs: ['refreshActiveRuns'],
    reads: () => [['list_active_runs']],
    run: () => callFeature('refreshActiveRuns'),
  },
  {
    step: 'restore-path',
    awaited: true,
    reads: () => (hasFeature('restoreActiveBatchJob') ? [['get_active_batch_job']] : []),
    run: restorePathStep,
  },
  { step: 'run-strip', needs: ['renderRunStrip', 'updateRunPolling'], run: each('renderRunStrip', 'updateRunPolling') },
  {
    step: 'glossary-chain',
    awaited: true,
    needs: ['restoreActiveGlossaryChain'],
    reads: () => [['get_active_glossary_chain']],
    run: () => callFeature('restoreActiveGlossaryChain'),
  },
  { step: 'quit-prompt', run: quitPromptStep },
];

function runnable({ needs = [], elements = [] }) {
  return needs.every((name) => feature(name)) && elements.every((id) => byId(id));
}

// The reads of the steps that will run, answered before the first step; each step
// takes its answer when its turn comes, so the order in which answers are applied
// stays the same, and no awaited step gives way to the event loop.
function readAhead() {
  readNow(steps.filter((entry) => entry.reads && runnable(entry)).flatMap((entry) => entry.reads()));
}

const pending = (value) => typeof value?.then === 'function';
const stepFailed = (entry) => (error) => console.error(`[boot] step ${entry.step} failed:`, error);

// Runs the steps from `from` on. An awaited step that gives a promise is waited for;
// one that finished in its call is not, since even awaiting a settled promise lets the
// web view lay the half-booted page out first. Gives a promise only when it waited.
function runSteps(from) {
  for (let at = from; at < steps.length; at += 1) {
    const entry = steps[at];
    const ran = runnable(entry);
    bootTrace.push({ step: entry.step, ran });
    if (!ran) continue;
    try {
      const done = entry.run();
      if (pending(done)) {
        // A failing step never stops the boot.
        if (entry.awaited) return done.then(null, stepFailed(entry)).then(() => runSteps(at + 1));
        done.then(null, stepFailed(entry));
      }
    } catch (error) {
      stepFailed(entry)(error);
    }
  }
  dropEarly();
  // Tests wait for this marker; the start-up benchmark's window is told at once.
  document.documentElement.dataset.booted = 'true';
  window.webkit?.messageHandlers?.booted?.postMessage(true);
  return undefined;
}

export function bootPage() {
  readAhead();
  return runSteps(0);
}

// The page's one entry point, run once the document is ready: it wires every
// feature's controls in a fixed order, restores the user's setup, brings running
// work back from native answers, and last hands the native side the quit prompt's
// texts. A step whose feature is not part of the page is skipped.
import { app } from './wiring.js';
import { dropEarly, invoke, readNow, shell, withAnswer } from './bridge.js';
import { releaseBootRenders } from './boot_renders.js';
import { debugLog, errorText } from './debug_log.js';
import { byId } from './elements.js';
import { wireExternalLinks, revealInFileManager } from './desktop.js';
import { dropRouter } from './drop.js';
import { onUiLanguageChange, uiText } from './i18n.js';
import { wireModal } from './modals.js';
import { isBuilt } from './not_built.js';
import { page } from './state.js';
import { switchTab, wireMinimalism, wireTabButtons } from './tabs.js';
import { readNativeUiFlag, writeNativeUiFlag } from './ui_flags.js';

// What ran and what was skipped, in order: [{ step, ran }].
export const bootTrace = [];

function onClick(id, handler) {
  byId(id)?.addEventListener('click', handler);
}

// Binds a control to a wired function, when the control is there and its feature built.
// The function is looked up when the event comes, so a test's stand-in is the one called.
function bindWired(id, event, pick, ...args) {
  const element = byId(id);
  if (!element || !isBuilt(pick())) return;
  element.addEventListener(event, () => pick()(...args));
}

async function geminiTierStep() {
  try {
    app.takeGeminiTier(await invoke('ensure_gemini_tier'));
  } catch (error) {
    debugLog(`[tier] ensure_gemini_tier failed (offering everything): ${errorText(error)}`);
    return;
  }
  app.applyGeminiTier();
  app.showGeminiFreeTierNoticeOnce();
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
  app.wireRunScreenControls();
  bindWired('copy-error-report-btn', 'click', () => app.copyErrorReport);
  bindWired('progress-report-btn', 'click', () => app.saveProgressReport);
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
      app.takeKeyStatuses(answer);
      showStoreProblem();
      app.applyKeyStatuses();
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
  return app.restoreActiveBatchJob();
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

// Calls each of the functions that `pick` gives, in order.
const each = (pick) => () => {
  for (const fn of pick()) fn();
};

// step: its name in the trace and in failures; needs: the wired functions without
// whose features it is skipped; awaited: finished before the next step begins; reads: the
// commands (name and arguments) it reads, answered ahead of the first step.
const steps = [
  // Not awaited: the probe may take up to 10 s, and the tier locks nothing until it is known.
  { step: 'gemini-tier', run: geminiTierStep },
  {
    step: 'openrouter-and-custom-endpoint',
    needs: () => [app.fillOpenRouterOptions, app.renderOpenRouterList, app.wireOpenRouterEditor, app.wireCustomEndpointForm, app.wireCustomTuning, app.loadCustomEndpoint],
    run: each(() => [app.fillOpenRouterOptions, app.renderOpenRouterList, app.wireOpenRouterEditor, app.wireCustomEndpointForm, app.wireCustomTuning, app.loadCustomEndpoint]),
  },
  { step: 'language-options', needs: () => [app.localizeLanguageOptions], run: () => app.localizeLanguageOptions() },
  { step: 'balance-strip', needs: () => [app.initBalanceStrip], run: () => app.initBalanceStrip() },
  { step: 'ereader-flags', needs: () => [app.initEreaderFlags], run: () => app.initEreaderFlags() },
  { step: 'tab-buttons', run: wireTabButtons },
  { step: 'collect-tab', needs: () => [app.wireCollectTab], run: () => app.wireCollectTab() },
  {
    step: 'library-and-stats-controls',
    run() {
      bindWired('library-refresh-btn', 'click', () => app.loadLibrary);
      bindWired('stats-refresh-btn', 'click', () => app.loadStats);
      bindWired('library-search', 'input', () => app.filterLibrarySoon);
      bindWired('library-sort', 'change', () => app.renderLibraryList);
      bindWired('library-view-list', 'click', () => app.setLibraryView, 'list');
      bindWired('library-view-shelf', 'click', () => app.setLibraryView, 'shelf');
      onClick('library-empty-cta', () => switchTab('translate'));
      onClick('stats-empty-cta', () => switchTab('translate'));
      bindWired('start-another-btn', 'click', () => app.startAnotherRun);
      bindWired('run-done-open', 'click', () => app.openRunDoneResult);
      bindWired('run-done-dismiss', 'click', () => app.dismissRunDone);
    },
  },
  { step: 'recover-dialog', needs: () => [app.wireRecoverDialog], run: () => app.wireRecoverDialog() },
  { step: 'book-details-and-sending', needs: () => [app.wireBookDetailsAndSending], run: () => app.wireBookDetailsAndSending() },
  { step: 'notice-buttons', needs: () => [app.wireNoticeButtons], run: () => app.wireNoticeButtons() },
  {
    step: 'book-picker',
    run() {
      bindWired('pick-btn', 'click', () => app.pickBookFile);
      bindWired('change-btn', 'click', () => app.pickBookFile);
      app.wireCalibreDialog();
    },
  },
  {
    step: 'start-and-clear',
    run() {
      bindWired('clear-btn', 'click', () => app.clearPickedBook);
      bindWired('start-btn', 'click', () => app.startTranslation);
      byId('advanced-btn')?.addEventListener('click', () => app.openAdvancedOptions());
      app.wireGlossaryReviewActions();
    },
  },
  { step: 'option-blocks', needs: () => [app.placeOptionBlocks], run: () => app.placeOptionBlocks() },
  { step: 'drop-subscription', awaited: true, run: dropSubscriptionStep },
  { step: 'critic-info', run: criticInfoStep },
  { step: 'polish-popovers-and-demos', needs: () => [app.wirePolishPopoversAndDemos], run: () => app.wirePolishPopoversAndDemos() },
  { step: 'help-dialogs', needs: () => [app.wireHelpDialogs], run: each(() => [app.wireHelpDialogs, app.wireHelpPopovers]) },
  { step: 'advanced-options-dialog', needs: () => [app.wireAdvancedOptionsDialog], run: () => app.wireAdvancedOptionsDialog() },
  {
    step: 'setup-options',
    run() {
      app.wireSetupOptionControls();
      quoteTypographyStep();
    },
  },
  { step: 'result-screen', run: resultScreenStep },
  { step: 'cancel-batch-dialog', needs: () => [app.wireCancelBatchDialog], run: () => app.wireCancelBatchDialog() },
  { step: 'polish-setup', needs: () => [app.wirePolishSetup], run: () => app.wirePolishSetup() },
  {
    step: 'api-help-and-links',
    run() {
      const apiHelp = byId('api-help-modal');
      const apiHelpClose = byId('api-help-modal-close');
      wireModal(byId('api-help-btn'), apiHelp, apiHelpClose);
      wireModal(byId('onboarding-what-is-key'), apiHelp, apiHelpClose);
      app.wireGlossaryPeekDialog();
      app.wireBatchConsole();
      wireExternalLinks();
    },
  },
  { step: 'how-tarno', needs: () => [app.wireHowTarno], run: () => app.wireHowTarno() },
  { step: 'pricing-dialog', needs: () => [app.wirePricingDialog], run: () => app.wirePricingDialog() },
  { step: 'critic-log-buttons', needs: () => [app.wireCriticLogButtons], run: () => app.wireCriticLogButtons() },
  { step: 'terms-gate-controls', needs: () => [app.wireTermsGate], run: () => app.wireTermsGate() },
  { step: 'onboarding', needs: () => [app.wireOnboarding], run: () => app.wireOnboarding() },
  { step: 'settings-button', needs: () => [app.openSettings], run: () => bindWired('settings-btn', 'click', () => app.openSettings) },
  { step: 'settings', needs: () => [app.wireSettings], run: () => app.wireSettings() },
  { step: 'bug-report-controls', needs: () => [app.wireBugReportControls], run: () => app.wireBugReportControls() },
  { step: 'update-and-news-controls', needs: () => [app.wireUpdateAndNewsControls], run: () => app.wireUpdateAndNewsControls() },
  { step: 'show-onboarding-again', needs: () => [app.wireShowOnboardingAgain], run: () => app.wireShowOnboardingAgain() },
  { step: 'language-summary', needs: () => [app.wireLanguageSummary], run: () => app.wireLanguageSummary() },
  { step: 'minimalism', run: wireMinimalism },
  { step: 'glossary-disclosure', needs: () => [app.wireGlossaryDisclosure], run: () => app.wireGlossaryDisclosure() },
  { step: 'start-hint', needs: () => [app.wireStartHint], run: () => app.wireStartHint() },
  { step: 'language-selects', needs: () => [app.wireLanguageSelects], run: () => app.wireLanguageSelects() },
  {
    step: 'restore-setup',
    run() {
      app.restoreTargetLanguage();
      app.refreshLanguageSummary();
      app.takeProviderTabsFromMarkup();
      for (const restore of [app.restoreModelChoices, app.restoreModelGrouping, app.watchModelCards, app.refreshGlossaryInheritLabel, app.renderGlossarySummary, app.wirePresets, app.restoreCustomInstructions]) {
        restore();
      }
      for (const wire of [app.wireSavedInstructions, app.wireInstructionCarryOver]) {
        wire('translate');
        wire('polish');
      }
    },
  },
  {
    step: 'app-version',
    awaited: true,
        elements: ['current-app-version'],
    reads: () => [['plugin:app|version']],
    run: appVersionStep,
  },
  { step: 'key-statuses', awaited: true, needs: () => [app.takeKeyStatuses, app.applyKeyStatuses], reads: () => [['get_key_statuses']], run: keyStatusStep },
  { step: 'preview-controls', needs: () => [app.wirePreviewControls], run: () => app.wirePreviewControls() },
  {
    step: 'view-defaults',
    needs: () => [app.setTranslateViewState],
    run() {
      app.setTranslateSpeed('batch');
      app.wireSimpleFlow();
      app.setPolishSpeed('batch');
      app.refreshPolishTemperature();
      app.syncTranslateTemperatureControl();
      app.setTranslateViewState({ kind: 'idle' });
    },
  },
  {
    step: 'terms-gate',
    awaited: true,
    needs: () => [app.termsGate],
    reads: () => app.termsGateReads() ?? [],
    run: () => app.termsGate(),
  },
  {
    step: 'job-banners',
    needs: () => [app.loadBatchBanners, app.renderInterruptedJobBanners],
    run() {
      app.loadBatchBanners();
      app.renderInterruptedJobBanners();
      onUiLanguageChange(() => {
        app.loadBatchBanners();
        app.renderInterruptedJobBanners();
      });
    },
  },
  {
    step: 'active-runs',
    awaited: true,
    needs: () => [app.refreshActiveRuns],
    reads: () => [['list_active_runs']],
    run: () => app.refreshActiveRuns(),
  },
  {
    step: 'restore-path',
    awaited: true,
    reads: () => (isBuilt(app.restoreActiveBatchJob) ? [['get_active_batch_job']] : []),
    run: restorePathStep,
  },
  {
    step: 'run-strip',
    needs: () => [app.renderRunStrip, app.updateRunPolling],
    run() {
      app.renderRunStrip();
      app.updateRunPolling();
      onUiLanguageChange(() => app.renderRunStrip());
    },
  },
  {
    step: 'glossary-chain',
    awaited: true,
    needs: () => [app.restoreActiveGlossaryChain],
    reads: () => [['get_active_glossary_chain']],
    run: () => app.restoreActiveGlossaryChain(),
  },
  {
    step: 'quit-prompt',
    run() {
      quitPromptStep();
      onUiLanguageChange(quitPromptStep);
    },
  },
];

function runnable({ needs = () => [], elements = [] }) {
  return isBuilt(...needs()) && elements.every((id) => byId(id));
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
  releaseBootRenders();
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

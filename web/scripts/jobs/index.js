// The run runtime's page side: the functions it offers the composition root; wires
// the progress and result screens' controls and the cancel-batch dialog.
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { classifyProviderError, isRecoverableBatchError, providerErrorKey } from './error_classifier.js';
import {
  attachProgressChannel,
  cancelShownRun,
  detachProgressChannel,
  handleProgressEvent,
  notifyIfUnfocused,
  sendCancel,
  startJobWatchdog,
  stopJobWatchdog,
  subscribeJobProgress,
} from './pipeline.js';
import {
  drawConfigChips,
  appendJobLog,
  clearJobLog,
  expectPreviewRun,
  loadJobCover,
  modelShortName,
  resetProgressView,
  setPhaseBlurb,
  stopRunDisplays,
} from './progress_view.js';
import { emphasizeResultButton, outcomeFromMessage, renderResultOutcome, showVoiceProfile, wireResultButtons } from './result_view.js';
import * as banners from './banners.js';
import * as recover from './recover_dialog.js';
import './run_details.js';
import * as tracker from './run_tracker.js';
import { keepStartFigures, markBatchStarted, runDisplay } from './run_display.js';
import { batchProgressCounts, glossaryChainKnown } from './run_hooks.js';
import { forgetShownRun, runInView, runViewTab, setTranslateViewState } from './view_state.js';

// ---- Cancel-batch dialog ----

// origin: "run" for the progress screen's Cancel of a batch run, "glossary" for the
// glossary chain's cancel.
function cancelBatchExtra(origin) {
  if (origin === 'glossary') {
    return uiText(glossaryChainKnown() ? 'glossaryChain.cancelHint' : 'glossaryChain.cancelHint.realtime');
  }
  const counts = batchProgressCounts();
  let line = '';
  if (counts && counts.completed > 0 && counts.total > 0) {
    line = `${uiText('cancelBatch.providerDone', { done: counts.completed, total: counts.total })} `;
  } else if (counts && counts.total > 0 && counts.provider === 'anthropic') {
    line = `${uiText('cancelBatch.providerDoneUnknown', { provider: counts.provider })} `;
  }
  return line + uiText(page.runJobKind === 'polish' ? 'cancelBatch.polishExtra' : 'cancelBatch.translateExtra');
}

function openCancelBatchDialog(origin = 'run') {
  const dialog = byId('cancel-batch-dialog');
  if (!dialog) return;
  const extra = byId('cancel-batch-extra');
  if (extra) extra.textContent = cancelBatchExtra(origin);
  openModal(dialog);
  byId('cancel-batch-keep')?.focus();
}

function wireCancelBatchDialog() {
  const dialog = byId('cancel-batch-dialog');
  if (!dialog) return;
  byId('cancel-batch-keep')?.addEventListener('click', () => dialog.close());
  byId('cancel-batch-confirm')?.addEventListener('click', () => {
    dialog.close();
    const state = page.translateViewState;
    if (state.kind === 'translating') sendCancel(state);
    else if (state.kind === 'glossary-generating') app.cancelGlossaryRun(state.jobId);
  });
}

// ---- Progress footer and result buttons ----

function wireRunScreenControls() {
  const on = (id, handler) => byId(id)?.addEventListener('click', handler);
  on('cancel-btn', () => app.cancelShownRun());
  on('progress-critic-log-btn', () => app.openCriticLog());
  on('show-prompt-btn', () => app.openPromptViewer());
  on('exchange-log-btn', () => app.openExchangeLog());
  on('live-view-btn', () => app.openLiveDialog());
  wireResultButtons();
}

// The view that hosts the run about to start: the Translate view or the polish view.
function hostRunIn(kind) {
  page.runViewKind = kind === 'polish' ? 'polish' : 'translate';
}

export const provided = {
  modelShortName,
  hostRunIn,
  keepStartFigures,
  markBatchStarted,
  setTranslateViewState,
  forgetShownRun,
  drawConfigChips,
  runViewTab,
  runInView,
  subscribeJobProgress,
  attachProgressChannel,
  detachProgressChannel,
  handleProgressEvent,
  expectPreviewRun,
  startJobWatchdog,
  stopJobWatchdog,
  notifyIfUnfocused,
  resetProgressView,
  stopRunDisplays,
  appendJobLog,
  clearJobLog,
  loadJobCover,
  setPhaseBlurb,
  showVoiceProfile,
  cancelShownRun,
  openCancelBatchDialog,
  wireCancelBatchDialog,
  wireRunScreenControls,
  classifyProviderError,
  isRecoverableBatchError,

  refreshActiveRuns: tracker.refreshActiveRuns,
  checkEndedRuns: tracker.checkEndedRuns,
  updateRunPolling: tracker.updateRunPolling,
  renderRunStrip: tracker.renderRunStrip,
  updateStartAnotherButton: tracker.updateStartAnotherButton,
  forgetEndedRun: tracker.forgetEndedRun,
  renderRunDoneBanner: tracker.renderRunDoneBanner,
  parkFinishedRun: tracker.parkFinishedRun,
  focusRun: tracker.focusRun,
  followJob: tracker.followJob,
  setRunBook: tracker.setRunBook,
  forgetFollowedJob: tracker.forgetFollowedJob,
  releaseFocusedRun: tracker.releaseFocusedRun,
  refuseIfBookBusy: tracker.refuseIfBookBusy,
  admitRunForBook: tracker.admitRunForBook,
  refuseIfSlotsFull: tracker.refuseIfSlotsFull,
  confirmSharedProvider: tracker.confirmSharedProvider,
  startTranslateFromSetup: tracker.startTranslateFromSetup,
  startAnotherRun: tracker.startAnotherRun,
  openRunDoneResult: tracker.openRunDoneResult,
  dismissRunDone: tracker.dismissRunDone,
  clearRunDoneNotice: tracker.clearRunDoneNotice,
  dismissRunDoneNotice: tracker.clearRunDoneNotice,

  renderFinalizedBatchBanners: banners.renderFinalizedBatchBanners,
  loadBatchBanners: banners.renderFinalizedBatchBanners,
  renderInterruptedJobBanners: banners.renderInterruptedJobBanners,
  resumeInterruptedJob: banners.resumeInterruptedJob,
  restoreActiveBatchJob: banners.restoreActiveBatchJob,
  restoreActiveGlossaryChain: banners.restoreActiveGlossaryChain,

  openRecoverDialog: recover.openRecoverDialog,
  wireRecoverDialog: recover.wireRecoverDialog,
  startRecovery: recover.startRecovery,
  recoverBatch: recover.startRecovery,
  // Until a diagnostics feature brings a fuller snapshot.
};

// For the page and window tests.
window.__TARNO_JOBS__ = Object.freeze({
  setTranslateViewState,
  handleProgressEvent,
  subscribeJobProgress,
  startJobWatchdog,
  stopJobWatchdog,
  resetProgressView,
  cancelShownRun,
  openCancelBatchDialog,
  classifyProviderError,
  providerErrorKey,
  isRecoverableBatchError,
  modelShortName,
  outcomeFromMessage,
  renderResultOutcome,
  emphasizeResultButton,
  runDisplay,
  tracker,
  banners,
  recover,
});

// Registers the detail displays of the progress screen with the shell by the names the
// run screens' hooks call: the chapter grid and timeline, the batch and prep boxes,
// the run statistics, the live views and the glossary chain display.
import * as batchBox from './batch_box.js';
import * as glossaryChain from './glossary_chain.js';
import * as liveView from './live_view.js';
import * as grid from './run_grid.js';
import * as stats from './run_stats.js';

export const provided = {
  setupRunGrid: grid.setupRunGridFor,
  setupPreviewGrid: grid.setupPreviewGrid,
  updateRunGrid: grid.updateRunGrid,
  chapterTilesShown: grid.chapterTilesShown,
  renderJourney: grid.renderJourney,

  startRunStatsTimer: batchBox.startRunStatsTimer,
  stopBatchTick: batchBox.stopBatchTick,
  restoreWindowTitle: batchBox.restoreWindowTitle,
  setWindowProgressTitle: batchBox.setWindowProgressTitle,
  hidePrepBox: batchBox.hidePrepBox,
  renderPrepBox: batchBox.renderPrepBox,
  forgetBatchProgress: batchBox.forgetBatchProgress,
  batchProgressCounts: batchBox.batchProgressCounts,
  runStatsBatchProvider: batchBox.runStatsBatchProvider,
  refreshBatchBox: batchBox.refreshBatchBox,

  enableRunStats: stats.enableRunStats,
  stopRunStatsTick: stats.stopRunStatsTick,
  updateRescueBox: stats.updateRescueBox,
  updateConcurrencyNote: stats.updateConcurrencyNote,
  updateRateLimit: stats.updateRateLimit,
  updateRunCost: stats.updateRunCost,
  clearRateLimit: stats.clearRateLimit,
  paintRunStats: stats.paintRunStats,
  rescueActive: stats.rescueActive,

  feedLiveDialog: liveView.feedLiveDialog,
  feedRunRead: liveView.feedRunRead,
  openLiveDialog: liveView.openLiveDialog,
  closeLiveDialog: liveView.closeLiveView,
  clearLiveChapterList: liveView.clearLiveChapterList,
  liveChapterCount: liveView.liveChapterCount,
  resetRunRead: liveView.resetRunRead,
  openChapterFromGrid: liveView.openChapterFromGrid,

  stopGlossaryChainPoll: glossaryChain.stopGlossaryChainPoll,
  hideGlossaryChainPanel: glossaryChain.hideGlossaryChainPanel,
  resetGlossaryChainDisplay: glossaryChain.resetGlossaryChainDisplay,
  startGlossaryChainPoll: glossaryChain.startGlossaryChainPoll,
  drawLocalGlossaryStations: glossaryChain.renderLocalGlossaryStations,
  setLocalGlossaryStations: glossaryChain.setLocalGlossaryStations,
  advanceLocalGlossaryStations: glossaryChain.advanceLocalGlossaryStations,
  glossaryChainKnown: glossaryChain.glossaryChainKnown,
  markGlossaryChainKnown: glossaryChain.markGlossaryChainKnown,
  hasLocalGlossaryStations: glossaryChain.hasLocalGlossaryStations,
  cancelGlossaryRun: glossaryChain.cancelGlossaryRun,
};

// For the page and window tests: fixture rows for what the engine does not write yet.
window.__TARNO_RUN_DETAILS__ = Object.freeze({
  drawBatchRecord: batchBox.drawBatchRecord,
  startRunStatsTimer: batchBox.startRunStatsTimer,
  paintBatchChecks: batchBox.paintBatchChecks,
  drawChainRecord: glossaryChain.drawChainRecord,
  pollGlossaryChain: glossaryChain.pollGlossaryChain,
  chainReconciling: () => glossaryChain.glossaryChainState.reconciled,
  setLocalGlossaryStations: glossaryChain.setLocalGlossaryStations,
  paintRunStats: stats.paintRunStats,
  remainingMs: stats.remainingMs,
  openLiveDialog: liveView.openLiveDialog,
  setupPreviewGrid: grid.setupPreviewGrid,
});

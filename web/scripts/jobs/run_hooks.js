// The places where the run screens hand work to displays that are features of their
// own: the chapter grid and batch timeline, the batch and prep boxes, the run
// statistics with their live notes, the live side-by-side view and run-read panel,
// the glossary chain display, the run tracker and the balance strip. Each hook calls
// the feature of that name when the page has it and does nothing otherwise, so a
// display that is not built yet shows nothing rather than something made up.
import { callFeature } from '../shell/features.js';

const hook =
  (name) =>
  (...args) =>
    callFeature(name, ...args);

// Chapter grid and batch timeline.
export const setupRunGrid = hook('setupRunGrid');
export const updateRunGrid = hook('updateRunGrid');
export const chapterTilesShown = () => callFeature('chapterTilesShown') === true;

// Batch progress box, prep box and window title.
export const stopBatchTick = hook('stopBatchTick');
export const restoreWindowTitle = hook('restoreWindowTitle');
export const hidePrepBox = hook('hidePrepBox');
export const forgetBatchProgress = hook('forgetBatchProgress');
export const batchProgressCounts = () => callFeature('batchProgressCounts') ?? null;

// Run statistics and the per-message notes.
export const enableRunStats = hook('enableRunStats');
export const startRunStatsTimer = hook('startRunStatsTimer');
export const stopRunStatsTick = hook('stopRunStatsTick');
export const runStatsBatchProvider = () => callFeature('runStatsBatchProvider') ?? null;
export const updateRescueBox = hook('updateRescueBox');
export const updateConcurrencyNote = hook('updateConcurrencyNote');
export const updateRateLimit = hook('updateRateLimit');
export const updateRunCost = hook('updateRunCost');
export const clearRateLimit = hook('clearRateLimit');

// Live side-by-side view and run-read panel.
export const feedLiveDialog = hook('feedLiveDialog');
export const feedRunRead = hook('feedRunRead');
export const closeLiveDialog = hook('closeLiveDialog');
export const clearLiveChapterList = hook('clearLiveChapterList');

// Glossary chain display.
export const stopGlossaryChainPoll = hook('stopGlossaryChainPoll');
export const hideGlossaryChainPanel = hook('hideGlossaryChainPanel');
export const resetGlossaryChainDisplay = hook('resetGlossaryChainDisplay');
export const startGlossaryChainPoll = hook('startGlossaryChainPoll');
export const drawLocalGlossaryStations = hook('drawLocalGlossaryStations');
export const advanceLocalGlossaryStations = hook('advanceLocalGlossaryStations');
export const glossaryChainKnown = () => callFeature('glossaryChainKnown') === true;
export const hasLocalGlossaryStations = () => callFeature('hasLocalGlossaryStations') === true;

// Run tracker and run admission.
export const renderRunStrip = hook('renderRunStrip');
export const updateRunPolling = hook('updateRunPolling');
export const updateStartAnotherButton = hook('updateStartAnotherButton');
// True when the tracker kept the finished run for its run-done banner.
export const parkFinishedRun = (state, name) => callFeature('parkFinishedRun', state, name) === true;
export const renderFinalizedBatchBanners = hook('renderFinalizedBatchBanners');

// Balances, refreshed once a run has spent.
export const refreshBalancesAfterRun = hook('refreshBalancesAfterRun');

// Library record helpers used by the run screens.
export const renderRunDebrief = hook('renderRunDebrief');
export const clearRunDebrief = hook('clearRunDebrief');
export const startLastRequestPoll = hook('startLastRequestPoll');
export const stopLastRequestPoll = hook('stopLastRequestPoll');

// The places where the run screens hand work to displays that are features of their
// own: the chapter grid and batch timeline, the batch and prep boxes, the run
// statistics with their live notes, the live side-by-side view and run-read panel,
// the glossary chain display and the run tracker. Each hook calls
// the function the composition root wires under that name.
import { app } from '../shell/wiring.js';

// Chapter grid and batch timeline.
export const setupRunGrid = (...args) => app.setupRunGrid(...args);
export const updateRunGrid = (...args) => app.updateRunGrid(...args);
export const chapterTilesShown = () => app.chapterTilesShown() === true;

// Batch progress box, prep box and window title.
export const stopBatchTick = (...args) => app.stopBatchTick(...args);
export const restoreWindowTitle = (...args) => app.restoreWindowTitle(...args);
export const hidePrepBox = (...args) => app.hidePrepBox(...args);
export const forgetBatchProgress = (...args) => app.forgetBatchProgress(...args);
export const batchProgressCounts = () => app.batchProgressCounts() ?? null;

// Run statistics and the per-message notes.
export const enableRunStats = (...args) => app.enableRunStats(...args);
export const startRunStatsTimer = (...args) => app.startRunStatsTimer(...args);
export const stopRunStatsTick = (...args) => app.stopRunStatsTick(...args);
export const runStatsBatchProvider = () => app.runStatsBatchProvider() ?? null;
export const updateRescueBox = (...args) => app.updateRescueBox(...args);
export const updateConcurrencyNote = (...args) => app.updateConcurrencyNote(...args);
export const updateRateLimit = (...args) => app.updateRateLimit(...args);
export const updateRunCost = (...args) => app.updateRunCost(...args);
export const clearRateLimit = (...args) => app.clearRateLimit(...args);

// Live side-by-side view and run-read panel.
export const feedLiveDialog = (...args) => app.feedLiveDialog(...args);
export const feedRunRead = (...args) => app.feedRunRead(...args);
export const closeLiveDialog = (...args) => app.closeLiveDialog(...args);
export const clearLiveChapterList = (...args) => app.clearLiveChapterList(...args);

// Glossary chain display.
export const stopGlossaryChainPoll = (...args) => app.stopGlossaryChainPoll(...args);
export const hideGlossaryChainPanel = (...args) => app.hideGlossaryChainPanel(...args);
export const resetGlossaryChainDisplay = (...args) => app.resetGlossaryChainDisplay(...args);
export const startGlossaryChainPoll = (...args) => app.startGlossaryChainPoll(...args);
export const drawLocalGlossaryStations = (...args) => app.drawLocalGlossaryStations(...args);
export const advanceLocalGlossaryStations = (...args) => app.advanceLocalGlossaryStations(...args);
export const glossaryChainKnown = () => app.glossaryChainKnown() === true;
export const hasLocalGlossaryStations = () => app.hasLocalGlossaryStations() === true;

// Run tracker and run admission.
export const renderRunStrip = (...args) => app.renderRunStrip(...args);
export const updateRunPolling = (...args) => app.updateRunPolling(...args);
export const updateStartAnotherButton = (...args) => app.updateStartAnotherButton(...args);
export const forgetEndedRun = (...args) => app.forgetEndedRun(...args);
// True when the tracker kept the finished run for its run-done banner.
export const parkFinishedRun = (state, name) => app.parkFinishedRun(state, name) === true;
export const renderFinalizedBatchBanners = (...args) => app.renderFinalizedBatchBanners(...args);

// Library record helpers used by the run screens.
export const renderRunDebrief = (...args) => app.renderRunDebrief(...args);
export const clearRunDebrief = (...args) => app.clearRunDebrief(...args);
export const startLastRequestPoll = (...args) => app.startLastRequestPoll(...args);
export const stopLastRequestPoll = (...args) => app.stopLastRequestPoll(...args);

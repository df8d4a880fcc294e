// The display values of the shown run: one set, cleared when a run's display opens
// (resetProgressView) and read by the per-message updaters and the result screen.
export const runDisplay = {
  startedAt: 0,
  batchSentAt: null,
  firstMessageAt: null,
  chaptersDone: { done: 0, tot: 0, at: 0 },
  baselineDone: null,
  // Number of done chapter indices in the last message that carried them.
  lastDoneCount: null,
  // Estimated cost of the run in USD (null: unpriced) and the free-plan flag; set by the starts.
  quoteUsd: null,
  freePlan: false,
  spendText: '',
  overEstimate: false,
  reviewerText: '',
  failedCount: 0,
  prepHeadline: null,
  reviewerCounts: null,
  skippedChapterNames: [],
  rescueActive: false,
  rateLimit: null,
  rateLimitAt: null,
  askedConcurrency: null,
  askedModel: null,
  // The language the run writes, as its setup named it; the result's wrong-language line says it.
  targetLanguage: '',
  coverLoaded: false,
  coverAttempts: 0,
  lastLoggedPhase: null,
  batchStartedAt: null,
  batchProvider: null,
};

// What a start knows of its run before the first message: its quote, whether it runs on a
// free plan, and the concurrency and model it asked for.
export function keepStartFigures({ quoteUsd, freePlan, concurrency, model }) {
  runDisplay.quoteUsd = quoteUsd;
  runDisplay.freePlan = freePlan;
  if (concurrency != null) {
    runDisplay.askedConcurrency = { asked: concurrency, model };
    runDisplay.askedModel = model;
  }
}

export function markBatchStarted() {
  runDisplay.batchStartedAt = Date.now();
}

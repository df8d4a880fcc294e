// Page-wide state, declared once when the page script starts. Each feature owns its
// own fields and is the only writer; the others read them.
export const page = {
  // The view shown; written only by showTab.
  currentTab: 'translate',
  // The element that had the focus when the latest modal dialog was opened.
  modalReturnFocus: null,
  // The one open info popover: { popover, button }.
  openPopover: null,
  // Index into zoomSteps; 4 is the factor 1.
  zoomIndex: 4,
  zoomChipTimer: null,

  // Runs and the translate view.
  translateViewState: { kind: 'idle' },
  focusedJobId: null,
  focusedRun: null,
  runDoneNotice: null,
  currentEpubId: null,
  cancelRequestedAt: null,
  progressChannel: null,
  runJobKind: 'translate',
  runViewKind: 'translate',
  runIsBatch: false,
  runHasChapterSids: false,
  // The job id last rendered as running; its own channel reports its end.
  shownRunJobId: null,
  lastProgressEvent: null,
  previewAllowed: false,
  // The estimate a translation was started with (dollars), none when unpriced.
  startEstimate: null,
  // Book id -> its active runs.
  activeRuns: new Map(),

  // Provider accounts.
  providerKeyStatus: {},
  keyStoreUnreadable: null,
  geminiTier: null,
  // The chosen translation model's provider and its remaining balance, or null.
  currentBalance: null,

  // Import and setup.
  pickedBookStats: null,
  pickedBook: null,
  reusedEpubId: null,
  reusedBook: null,
  translateSpeed: 'batch',
  translateProviderTab: 'anthropic',
  // The book's assessment: the newest request's number, the accepted report and the
  // book it belongs to (a path, or "" and a book id), and the pending one by path.
  assessSeq: 0,
  assessmentReport: null,
  assessedPath: null,
  assessedEpubId: null,
  pendingAssessment: null,
  // The engine found the picked file to be no readable EPUB: Start stays blocked.
  unreadableBook: false,
  detectedSourceLanguage: null,
  // Chapter choices and chapter cuts of the picked book.
  chapterOverrideMap: new Map(),
  redoChapterIds: new Set(),
  overridesPath: null,
  overridesEpubId: null,
  detectedChapterCut: null,
  detectedChapterCutPath: null,
  // The conversion folder of a book the application has just made, and its title.
  generatedSourceRoot: null,
  generatedSourceTitle: '',
  // The own endpoint as last loaded: {baseUrl, mode, parallel, …}.
  customEndpoint: null,
  // The Advanced dialog's uncommitted reasoning choices, null when it holds none.
  pendingDeepseekThinking: null,
  pendingOpenaiReasoning: null,
  polishProviderTab: 'anthropic',

  // Glossary review: where it was opened from.
  glossaryReviewFrom: 'translate',

  // Polishing.
  polishBook: null,
  polishSpeed: 'batch',
};

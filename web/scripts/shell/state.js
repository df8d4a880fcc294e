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
  // Book id -> its active runs.
  activeRuns: new Map(),

  // Provider accounts.
  providerKeyStatus: {},
  keyStoreUnreadable: null,
  geminiTier: null,

  // Import and setup.
  pickedBookStats: null,
  pickedBook: null,
  reusedEpubId: null,
  reusedBook: null,
  translateSpeed: 'batch',
  translateProviderTab: 'anthropic',
  polishProviderTab: 'anthropic',

  // Glossary review: where it was opened from.
  glossaryReviewFrom: 'translate',

  // Polishing.
  polishBook: null,
  polishSpeed: 'batch',
};

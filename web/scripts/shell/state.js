// Page-wide state, declared once when the page script starts. Each field belongs to
// the feature folder it is grouped under: only that folder's modules assign it; the
// others read it and ask the owner, through its functions, to change it. The build's
// wiring check fails on an assignment from outside the owner, or to a field not
// declared here.
const owned = {
  shell: {
    // The view shown; written only by showTab.
    currentTab: 'translate',
    // The element that had the focus when the latest modal dialog was opened.
    modalReturnFocus: null,
    // The one open info popover: { popover, button }.
    openPopover: null,
    // Index into zoomSteps; 4 is the factor 1.
    zoomIndex: 4,
    zoomChipTimer: null,
  },

  // Runs and the run screens of the translate view.
  jobs: {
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
  },

  // The polish view: the book set up in it (a polishable-book record) and the speed.
  polish: {
    polishBook: null,
    polishSpeed: 'batch',
  },

  // Provider accounts.
  settings: {
    providerKeyStatus: {},
    keyStoreUnreadable: null,
    geminiTier: null,
    // The chosen translation model's provider and its remaining balance, or null.
    currentBalance: null,
    // The own endpoint as last loaded: {baseUrl, mode, parallel, …}, and its model names.
    customEndpoint: null,
    customModels: [],
  },

  // The glossary editor: the flow that opened it ("translate", "library" or "preview"),
  // its book, and whether the book has a translation to compare.
  glossary: {
    glossaryReviewFrom: 'translate',
    glossaryReviewBook: null,
    glossaryReviewHasTranslation: false,
  },

  // Import, setup and preview.
  translate: {
    pickedBookStats: null,
    pickedBook: null,
    reusedEpubId: null,
    reusedBook: null,
    translateSpeed: 'batch',
    translateProviderTab: 'anthropic',
    polishProviderTab: 'anthropic',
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
    // The Advanced dialog's uncommitted reasoning choices, null when it holds none.
    pendingDeepseekThinking: null,
    pendingOpenaiReasoning: null,
    // The estimate a translation was started with (dollars), none when unpriced.
    startEstimate: null,
    // The preview run: its kind, its book's name and its cover's loading.
    previewKind: null,
    previewBookName: null,
    previewCoverLoaded: false,
    previewCoverTries: 0,
  },
};

export const page = Object.assign({}, ...Object.values(owned));

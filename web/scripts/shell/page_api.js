// The shell's shared functions and state, reachable from outside the bundle for the
// page and window tests, which drive them and stand in for features not yet built.
import { app, replaceWired } from './wiring.js';
import { bootTrace } from './boot.js';
import { debugLogLines } from './debug_log.js';
import { dropRouter, showDropMessage } from './drop.js';
import { escapeHtml, formatDuration, formatMoney, languageDisplayName, providerDisplayName, uiMarkup } from './format.js';
import { changeUiLanguageInPlace, translateDOM } from './i18n.js';
import { mirroredUiFlag } from './ui_flags.js';
import { closeOpenPopover, openModal, wireInfoPopover, wireModal } from './modals.js';
import { chapterHtmlToSafeHtml, sanitizeHtml, sanitizeOnce, settle } from './sanitize.js';
import { page } from './state.js';
import { lockTabs, showTab, switchTab } from './tabs.js';
import { zoomSteps } from './zoom.js';

// `features`: what the composition root adds from the features for the tests.
export function exposePageApi(features = {}) {
  window.__TARNO_PAGE__ = Object.freeze({
    ...features,
    page,
    bootTrace,
    debugLogLines,
    provideFeatures: replaceWired,
    dropRouter,
    showDropMessage,
    lockTabs,
    showTab,
    switchTab,
    openModal,
    wireModal,
    wireInfoPopover,
    closeOpenPopover,
    mirroredUiFlag,
    formatMoney,
    formatDuration,
    providerDisplayName,
    languageDisplayName,
    translateDOM,
    changeUiLanguageInPlace,
    escapeHtml,
    uiMarkup,
    sanitizeOnce,
    sanitizeHtml,
    settle,
    chapterHtmlToSafeHtml,
    zoomSteps,
    // Proof & Fix on a conversion folder, as a conversion's hand-off opens it.
    openProofForRoot: (root, title, receipt) => app.openProofForRoot(root, title, receipt),
  });
}

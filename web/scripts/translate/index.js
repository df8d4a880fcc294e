// The Translate setup's page side: the functions it offers the composition root (the
// boot, the drop router and the view renderer call them) and exposes them to the tests.
import { assessBook, assessPickedPath, assessReusedBook, awaitAssessment, invalidatePickedAssessment, makeTextElement, reassessAfterProof, renderTranslatabilityPanel, rerenderAssessment, showTruncationAdvisor } from './assessment.js';
import { loadPickedEpub, openBookFile, pickBookFile } from './book.js';
import './pdf_import.js';
import './preview.js';
import './collect_fields.js';
import { addReasoningBadges, applyInlineProviderOptions, syncTranslateTemperatureControl, wireGenerationControls } from './generation_controls.js';
import * as rules from './generation_rules.js';
import {
  guessTargetLanguage,
  localizeLanguageOptions,
  restoreTargetLanguage,
  setBrowserLanguageSource,
  updateLangSummary,
  wireLanguageSelects,
  wireLanguageSummary,
} from './languages.js';
import { currentTranslateModel, providerOfModel, selectTranslateModel, storeTranslateModel } from './models.js';
import { applyPreset, capturePreset, loadPresets, renderPresetSelect, saveCurrentAsPreset, savePresets, wirePresetRow } from './presets.js';
import {
  readTranslateSetup,
  refreshAfterModelChange,
  rememberSetupAtStart,
  restoreCustomTranslateModel,
  restoreTranslateSetup,
  followRunSpeed,
  forgetBookForReuse,
  nameReusedBook,
  setReusedBook,
  setTranslateSpeed,
  wireSetupForm,
} from './setup_form.js';
import { page } from '../shell/state.js';

rules.loadGenerationSettings();

// Assessments by path are kept as the pending one, which importers await.
function assessFromRenderer(target) {
  if (target?.path) {
    page.pendingAssessment = assessBook(target);
    return page.pendingAssessment;
  }
  return assessBook(target);
}

export const provided = {
  setReusedBook,
  forgetBookForReuse,
  nameReusedBook,
  followRunSpeed,
  pickBookFile,
  openBookFile,
  loadPickedEpub,
  assessBook: assessFromRenderer,
  assessPickedPath,
  assessReusedBook,
  awaitAssessment,
  invalidatePickedAssessment,
  reassessAfterProof,
  rerenderAssessment,
  localizeLanguageOptions,
  wireLanguageSelects,
  wireLanguageSummary,
  restoreTargetLanguage,
  refreshLanguageSummary: updateLangSummary,
  updateLangSummary,
  restoreModelChoices: restoreTranslateSetup,
  restoreTranslateSetup,
  restoreCustomTranslateModel,
  wirePresets: wirePresetRow,
  wireSetupOptionControls() {
    wireSetupForm();
    wireGenerationControls();
    addReasoningBadges();
  },
  setTranslateSpeed,
  refreshAfterModelChange,
  applyInlineProviderOptions,
  // The provider options under the model follow a change of the own endpoint's tuning.
  refreshInlineOptions: applyInlineProviderOptions,
  syncTranslateTemperatureControl,
  currentTranslateModel,
  readTranslateSetup,
  rememberSetupAtStart,
};

// For the page and window tests.
window.__TARNO_TRANSLATE__ = Object.freeze({
  readTranslateSetup,
  currentTranslateModel,
  providerOfModel,
  selectTranslateModel,
  storeTranslateModel,
  guessTargetLanguage,
  setBrowserLanguageSource,
  restoreTargetLanguage,
  restoreTranslateSetup,
  loadPresets,
  savePresets,
  capturePreset,
  applyPreset,
  saveCurrentAsPreset,
  renderPresetSelect,
  setTranslateSpeed,
  loadPickedEpub,
  assessBook,
  renderTranslatabilityPanel,
  showTruncationAdvisor,
  makeTextElement,
  rules,
});

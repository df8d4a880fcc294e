// The standard Translate view as one form: restoring it at start-up, the speed switch,
// and the one reader of every value a run is launched from (`readTranslateSetup`).
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { setI18nText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { applyInlineProviderOptions, syncTranslateTemperatureControl } from './generation_controls.js';
import { generationLaunchArgs } from './generation_rules.js';
import { sourceLanguage, targetLanguage, updateLangSummary } from './languages.js';
import { currentTranslateModel, selectTranslateModel } from './models.js';
import { readJsonSetting, readSetting, removeSetting, writeSetting } from './storage.js';

// The whole-book term scan is always part of a glossary run.
export const DEEP_TERMS_ALWAYS_ON = true;

export const collectFieldNames = Object.freeze(['names', 'terms', 'idiomatic_phrases']);
const collectBoxIds = { names: 'collect-names', terms: 'collect-terms', idiomatic_phrases: 'collect-idioms' };

function offers(select, value) {
  return [...(select?.options ?? [])].some((option) => option.value === value);
}

function checkbox(id) {
  return byId(id) ?? { checked: false };
}

function namePolicy() {
  return document.querySelector('input[name="name-policy"]:checked')?.value ?? '';
}

// The ticked What-to-collect fields, or null when all are ticked. Names bring their
// renderings in the target script with them.
export function collectFieldsValue() {
  const ticked = collectFieldNames.filter((field) => checkbox(collectBoxIds[field]).checked);
  if (ticked.length === collectFieldNames.length) return null;
  return ticked.flatMap((field) => (field === 'names' ? ['names', 'name_renderings'] : [field]));
}

export function storeCollectFields() {
  const value = collectFieldsValue();
  if (value === null) removeSetting('collectFields');
  else writeSetting('collectFields', JSON.stringify(value));
}

function restoreCollectFields() {
  const stored = readJsonSetting('collectFields');
  if (!Array.isArray(stored) || stored.length === 0) return;
  const texts = stored.filter((field) => typeof field === 'string');
  let ticked = collectFieldNames.filter((field) => texts.includes(field));
  if (ticked.length === 0) ticked = [...collectFieldNames];
  for (const field of collectFieldNames) {
    const box = byId(collectBoxIds[field]);
    if (box) box.checked = ticked.includes(field);
  }
}

// The voice tail follows its box, unless an inherited voice profile locks the option.
export function showVoiceModelRow() {
  const row = byId('deep-analysis-sub');
  if (row) row.hidden = !checkbox('deep-analysis-toggle').checked || app.seriesSeedCarriesVoice() === true;
}

export function restoreGlossaryToggleBoxes() {
  const glossaryOn = readSetting('glossaryOn');
  if (glossaryOn !== null) {
    checkbox('glossary-toggle').checked = glossaryOn === '1';
    checkbox('deep-analysis-toggle').checked = readSetting('deepAnalysis') === '1';
    app.syncTranslatePolishToggle();
  }
  showVoiceModelRow();
}

export function restoreGlossaryModelSelects() {
  for (const [id, key] of [
    ['glossary-fast-model-select', 'glossaryFastModel'],
    ['glossary-style-model-select', 'glossaryStyleModel'],
  ]) {
    const select = byId(id);
    const stored = readSetting(key);
    if (select && stored !== null && offers(select, stored)) select.value = stored;
  }
}

// Start-up restore, in a fixed order; presets run it too, so both give the same form.
export function restoreTranslateSetup() {
  selectTranslateModel(readSetting('translateModel'));
  restoreGlossaryToggleBoxes();
  restoreGlossaryModelSelects();
  const policy = readSetting('namePolicy');
  if (policy !== null && ['', 'domesticate', 'preserve'].includes(policy)) {
    const radio = document.querySelector(`input[name="name-policy"][value="${policy}"]`);
    if (radio) radio.checked = true;
  }
  restoreCollectFields();
  app.refreshCollectFieldLocks();
  const polishModel = readSetting('polishModel');
  if (polishModel) app.selectPolishModel(polishModel);
}

// The own endpoint's models are offered only once its settings have been read, after
// the boot's restore: a stored model of the endpoint is chosen then.
export function restoreCustomTranslateModel() {
  const stored = readSetting('translateModel');
  if (stored?.startsWith('custom/') && currentTranslateModel() !== stored) selectTranslateModel(stored);
}

export function setTranslateSpeed(speed) {
  const batchRadio = byId('mode-batch');
  const chosen = speed === 'batch' && !batchRadio?.disabled ? 'batch' : 'realtime';
  page.translateSpeed = chosen;
  const radio = byId(chosen === 'batch' ? 'mode-batch' : 'mode-realtime');
  if (radio) radio.checked = true;
  const polish = byId('polish-section');
  if (polish && chosen === 'batch') polish.hidden = true;
  const start = byId('start-btn');
  // The label sits in the button's own span, so no rewrite reaches another child.
  if (start) setI18nText(start.querySelector('span') ?? start, chosen === 'batch' ? 'common.submitBatch' : 'translate.startButton');
  app.syncTranslatePolishToggle();
  applyInlineProviderOptions();
  app.refreshSetupPanel();
}

// After every change of the translation model.
export function refreshAfterModelChange() {
  applyInlineProviderOptions();
  syncTranslateTemperatureControl();
  app.refreshGlossaryInheritLabel();
  app.renderGlossarySummary();
  app.refreshSetupPanel();
}

export function storeGlossaryToggles() {
  writeSetting('glossaryOn', checkbox('glossary-toggle').checked ? '1' : '0');
  writeSetting('deepAnalysis', checkbox('deep-analysis-toggle').checked ? '1' : '0');
}

export function storeGlossaryModels() {
  writeSetting('glossaryFastModel', byId('glossary-fast-model-select')?.value ?? '');
  writeSetting('glossaryStyleModel', byId('glossary-style-model-select')?.value ?? '');
  writeSetting('namePolicy', namePolicy());
}

// Remembered when a run starts: the model, and for a fresh book in the standard view the
// glossary values, so that a simple-view run leaves the standard choices alone.
export function rememberSetupAtStart({ freshBook, standardView }) {
  const model = currentTranslateModel();
  if (model) writeSetting('translateModel', model);
  if (!freshBook || !standardView) return;
  storeGlossaryToggles();
  storeGlossaryModels();
}

// Every value of the setup as a run start reads it, named as the launch commands take
// them. The start, the estimates and the chapter choices build on this one reader;
// values owned by later parts of the form (chapter choices, advanced options, the
// output file, the estimate) are added by their owners.
export function readTranslateSetup() {
  const model = currentTranslateModel();
  const speed = page.translateSpeed;
  const reused = page.reusedEpubId != null;
  const glossaryOn = checkbox('glossary-toggle').checked;
  const policy = namePolicy();
  return {
    epubPath: reused ? null : (page.pickedBook?.path ?? null),
    epubId: reused ? page.reusedEpubId : null,
    sourceLanguage: sourceLanguage(),
    target: targetLanguage(),
    model,
    speed,
    glossaryMode: glossaryOn ? 'auto' : 'off',
    deepAnalysis: checkbox('deep-analysis-toggle').checked,
    glossaryFastModel: byId('glossary-fast-model-select')?.value ?? '',
    glossaryStyleModel: byId('glossary-style-model-select')?.value ?? '',
    namePolicy: policy === '' ? null : policy,
    collectFields: reused ? null : collectFieldsValue(),
    reviewBeforeTranslate: readSetting('reviewBeforeTranslate') !== '0',
    deepTerms: DEEP_TERMS_ALWAYS_ON,
    skipBoilerplate: null,
    ...generationLaunchArgs(model, speed),
  };
}

// The part of the setup reset that belongs to the book: forget its assessment, language
// and sizes so that nothing of the old book reaches the new one.
// The book of the Library that the setup runs again, by its id; null for a picked file.
export function setReusedBook(epubId) {
  page.reusedEpubId = epubId;
}

// A library book takes the place of the picked one: what the setup knew of the book
// before goes, and the book is named once its details are read.
export function forgetBookForReuse() {
  page.pickedBookStats = null;
  page.assessedEpubId = null;
  page.chapterOverrideMap = new Map();
  page.redoChapterIds = new Set();
  page.overridesPath = null;
  page.overridesEpubId = null;
  page.detectedChapterCut = null;
  page.detectedChapterCutPath = null;
}

export function nameReusedBook(epubId, name) {
  page.reusedBook = { epubId, name };
}

// A run taken back into view keeps its speed, without touching the setup's radios.
export function followRunSpeed(speed) {
  page.translateSpeed = speed;
}

export function resetBookState() {
  page.assessSeq += 1;
  page.pickedBookStats = null;
  page.assessmentReport = null;
  page.assessedPath = null;
  page.assessedEpubId = null;
  page.detectedSourceLanguage = null;
  page.pickedBook = null;
  setReusedBook(null);
  page.reusedBook = null;
  const panel = byId('translatability-panel');
  if (panel) {
    panel.hidden = true;
    panel.replaceChildren();
  }
  const cover = byId('file-cover-img');
  if (cover) {
    cover.hidden = true;
    cover.removeAttribute('src');
  }
  updateLangSummary();
}

export function wireSetupForm() {
  for (const id of ['mode-batch', 'mode-realtime']) {
    byId(id)?.addEventListener('change', (event) => {
      if (event.target.checked) setTranslateSpeed(event.target.value);
    });
  }
  byId('model-select')?.addEventListener('change', refreshAfterModelChange);
  byId('deep-analysis-toggle')?.addEventListener('change', showVoiceModelRow);
}


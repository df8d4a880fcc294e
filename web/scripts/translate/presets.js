// Named setups: a row above the book step that saves and applies most of the form at
// once. A preset writes its values into storage and then runs the ordinary restore.
import { shell } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { syncTranslateTemperatureControl } from './generation_controls.js';
import { generation, setGenerationSetting } from './generation_rules.js';
import { restoreTargetLanguage, targetLanguage, updateLangSummary } from './languages.js';
import { currentTranslateModel } from './models.js';
import { collectFieldsValue, restoreTranslateSetup, setTranslateSpeed } from './setup_form.js';
import { readJsonSetting, removeSetting, writeSetting } from './storage.js';

export const maxPresets = 20;
export const maxPresetNameLength = 40;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function loadPresets() {
  const stored = readJsonSetting('presets');
  if (!Array.isArray(stored)) return [];
  return stored.filter((entry) => isObject(entry) && typeof entry.name === 'string' && isObject(entry.settings));
}

export function savePresets(list) {
  writeSetting('presets', JSON.stringify(list.slice(0, maxPresets)));
}

export function capturePreset() {
  const checked = (id) => byId(id)?.checked === true;
  return {
    targetLanguage: targetLanguage(),
    model: currentTranslateModel(),
    mode: page.translateSpeed === 'batch' ? 'batch' : 'realtime',
    glossaryOn: checked('glossary-toggle'),
    deepAnalysis: checked('deep-analysis-toggle'),
    glossaryFastModel: byId('glossary-fast-model-select')?.value ?? '',
    glossaryStyleModel: byId('glossary-style-model-select')?.value ?? '',
    namePolicy: document.querySelector('input[name="name-policy"]:checked')?.value ?? '',
    collectFields: collectFieldsValue(),
    temperature: generation.generalTranslateTemperature,
    geminiTemperature: generation.geminiTranslateTemperature,
    anthropicThinking: generation.anthropicThinkingOn,
    deepseekThinking: generation.deepseekThinkingLevel,
    openaiReasoning: generation.openaiReasoningLevel,
    chapterConcurrency: generation.chapterConcurrencyChoice,
    includeColophon: generation.colophonOn,
  };
}

const text = (value) => (typeof value === 'string' ? value : '');
const finite = (value) => typeof value === 'number' && Number.isFinite(value);

export function applyPreset(settings) {
  writeSetting('targetLanguage', text(settings.targetLanguage));
  writeSetting('translateModel', text(settings.model));
  writeSetting('glossaryOn', settings.glossaryOn === true ? '1' : '0');
  writeSetting('deepAnalysis', settings.deepAnalysis === true ? '1' : '0');
  writeSetting('glossaryFastModel', text(settings.glossaryFastModel));
  writeSetting('glossaryStyleModel', text(settings.glossaryStyleModel));
  writeSetting('namePolicy', text(settings.namePolicy));
  if (settings.collectFields == null) removeSetting('collectFields');
  else writeSetting('collectFields', JSON.stringify(settings.collectFields));

  setGenerationSetting(
    'generalTranslateTemperature',
    finite(settings.temperature) ? settings.temperature : generation.generalTranslateTemperature,
  );
  if (finite(settings.geminiTemperature) && settings.geminiTemperature >= 0 && settings.geminiTemperature <= 1.5) {
    setGenerationSetting('geminiTranslateTemperature', settings.geminiTemperature);
  }
  setGenerationSetting('anthropicThinkingOn', settings.anthropicThinking === true);
  setGenerationSetting('deepseekThinkingLevel', settings.deepseekThinking);
  setGenerationSetting('openaiReasoningLevel', settings.openaiReasoning);
  setGenerationSetting('chapterConcurrencyChoice', settings.chapterConcurrency);
  setGenerationSetting('colophonOn', settings.includeColophon === true);

  restoreTargetLanguage();
  updateLangSummary();
  restoreTranslateSetup();
  app.refreshGlossaryInheritLabel();
  app.renderGlossarySummary();
  setTranslateSpeed(settings.mode === 'batch' ? 'batch' : 'realtime');
  syncTranslateTemperatureControl();
  app.refreshPolishTemperature();
  app.refreshSetupPanel();
  app.updateStartGate();
}

// Saves the form under `name`; answers the stored name, or null for an empty one.
export function saveCurrentAsPreset(name) {
  const cut = Array.from(name.trim()).slice(0, maxPresetNameLength).join('');
  if (cut === '') return null;
  const list = loadPresets();
  const entry = { name: cut, settings: capturePreset() };
  const at = list.findIndex((preset) => preset.name === cut);
  if (at >= 0) list[at] = entry;
  else list.unshift(entry);
  savePresets(list);
  return cut;
}

export function renderPresetSelect(chosen = byId('preset-select')?.value ?? '') {
  const select = byId('preset-select');
  if (!select) return;
  const presets = loadPresets();
  const placeholder = document.createElement('option');
  placeholder.value = '';
  placeholder.textContent = uiText('preset.placeholder');
  placeholder.dataset.i18n = 'preset.placeholder';
  const options = presets.map((preset) => {
    const option = document.createElement('option');
    option.value = preset.name;
    option.textContent = preset.name;
    return option;
  });
  select.replaceChildren(placeholder, ...options);
  select.value = presets.some((preset) => preset.name === chosen) ? chosen : '';
  select.hidden = presets.length === 0;
  const remove = byId('preset-delete-btn');
  if (remove) remove.hidden = select.value === '';
}

function closeNameRow() {
  const row = byId('preset-name-row');
  const input = byId('preset-name-input');
  if (row) row.hidden = true;
  if (input) input.value = '';
}

function confirmName() {
  const name = saveCurrentAsPreset(byId('preset-name-input')?.value ?? '');
  if (name === null) return;
  closeNameRow();
  renderPresetSelect(name);
}

export function wirePresetRow() {
  const select = byId('preset-select');
  const input = byId('preset-name-input');
  renderPresetSelect();
  byId('preset-save-btn')?.addEventListener('click', () => {
    const row = byId('preset-name-row');
    if (!row || !input) return;
    row.hidden = false;
    input.value = select?.value ?? '';
    input.focus();
    input.select();
  });
  input?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      confirmName();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeNameRow();
    }
  });
  byId('preset-name-confirm')?.addEventListener('click', confirmName);
  byId('preset-name-cancel')?.addEventListener('click', closeNameRow);
  select?.addEventListener('change', () => {
    const preset = loadPresets().find((entry) => entry.name === select.value);
    byId('preset-delete-btn').hidden = !preset;
    if (preset) applyPreset(preset.settings);
  });
  byId('preset-delete-btn')?.addEventListener('click', async () => {
    const name = select?.value ?? '';
    if (name === '') return;
    const ok = await shell
      .confirm(uiText('preset.delete.message', { name }), { title: uiText('preset.delete.title'), kind: 'warning' })
      .catch(() => false);
    if (ok !== true) return;
    savePresets(loadPresets().filter((preset) => preset.name !== name));
    renderPresetSelect('');
  });
}

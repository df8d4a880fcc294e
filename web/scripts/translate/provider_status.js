// What the pickers show of the provider accounts: tabs, panels, cards and menu groups
// whose provider has no key, the Google free tier's unusable models, and the provider
// a launch still lacks. Nothing is hidden: a family without a key stays choosable.
import { on } from '../shell/events.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { freeTierNotes, keyProviderIds } from './cost_tables.js';
import { modelFamily } from './model_catalog.js';

// Key-store provider by id prefix; ids of no known provider answer "unknown".
const providerPrefixes = [
  ['custom/', 'custom'],
  ['claude-', 'anthropic'],
  ['gpt-', 'openai'],
  ['gemini/', 'gemini'],
  ['mistral/', 'mistral'],
  ['deepseek/', 'deepseek'],
  ['openrouter/', 'openrouter'],
];
export function providerOfModel(id) {
  return providerPrefixes.find(([prefix]) => String(id ?? '').startsWith(prefix))?.[1] ?? 'unknown';
}

export const lockableMenus = Object.freeze([
  'glossary-fast-model-select',
  'glossary-style-model-select',
  'polish-model-select',
  'preview-glossary-model',
  'preview-voice-model',
  'preview-polish-model',
  'critic-model-select',
]);
// Menu group labels that are locked with their provider; any other group never is.
const groupBrands = Object.freeze({
  Anthropic: 'anthropic',
  OpenAI: 'openai',
  Google: 'gemini',
  Mistral: 'mistral',
  OpenRouter: 'openrouter',
});
const lockGlyph = ' 🔒';

const hasKey = (provider) => page.providerKeyStatus?.[provider] === true;
const isCustomEndpointSet = () => Boolean(page.customEndpoint?.baseUrl);

export function familyHasKey(family) {
  if (family === 'custom') return isCustomEndpointSet();
  return hasKey(keyProviderIds[family] ?? family);
}

export function firstModelMissingKey(models) {
  for (const model of models ?? []) {
    if (!model) continue;
    const provider = providerOfModel(model);
    if (provider === 'unknown') continue;
    if (provider === 'custom') {
      if (!isCustomEndpointSet()) return 'custom';
      continue;
    }
    if (!hasKey(provider)) return provider;
  }
  return null;
}

export function allModelsOnGeminiFreeTier(models) {
  const ids = (models ?? []).filter((id) => id);
  return page.geminiTier === 'free' && ids.length > 0 && ids.every((id) => String(id).startsWith('gemini/'));
}

const pickerFamilyOf = (element) => element.dataset.family ?? element.dataset.polishFamily;

export function markModelCardsMissingKey() {
  for (const card of document.querySelectorAll('.model-card')) {
    const radio = card.querySelector('input[name="model-radio"], input[name="polish-model-radio"]');
    if (!radio) continue;
    const family = modelFamily(radio.value);
    card.classList.toggle('card-key-missing', !hasKey(keyProviderIds[family] ?? family));
  }
}

export function lockProviderOptgroups() {
  for (const id of lockableMenus) {
    const menu = document.getElementById(id);
    if (!menu) continue;
    let fallBack = false;
    for (const group of menu.querySelectorAll('optgroup')) {
      const plain = group.label.replace(/\s*\u{1F512}$/u, '');
      const provider = groupBrands[plain];
      if (!provider) continue;
      const locked = !hasKey(provider);
      group.label = locked ? plain + lockGlyph : plain;
      group.disabled = locked;
      if (locked && menu.selectedOptions[0]?.parentElement === group) fallBack = true;
    }
    if (fallBack && [...menu.options].some((option) => option.value === '')) {
      menu.value = '';
      menu.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }
}

export function refreshKeyMarkers() {
  for (const tab of document.querySelectorAll('.family-tab[data-family], .family-tab[data-polish-family]')) {
    tab.classList.toggle('tab-key-missing', !familyHasKey(pickerFamilyOf(tab)));
  }
  for (const panel of document.querySelectorAll('.family-panel[data-family], .family-panel[data-polish-family]')) {
    const note = panel.querySelector('.missing-key-note');
    if (note) note.hidden = familyHasKey(pickerFamilyOf(panel));
  }
  markModelCardsMissingKey();
  lockProviderOptgroups();
  app.updateStartGate();
  app.updatePolishStartGate();
  // The preview's options may be open: their blocker follows the keys too.
  if (page.translateViewState?.kind === 'preview-config') app.renderPreviewStartHint();
}

export function applyGeminiFreeTierLocks() {
  const free = page.geminiTier === 'free';
  for (const radio of document.querySelectorAll('input[name="model-radio"]')) {
    const note = freeTierNotes[radio.value];
    const card = radio.closest('.model-card');
    if (!note || !card) continue;
    const locked = free && !radio.checked;
    radio.disabled = locked;
    card.classList.toggle('model-card--unavailable', locked);
    card.title = free ? uiText(note) : '';
  }
  for (const option of document.querySelectorAll('select option')) {
    const note = freeTierNotes[option.value];
    if (!note) continue;
    option.disabled = free && !option.selected;
    option.title = free ? uiText(note) : '';
  }
}

export function applyGeminiTier() {
  applyGeminiFreeTierLocks();
  if (page.translateProviderTab === 'google') app.switchTranslateFamily('google');
  if (page.polishProviderTab === 'google') app.selectPolishFamily('google');
  app.refreshSetupPanel();
  app.refreshPolishSetup();
  if (page.assessmentReport) app.annotateModelCards(page.assessmentReport);
}

// New keys or a new Google tier change which models and speeds are offered.
on('keys-changed', () => {
  applyGeminiTier();
  refreshKeyMarkers();
});

// Names the setup code already calls.
export const missingKeyProvider = firstModelMissingKey;
export const renderKeyStatusMarks = refreshKeyMarkers;

export const provided = {
  firstModelMissingKey,
  missingKeyProvider,
  allModelsOnGeminiFreeTier,
  allModelsOnGoogleFreeTier: allModelsOnGeminiFreeTier,
  refreshKeyMarkers,
  renderKeyStatusMarks,
  markModelCardsMissingKey,
  lockProviderOptgroups,
  applyGeminiFreeTierLocks,
  renderFreeTierAvailability: applyGeminiFreeTierLocks,
  applyGeminiTier,
};

// What the picker shows of the provider accounts: tabs, panels and cards whose provider
// has no key, the Google free tier's unusable models, and the provider a launch lacks.
import { callFeature, provideFeatures } from '../shell/features.js';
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
function providerOfModel(id) {
  return providerPrefixes.find(([prefix]) => String(id ?? '').startsWith(prefix))?.[1] ?? 'unknown';
}

const hasKey = (provider) => page.providerKeyStatus?.[provider] === true;

export function missingKeyProvider(models) {
  for (const model of models ?? []) {
    if (model === null || model === undefined) continue;
    const provider = providerOfModel(model);
    if (provider === 'unknown') continue;
    if (provider === 'custom' ? !page.customEndpoint?.baseUrl : !hasKey(provider)) return provider;
  }
  return null;
}

export function allModelsOnGoogleFreeTier(models) {
  const ids = models ?? [];
  return page.geminiTier === 'free' && ids.length > 0 && ids.every((id) => String(id).startsWith('gemini/'));
}

export function renderKeyStatusMarks() {
  const missing = (family) => family !== 'custom' && Boolean(keyProviderIds[family]) && !hasKey(keyProviderIds[family]);
  for (const tab of document.querySelectorAll('.family-tab[data-family]')) tab.classList.toggle('tab-key-missing', missing(tab.dataset.family));
  for (const panel of document.querySelectorAll('.family-panel[data-family]')) {
    const note = panel.querySelector('.key-missing-note');
    if (note) note.hidden = !missing(panel.dataset.family);
  }
  for (const card of document.querySelectorAll('.model-card[data-model]')) card.classList.toggle('card-key-missing', missing(modelFamily(card.dataset.model)));
  callFeature('updateStartGate');
  callFeature('updatePolishStartGate');
}

export function renderFreeTierAvailability() {
  const chosen = document.getElementById('model-select')?.value;
  for (const card of document.querySelectorAll('.model-card[data-model]')) {
    const note = freeTierNotes[card.dataset.model];
    if (!note) continue;
    const radio = card.querySelector('input');
    const unavailable = page.geminiTier === 'free' && card.dataset.model !== chosen;
    radio.disabled = unavailable;
    card.classList.toggle('model-card--unavailable', unavailable);
    if (unavailable) card.title = uiText(note);
    else card.removeAttribute('title');
  }
}

provideFeatures({ missingKeyProvider, allModelsOnGoogleFreeTier, renderKeyStatusMarks, renderFreeTierAvailability });

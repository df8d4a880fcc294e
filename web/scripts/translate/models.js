// Which translation model the setup holds, whose key it needs, and choosing one by id.
// `model-select` is the single source of truth; the picker's cards and tabs write it.
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { page } from '../shell/state.js';
import { writeSetting } from './storage.js';

// Key-store provider by id prefix, first match wins.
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
  const model = String(id ?? '');
  if (model === 'o3') return 'openai';
  return providerPrefixes.find(([prefix]) => model.startsWith(prefix))?.[1] ?? 'unknown';
}

// A typed name on the "Type a model name…" entry of a tab: prefixed once.
function typedModel(prefix, input) {
  const name = (input?.value ?? '').trim();
  if (name === '') return '';
  return name.startsWith(prefix) ? name : prefix + name;
}

export function currentTranslateModel() {
  if (page.translateProviderTab === 'custom') {
    const select = byId('custom-model-select');
    if (select?.value === 'custom') return typedModel('custom/', byId('custom-model-input'));
    return select?.value ?? '';
  }
  if (page.translateProviderTab === 'openrouter') {
    const select = byId('openrouter-model-select');
    if (select?.value === 'custom') return typedModel('openrouter/', byId('openrouter-custom-model'));
    return select?.value ?? '';
  }
  return byId('model-select')?.value ?? '';
}

function offers(select, id) {
  return [...(select?.options ?? [])].some((option) => option.value === id);
}

function setModelSelect(id) {
  const select = byId('model-select');
  if (!offers(select, id)) return;
  select.value = id;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

// Chooses the model carrying `id` in the picker; an id the picker does not offer
// changes nothing. Answers whether it chose one.
export function selectTranslateModel(id) {
  if (!id) return false;
  const radio = [...document.querySelectorAll('input.model-radio')].find((input) => input.value === id);
  if (radio) {
    const family = radio.closest('.family-panel')?.dataset.family;
    if (family) app.switchTranslateFamily(family);
    // The picker hears its card change: it writes the select, marks the cards and refreshes.
    radio.checked = true;
    radio.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  }
  if (id.startsWith('openrouter/') && offers(byId('openrouter-model-select'), id)) {
    app.switchTranslateFamily('openrouter');
    byId('openrouter-model-select').value = id;
    setModelSelect(id);
    return true;
  }
  if (id.startsWith('custom/') && page.customEndpoint?.baseUrl && offers(byId('custom-model-select'), id)) {
    app.switchTranslateFamily('custom');
    byId('custom-model-select').value = id;
    setModelSelect(id);
    return true;
  }
  if (offers(byId('model-select'), id) && !document.querySelector('input.model-radio')) {
    // No cards yet: the select is the picker.
    setModelSelect(id);
    return true;
  }
  return false;
}

export function storeTranslateModel(id) {
  if (id) writeSetting('translateModel', id);
}

// The user's short list of OpenRouter models: kept in local storage, edited in the
// settings dialog, and poured into every menu with an OpenRouter group.
import { byId } from '../shell/elements.js';
import { onUiLanguageChange, uiText } from '../shell/i18n.js';
import { defaultOpenRouterModels } from '../translate/model_catalog.js';

export const openRouterStorageKey = 'tarno.openrouterModels';
const prefix = 'openrouter/';
const pickerSelects = ['openrouter-model-select', 'polish-or-model-select'];

export const DEFAULT_OPENROUTER_MODELS = Object.freeze(defaultOpenRouterModels.map(([id, label]) => Object.freeze({ id, label })));

const defaults = () => DEFAULT_OPENROUTER_MODELS.map((entry) => ({ ...entry }));

export function normaliseOpenRouterId(text) {
  const id = String(text ?? '').trim();
  if (!id) return '';
  return id.startsWith(prefix) ? id : prefix + id;
}

export function displayText(entry) {
  return String(entry.label ?? '').trim() || entry.id.slice(prefix.length);
}

export function loadOpenRouterModels(storage = localStorage) {
  let stored;
  try {
    stored = storage.getItem(openRouterStorageKey);
  } catch {
    stored = null;
  }
  if (stored === null) return defaults();
  let parsed;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return defaults();
  }
  if (!Array.isArray(parsed)) return defaults();
  const seen = new Set();
  const list = [];
  for (const element of parsed) {
    const id = normaliseOpenRouterId(element?.id == null ? '' : String(element.id));
    if (!id || seen.has(id)) continue;
    seen.add(id);
    list.push({ id, label: element?.label == null ? '' : String(element.label) });
  }
  return list;
}

export const openRouterModels = loadOpenRouterModels();

function save() {
  try {
    localStorage.setItem(openRouterStorageKey, JSON.stringify(openRouterModels));
  } catch {
    // The list still holds until the page is reloaded.
  }
}

function replaceList(entries) {
  openRouterModels.splice(0, openRouterModels.length, ...entries);
  save();
}

const entryOptions = () => openRouterModels.map((entry) => new Option(displayText(entry), entry.id));

function restore(select, previous) {
  if ([...select.options].some((option) => option.value === previous)) select.value = previous;
}

export function renderOpenRouterOptions() {
  for (const select of document.querySelectorAll('select')) {
    const group = [...select.querySelectorAll('optgroup')].find(
      (candidate) => candidate.label.replace(/\s*\u{1F512}$/u, '') === 'OpenRouter',
    );
    if (!group) continue;
    const previous = select.value;
    group.replaceChildren(...entryOptions());
    restore(select, previous);
  }
  for (const id of pickerSelects) {
    const select = byId(id);
    if (!select) continue;
    const previous = select.value;
    for (const option of [...select.options]) if (option.value !== 'custom') option.remove();
    const typed = [...select.options].find((option) => option.value === 'custom') ?? null;
    for (const option of entryOptions()) select.insertBefore(option, typed);
    restore(select, previous);
  }
}

function showMessage(key, kind) {
  const line = byId('or-models-msg');
  if (!line) return;
  line.textContent = key ? uiText(key) : '';
  line.className = kind ? `provider-msg ${kind}` : 'provider-msg';
}

function changed() {
  renderOpenRouterList();
  renderOpenRouterOptions();
}

export function renderOpenRouterList() {
  const list = byId('or-models-list');
  if (!list) return;
  if (!openRouterModels.length) {
    const empty = document.createElement('li');
    empty.className = 'or-models-empty';
    empty.textContent = uiText('openrouter.editor.empty');
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(
    ...openRouterModels.map((entry) => {
      const item = document.createElement('li');
      item.className = 'or-models-item';
      const name = document.createElement('span');
      name.className = 'or-models-item-name';
      name.textContent = displayText(entry);
      const id = document.createElement('span');
      id.className = 'or-models-item-id';
      id.textContent = entry.id.slice(prefix.length);
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'or-models-item-remove';
      remove.textContent = '✕';
      remove.setAttribute('aria-label', uiText('openrouter.editor.remove.aria', { name: displayText(entry) }));
      remove.addEventListener('click', () => {
        const at = openRouterModels.indexOf(entry);
        if (at >= 0) openRouterModels.splice(at, 1);
        save();
        changed();
      });
      item.append(name, id, remove);
      return item;
    }),
  );
}

export function addOpenRouterModel(idText, labelText) {
  const id = normaliseOpenRouterId(idText);
  if (!id) return 'openrouter.editor.error.noId';
  if (!id.slice(prefix.length).includes('/')) return 'openrouter.editor.error.badFormat';
  if (openRouterModels.some((entry) => entry.id === id)) return 'openrouter.editor.error.duplicate';
  openRouterModels.push({ id, label: String(labelText ?? '').trim() });
  save();
  return null;
}

export function wireOpenRouterEditor() {
  onUiLanguageChange(renderOpenRouterList);
  const idInput = byId('or-model-id-input');
  const labelInput = byId('or-model-label-input');
  const add = () => {
    const problem = addOpenRouterModel(idInput?.value, labelInput?.value);
    if (problem) {
      showMessage(problem, 'error');
      return;
    }
    if (idInput) idInput.value = '';
    if (labelInput) labelInput.value = '';
    showMessage(null);
    changed();
  };
  byId('or-model-add-btn')?.addEventListener('click', add);
  for (const input of [idInput, labelInput]) {
    input?.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      add();
    });
  }
  byId('or-models-reset-btn')?.addEventListener('click', () => {
    replaceList(defaults());
    showMessage('openrouter.editor.resetDone', 'success');
    changed();
  });
}

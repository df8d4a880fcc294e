// The user's own OpenAI-compatible endpoint on the page: the settings section
// (address, key, mode, Test, Save, Remove), the "Your own" picker panels, and the
// endpoint's model group in the glossary and preview menus.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { hasCredentialsInUrl, isLocalEndpoint, normaliseEndpointUrl } from './endpoint_address.js';

export const customModelsKey = 'tarno.customModels';
export const endpointFields = Object.freeze(['baseUrl', 'mode', 'timeoutS', 'parallel', 'maxBlocks', 'retries', 'minWaitS', 'stream', 'maxTokens', 'reasoning']);
const wireNames = Object.freeze({
  baseUrl: 'base_url', mode: 'mode', timeoutS: 'timeout_s', parallel: 'parallel', maxBlocks: 'max_blocks',
  retries: 'retries', minWaitS: 'min_wait_s', stream: 'stream', maxTokens: 'max_tokens', reasoning: 'reasoning',
});
const groupMenus = Object.freeze(['glossary-fast-model-select', 'glossary-style-model-select', 'preview-glossary-model', 'preview-voice-model', 'preview-polish-model']);
const filterThreshold = 12;

export const defaultCustomEndpoint = () => Object.fromEntries(endpointFields.map((field) => [field, field === 'mode' ? 'local' : '']));
page.customEndpoint = defaultCustomEndpoint();
page.customModels = [];
let groupAddedOnce = false;
let endpointReadOnce = false;

export const isCustomEndpointSet = () => Boolean(page.customEndpoint?.baseUrl);
export const isCustomEndpointLocal = () => page.customEndpoint?.mode !== 'cloud';

function readCustomModels() {
  try {
    const parsed = JSON.parse(localStorage.getItem(customModelsKey) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return [...new Set(parsed.map((name) => (name == null ? '' : String(name))).filter(Boolean))];
  } catch {
    return [];
  }
}

function storeCustomModels(models) {
  page.customModels = models;
  try {
    if (models.length) localStorage.setItem(customModelsKey, JSON.stringify(models));
    else localStorage.removeItem(customModelsKey);
  } catch {
    // The list still holds until the page is reloaded.
  }
}

export async function loadCustomEndpoint() {
  const endpoint = defaultCustomEndpoint();
  try {
    const stored = await invoke('get_custom_endpoint');
    for (const field of endpointFields) endpoint[field] = stored?.[wireNames[field]] == null ? '' : String(stored[wireNames[field]]);
    endpoint.mode = endpoint.mode === 'cloud' ? 'cloud' : 'local';
    endpoint.stream = endpoint.stream === 'on' ? 'on' : '';
  } catch (error) {
    debugLog(`[settings] get_custom_endpoint error: ${errorText(error)}`);
    Object.assign(endpoint, defaultCustomEndpoint());
  }
  page.customEndpoint = endpoint;
  page.customModels = readCustomModels();
  refreshCustomPickers();
  if (!endpointReadOnce) {
    endpointReadOnce = true;
    app.restoreCustomTranslateModel();
  }
  app.syncCustomTuningSection();
  app.refreshInlineOptions();
  // The "Your own" tabs carry their lock by whether an address is set.
  for (const tab of document.querySelectorAll('.family-tab[data-family="custom"], .family-tab[data-polish-family="custom"]')) {
    tab.classList.toggle('tab-key-missing', !isCustomEndpointSet());
  }
}

// The endpoint's values as save_custom_endpoint takes them.
export function endpointArgs(endpoint = page.customEndpoint) {
  return Object.fromEntries(endpointFields.map((field) => [field, endpoint[field] ?? '']));
}

// ---- the endpoint's model group in the glossary and preview menus

function refreshCustomGroups() {
  const wanted = isCustomEndpointSet() && page.customModels.length > 0;
  let added = false;
  for (const id of groupMenus) {
    const menu = byId(id);
    if (!menu) continue;
    const previous = menu.value;
    for (const group of menu.querySelectorAll('optgroup[data-custom]')) group.remove();
    if (wanted) {
      const group = document.createElement('optgroup');
      group.dataset.custom = 'true';
      group.label = uiText('glossary.customEndpointGroup');
      group.append(...page.customModels.map((name) => new Option(name, `custom/${name}`)));
      menu.append(group);
      added = true;
    }
    if ([...menu.options].some((option) => option.value === previous)) menu.value = previous;
    else if ([...menu.options].some((option) => option.value === '')) menu.value = '';
  }
  if (added && !groupAddedOnce) {
    groupAddedOnce = true;
    app.restoreGlossaryModelChoices();
  }
}

// ---- the "Your own" panels of the Translate and Polish pickers

function el(tag, { id, className, key, hidden } = {}) {
  const node = document.createElement(tag);
  if (id) node.id = id;
  if (className) node.className = className;
  if (key) setI18nText(node, key);
  if (hidden) node.hidden = true;
  return node;
}

function i18nAttr(node, attribute, key) {
  const spec = node.getAttribute('data-i18n');
  node.setAttribute('data-i18n', spec ? `${spec};[${attribute}]${key}` : `[${attribute}]${key}`);
  node.setAttribute(attribute, uiText(key));
}

function customPanelHost(prefix) {
  return prefix
    ? document.querySelector('.family-panel[data-polish-family="custom"]')
    : document.querySelector('.family-panel[data-family="custom"]');
}

function panelChanged(prefix) {
  if (prefix) {
    app.refreshPolishSetup();
    app.updatePolishStartGate();
  } else {
    app.refreshGlossaryInheritLabel();
    app.refreshAfterModelChange();
    app.updateStartGate();
  }
}

// Builds the panel's controls once; answers false when the panel is not in the page.
function ensureCustomPanel(prefix) {
  if (byId(`${prefix}ce-configured`)) return true;
  const host = customPanelHost(prefix);
  if (!host) return false;
  const none = el('div', { id: `${prefix}ce-not-configured` });
  const add = el('button', { className: 'btn-link missing-key-settings-btn', key: 'common.addInSettings' });
  add.type = 'button';
  add.dataset.openProvider = 'custom';
  none.append(el('p', { className: 'sub-hint', key: 'translate.model.customNone' }), add);

  const configured = el('div', { id: `${prefix}ce-configured`, hidden: true });
  const sending = el('p', { className: 'sub-hint' });
  sending.append(el('span', { key: 'translate.model.customSendingTo' }), ' ', el('code', { id: `${prefix}ce-active-url`, className: 'custom-endpoint-url' }));
  const filter = el('input', { id: `${prefix}custom-model-filter`, className: 'sub-input', hidden: true });
  filter.type = 'search';
  i18nAttr(filter, 'placeholder', 'translate.model.customFilter');
  i18nAttr(filter, 'aria-label', 'translate.model.customFilterAria');
  const select = el('select', { id: `${prefix}custom-model-select`, className: 'sub-select' });
  i18nAttr(select, 'aria-label', 'translate.model.customTab');
  const typed = el('input', { id: `${prefix}custom-model-input`, className: 'sub-input', hidden: true });
  typed.type = 'text';
  i18nAttr(typed, 'placeholder', 'translate.model.customIdPlaceholder');
  const ack = el('div', { id: `${prefix}ce-ack`, className: 'ce-ack', hidden: true });
  const ackLabel = el('label', { className: 'ce-ack-label' });
  const ackCheck = el('input', { id: `${prefix}ce-ack-check` });
  ackCheck.type = 'checkbox';
  ackLabel.append(ackCheck, ' ', el('span', { key: 'translate.model.customWarnAck' }));
  ack.append(
    el('strong', { className: 'ce-ack-title', key: 'translate.model.customWarnTitle' }),
    el('p', { key: 'translate.model.customWarnBody' }),
    el('p', { key: 'translate.model.customWarnAdvice' }),
    ackLabel,
  );
  configured.append(sending, filter, select, typed, el('p', { className: 'sub-hint', key: 'translate.model.customScope' }), ack);
  host.append(none, configured);

  select.addEventListener('change', () => {
    typed.hidden = select.value !== 'custom';
    panelChanged(prefix);
  });
  typed.addEventListener('input', () => panelChanged(prefix));
  ackCheck.addEventListener('change', () => panelChanged(prefix));
  filter.addEventListener('input', () => renderCustomPickerPanel(prefix));
  return true;
}

export function renderCustomPickerPanel(prefix = '') {
  if (!ensureCustomPanel(prefix)) return;
  const none = byId(`${prefix}ce-not-configured`);
  const configured = byId(`${prefix}ce-configured`);
  const select = byId(`${prefix}custom-model-select`);
  const filter = byId(`${prefix}custom-model-filter`);
  const typed = byId(`${prefix}custom-model-input`);
  if (!isCustomEndpointSet()) {
    none.hidden = false;
    configured.hidden = true;
    return;
  }
  none.hidden = true;
  configured.hidden = false;
  byId(`${prefix}ce-active-url`).textContent = page.customEndpoint.baseUrl;
  byId(`${prefix}ce-ack`).hidden = !isCustomEndpointLocal();
  const models = page.customModels;
  filter.hidden = models.length <= filterThreshold;
  if (filter.hidden) filter.value = '';
  const needle = filter.value.trim().toLowerCase();
  let shown = needle ? models.filter((name) => name.toLowerCase().includes(needle)) : [...models];
  const previous = select.value;
  const chosen = previous.startsWith('custom/') ? previous.slice('custom/'.length) : null;
  if (chosen !== null && models.includes(chosen) && !shown.includes(chosen)) shown = [chosen, ...shown];
  const options = shown.map((name) => new Option(name, `custom/${name}`));
  if (needle && !shown.length) {
    const nothing = new Option(uiText('translate.model.customFilterNone'), '');
    nothing.disabled = true;
    options.push(nothing);
  }
  options.push(new Option(uiText('translate.model.customTypeId'), 'custom'));
  select.replaceChildren(...options);
  if ([...select.options].some((option) => option.value === previous && !option.disabled)) select.value = previous;
  else if (!models.length) select.value = 'custom';
  typed.hidden = select.value !== 'custom';
}

export function refreshCustomPickers() {
  refreshCustomGroups();
  renderCustomPickerPanel('');
  renderCustomPickerPanel('polish-');
}

// ---- the settings section

function say(key, kind, values) {
  const line = byId('ce-msg');
  if (!line) return;
  line.textContent = key ? uiText(key, values) : '';
  line.className = kind ? `provider-msg ${kind}` : 'provider-msg';
}

function sayText(text, kind) {
  const line = byId('ce-msg');
  if (!line) return;
  line.textContent = text;
  line.className = `provider-msg ${kind}`;
}

const typedAddress = () => byId('ce-url-input')?.value ?? '';
const selectedMode = () => document.querySelector('input[name="ce-mode"]:checked')?.value === 'cloud' ? 'cloud' : 'local';

function setMode(mode) {
  for (const radio of document.querySelectorAll('input[name="ce-mode"]')) radio.checked = radio.value === mode;
}

export function renderAddressPreview() {
  const preview = byId('ce-url-preview');
  const typed = typedAddress().trim();
  const normalised = normaliseEndpointUrl(typed);
  if (preview) {
    let key = null;
    let values;
    if (typed && hasCredentialsInUrl(typed)) key = 'settings.custom.credentialsInUrl';
    else if (typed && !normalised) key = 'settings.custom.badUrl';
    else if (normalised && normalised !== typed) {
      key = 'settings.custom.willUse';
      values = { url: normalised };
    }
    preview.textContent = key ? uiText(key, values) : '';
    preview.hidden = !key;
  }
  const warning = byId('ce-http-warning');
  if (warning) warning.hidden = !(normalised.startsWith('http://') && !isLocalEndpoint(normalised));
  return normalised;
}

// The address typed, normalised, or null after saying why it cannot be used.
function usableAddress() {
  const typed = typedAddress();
  const normalised = normaliseEndpointUrl(typed);
  if (!normalised) {
    say('settings.custom.badUrl', 'error');
    return null;
  }
  if (hasCredentialsInUrl(typed)) {
    say('settings.custom.credentialsInUrl', 'error');
    return null;
  }
  return normalised;
}

export function resetCustomEndpointForm() {
  const input = byId('ce-url-input');
  if (!input) return;
  input.value = page.customEndpoint?.baseUrl ?? '';
  setMode(isCustomEndpointLocal() ? 'local' : 'cloud');
  const preview = byId('ce-url-preview');
  if (preview) preview.hidden = true;
  const warning = byId('ce-http-warning');
  const address = input.value;
  if (warning) warning.hidden = !(address.startsWith('http://') && !isLocalEndpoint(address));
}

async function testEndpoint(control) {
  const baseUrl = usableAddress();
  if (!baseUrl) return;
  control.disabled = true;
  say('settings.custom.testing', '');
  try {
    const models = await invoke('test_custom_endpoint', { baseUrl, apiKey: (byId('ce-key-input')?.value ?? '').trim() });
    const names = [...new Set((Array.isArray(models) ? models : []).map(String).filter(Boolean))];
    if (names.length) {
      storeCustomModels(names);
      refreshCustomPickers();
      say('settings.custom.testOkModels', 'success', { count: names.length });
    } else {
      say('settings.custom.testOkNoList', 'success');
    }
  } catch (error) {
    sayText(errorText(error), 'error');
  } finally {
    control.disabled = false;
  }
}

async function saveEndpoint(control) {
  const baseUrl = usableAddress();
  if (!baseUrl) return;
  control.disabled = true;
  try {
    const answer = await invoke('save_custom_endpoint', { ...endpointArgs(), baseUrl, mode: selectedMode() });
    const key = (byId('ce-key-input')?.value ?? '').trim();
    if (key) await invoke('save_key', { provider: 'custom', key });
    await loadCustomEndpoint();
    await app.refreshKeyStatuses();
    byId('ce-url-input').value = page.customEndpoint.baseUrl;
    renderAddressPreview();
    say(answer?.job_running ? 'settings.custom.savedAfterJob' : 'settings.custom.saved', 'success');
  } catch (error) {
    sayText(errorText(error), 'error');
  } finally {
    control.disabled = false;
  }
}

async function removeEndpoint(control) {
  control.disabled = true;
  try {
    await invoke('save_custom_endpoint', { ...endpointArgs(defaultCustomEndpoint()), mode: 'local' });
    await invoke('clear_key', { provider: 'custom' });
    storeCustomModels([]);
    await loadCustomEndpoint();
    await app.refreshKeyStatuses();
    byId('ce-url-input').value = '';
    byId('ce-key-input').value = '';
    renderAddressPreview();
    say('settings.custom.removed', 'success');
    if (page.translateProviderTab === 'custom') app.updateStartGate();
  } catch (error) {
    sayText(errorText(error), 'error');
  } finally {
    control.disabled = false;
  }
}

export function wireCustomEndpointForm() {
  const input = byId('ce-url-input');
  if (!input) return;
  input.addEventListener('input', () => {
    const normalised = renderAddressPreview();
    if (!isCustomEndpointSet()) setMode(normalised && isLocalEndpoint(normalised) ? 'local' : 'cloud');
  });
  for (const radio of document.querySelectorAll('input[name="ce-mode"]')) radio.addEventListener('change', renderAddressPreview);
  const test = byId('ce-test-btn');
  const save = byId('ce-save-btn');
  const remove = byId('ce-clear-btn');
  test?.addEventListener('click', () => testEndpoint(test));
  save?.addEventListener('click', () => saveEndpoint(save));
  remove?.addEventListener('click', () => removeEndpoint(remove));
}

// The polish view's model picker: cards by provider family over the hidden
// `polish-sb-model-select`, the one source of truth for the polish model, plus the
// OpenRouter entry and the own endpoint's panel. The translate picker's cards and
// their price marks are shared in shape; the card texts are the polish ones.
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import {
  batchBlockReason, defaultOpenRouterChoice, defaultOpenRouterModels, families, modelCards, modelFamily, tierOf,
} from './model_catalog.js';
import { renderBatchBlockReason } from './model_picker.js';
import {
  element, i18nText, markSelectedCards as markCards, missingKeyNote, modelCard, placeCardsByTier, recordCardHomes, sendCardsHome,
  tabButton, tierTabsAndPanels, typed,
} from './picker_parts.js';

const radioName = 'polish-model-radio';
const defaultPolishModel = 'claude-sonnet-4-6';
const groupingKey = 'tarno.modelGrouping';
const picker = { root: null, home: new Map() };

const hiddenSelect = () => byId('polish-sb-model-select');
const allCards = () => [...(picker.root?.querySelectorAll('.model-card') ?? [])];
const checkedRadio = () => picker.root?.querySelector(`input[name="${radioName}"]:checked`) ?? null;

// The polish card texts are the translate ones under "polish.model.desc.".
const polishDescription = (model) => `polish.model.${model.description.replace(/^model\./, '')}`;

function buildCard(model) {
  return modelCard(model, {
    radioName,
    radioClass: 'polish-model-radio',
    description: polishDescription(model),
    badges: model.badges.filter((key) => key !== 'model.badge.beta1m'),
  });
}

function openRouterPanel(panel) {
  const select = element('select', 'sub-select');
  select.id = 'polish-or-model-select';
  select.setAttribute('aria-label', uiText('provider.openrouter'));
  for (const [id, label] of defaultOpenRouterModels) select.append(new Option(label, id, false, id === defaultOpenRouterChoice));
  select.append(i18nText(new Option('', 'custom'), 'openrouter.model.custom'));
  const input = element('input', 'sub-input');
  input.id = 'polish-or-custom-model';
  input.type = 'text';
  input.placeholder = 'openrouter/provider/model-name';
  input.hidden = true;
  const changed = () => {
    input.hidden = select.value !== 'custom';
    app.refreshPolishSetup();
    app.updatePolishStartGate();
  };
  select.addEventListener('change', changed);
  input.addEventListener('input', changed);
  panel.append(select, input, i18nText(element('p', 'sub-hint'), 'polish.orNoBatch'));
}

const panelNotes = { deepseek: ['polish.deepseekNoBatch', 'translate.model.deepseekReasoningHint'] };

function buildPicker(host) {
  const root = element('div', 'model-picker-ui');
  root.dataset.view = 'provider';
  root.dataset.radioName = radioName;
  const bar = element('div', 'model-picker-bar');
  const grouping = element('div', 'view-toggle view-toggle--compact');
  grouping.dataset.polishModelGrouping = '';
  for (const [mode, key] of [['provider', 'model.view.byProvider'], ['tier', 'model.view.byTier']]) {
    const button = i18nText(element('button', 'view-toggle-btn'), key);
    button.type = 'button';
    button.dataset.viewMode = mode;
    button.addEventListener('click', () => applyPolishGrouping(mode));
    grouping.append(button);
  }
  bar.append(grouping);
  const familyTabs = element('div', 'family-tabs');
  familyTabs.setAttribute('role', 'tablist');
  const familyPanels = element('div', 'family-panels');
  for (const [family, key] of families) {
    const tab = tabButton('family-tab', 'polishFamily', family, key);
    if (family === 'anthropic') tab.classList.add('active');
    if (family === 'deepseek') tab.append(' ', i18nText(element('span', 'tab-badge'), 'model.beta'));
    tab.addEventListener('click', () => {
      if (!tab.classList.contains('tab-disabled')) switchPolishFamily(family);
    });
    familyTabs.append(tab);
    const panel = element('div', 'family-panel');
    panel.dataset.polishFamily = family;
    if (family !== 'custom') panel.append(missingKeyNote(family));
    for (const note of panelNotes[family] ?? []) panel.append(i18nText(element('p', 'sub-hint panel-hint'), note));
    for (const model of modelCards.filter((card) => modelFamily(card.id) === family)) panel.append(buildCard(model));
    if (family === 'openrouter') openRouterPanel(panel);
    if (family === 'custom') panel.append(i18nText(element('p', 'sub-hint'), 'polish.model.customScope'));
    familyPanels.append(panel);
  }
  const [tierTabs, tierPanels] = tierTabsAndPanels(selectPolishTier);
  root.append(bar, familyTabs, tierTabs, familyPanels, tierPanels);
  host.append(root);
  picker.root = root;
  recordCardHomes(allCards(), picker.home);
  root.addEventListener('change', (event) => {
    const radio = event.target;
    if (!(radio instanceof HTMLInputElement) || radio.name !== radioName || !radio.checked) return;
    hiddenSelect().value = radio.value;
    if (root.dataset.view === 'tier') {
      page.polishProviderTab = modelFamily(radio.value);
      applyPolishBatchAvailability(page.polishProviderTab);
    }
    markSelectedCards();
    app.refreshPolishSetup();
    app.updatePolishStartGate();
  });
}

const markSelectedCards = () => markCards(allCards());

// The polish model in force: the own endpoint's or OpenRouter's entry on those tabs,
// else the hidden select.
export function currentPolishModel() {
  if (page.polishProviderTab === 'custom') {
    const select = byId('polish-custom-model-select');
    return select?.value === 'custom' ? typed('custom/', byId('polish-custom-model-input')) : (select?.value ?? '');
  }
  if (page.polishProviderTab === 'openrouter') {
    const select = byId('polish-or-model-select');
    return select?.value === 'custom' ? typed('openrouter/', byId('polish-or-custom-model')) : (select?.value ?? '');
  }
  return hiddenSelect()?.value ?? '';
}

export function switchPolishFamily(family) {
  page.polishProviderTab = family;
  for (const tab of picker.root?.querySelectorAll('.family-tab') ?? []) {
    const on = tab.dataset.polishFamily === family;
    tab.classList.toggle('active', on);
    tab.setAttribute('aria-selected', String(on));
  }
  for (const panel of picker.root?.querySelectorAll('.family-panel') ?? []) panel.classList.toggle('active', panel.dataset.polishFamily === family);
  applyPolishBatchAvailability(family);
  if (family === 'custom') app.refreshCustomPickers();
  const radio = picker.root?.querySelector(`.family-panel[data-polish-family="${family}"] input[name="${radioName}"]:checked`);
  if (radio) hiddenSelect().value = radio.value;
  app.refreshPolishSetup();
  app.updatePolishStartGate();
}

function selectPolishTier(tier) {
  for (const tab of picker.root?.querySelectorAll('.tier-tab') ?? []) tab.classList.toggle('active', tab.dataset.tier === tier);
  for (const panel of picker.root?.querySelectorAll('.tier-panel') ?? []) panel.classList.toggle('active', panel.dataset.tier === tier);
}

function applyPolishGrouping(mode) {
  const root = picker.root;
  if (!root) return;
  const view = mode === 'tier' ? 'tier' : 'provider';
  if (view === 'tier') {
    placeCardsByTier(root, (id) => allCards().find((c) => c.dataset.model === id));
    selectPolishTier(tierOf(checkedRadio()?.value));
    applyPolishBatchAvailability(modelFamily(hiddenSelect()?.value));
  } else if (root.dataset.view === 'tier') {
    sendCardsHome(picker.home);
  }
  root.dataset.view = view;
  for (const button of root.querySelectorAll('[data-polish-model-grouping] .view-toggle-btn')) button.classList.toggle('active', button.dataset.viewMode === view);
  if (view === 'provider') switchPolishFamily(modelFamily(checkedRadio()?.value ?? defaultPolishModel));
  try {
    localStorage.setItem(groupingKey, view);
  } catch {
    // The grouping holds until the page is reloaded.
  }
}

// Batch is refused for some families: the Batch radio is disabled with its reason, and
// a batch choice falls back to realtime.
export function applyPolishBatchAvailability(family) {
  const key = batchBlockReason(family, 'batch.notSupportedOpenRouterSwitch', page.geminiTier);
  const batch = byId('polish-mode-batch');
  if (!batch) return;
  batch.disabled = Boolean(key);
  renderBatchBlockReason(batch, key);
  if (key && page.polishSpeed === 'batch') app.setPolishSpeed('realtime');
}

// Chooses the polish model `id`; an id the picker does not offer changes nothing.
export function selectPolishModel(id) {
  if (!id) return false;
  const radio = allCards().map((card) => card.querySelector('input')).find((input) => input.value === id);
  if (radio) {
    if (picker.root.dataset.view !== 'tier') switchPolishFamily(modelFamily(id));
    radio.checked = true;
    radio.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  }
  const or = byId('polish-or-model-select');
  if (id.startsWith('openrouter/') && or && [...or.options].some((o) => o.value === id)) {
    or.value = id;
    switchPolishFamily('openrouter');
    return true;
  }
  const own = byId('polish-custom-model-select');
  if (id.startsWith('custom/') && own && [...own.options].some((o) => o.value === id)) {
    switchPolishFamily('custom');
    own.value = id;
    app.refreshPolishSetup();
    return true;
  }
  return false;
}

export const polishPickerCards = allCards;

// Builds the picker once, on the polish model chosen by default.
export function mountPolishPicker() {
  const host = byId('polish-model-picker');
  const select = hiddenSelect();
  if (!host || !select || picker.root) return;
  for (const model of modelCards) select.append(new Option(model.name, model.id, false, model.id === defaultPolishModel));
  buildPicker(host);
  const radio = allCards().find((card) => card.dataset.model === defaultPolishModel)?.querySelector('input');
  if (radio) radio.checked = true;
  markSelectedCards();
  let stored = null;
  try {
    stored = localStorage.getItem(groupingKey);
  } catch {
    stored = null;
  }
  if (stored === 'tier') applyPolishGrouping('tier');
  else {
    for (const button of picker.root.querySelectorAll('[data-polish-model-grouping] .view-toggle-btn')) button.classList.toggle('active', button.dataset.viewMode === 'provider');
    switchPolishFamily(page.polishProviderTab || 'anthropic');
  }
}

export const provided = {
  currentPolishModel,
  selectPolishModel,
  selectPolishFamily: switchPolishFamily,
  mountPolishPicker,
};

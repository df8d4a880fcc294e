// The Translation model picker: cards by provider family or by quality tier over the
// hidden `model-select`, which stays the one source of truth for the model id. One radio
// group spans every panel, so browsing tabs never moves the choice; the chip names the
// chosen model and leads back to its card.
import { heldWhileBooting } from '../shell/boot_renders.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { isBuilt } from '../shell/not_built.js';
import { setI18nAttribute, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { freeTierNotes } from './cost_tables.js';
import {
  batchBlockReason,
  defaultOpenRouterChoice,
  defaultOpenRouterModels,
  families,
  modelCards,
  modelFamily,
  modelKnownIssues,
  tierOf,
} from './model_catalog.js';
import {
  element, i18nText, markSelectedCards as markCards, missingKeyNote, modelCard, placeCardsByTier, recordCardHomes, sendCardsHome,
  tabButton, tierTabsAndPanels, typed,
} from './picker_parts.js';
import {
  deepseekPriceWindow,
  estimateTranslateCost,
  hasDeepseekRange,
  hasPrice,
  isDeepseekModel,
  isDeepseekWeekendOffPeak,
  nextHalfPriceTime,
  outputCapOf,
} from './prices.js';
import { peakWindowsSentence } from './pricing_dialog.js';

const radioName = 'model-radio';
const groupingKey = 'tarno.modelGrouping';
const cardCap = 4;
const cardPeekPx = 18;
const peakBadgeEveryMs = 60_000;
const openRouterPlaceholder = 'openrouter/provider/model-name';

const picker = { root: null, home: new Map(), peakTimer: null, observer: null };

const modelSelect = () => byId('model-select');
const allCards = () => [...(picker.root?.querySelectorAll('.model-card') ?? [])];
const checkedRadio = () => picker.root?.querySelector(`input[name="${radioName}"]:checked`) ?? null;
const cardOf = (id) => allCards().find((card) => card.dataset.model === id) ?? null;

// The setup form answers this; the same rule stands in while it is not there.
export function currentModel() {
  const answer = app.currentTranslateModel();
  if (typeof answer === 'string') return answer;
  if (page.translateProviderTab === 'custom') {
    const select = byId('custom-model-select');
    return select?.value === 'custom' ? typed('custom/', byId('custom-model-input')) : (select?.value ?? '');
  }
  if (page.translateProviderTab === 'openrouter') {
    const select = byId('openrouter-model-select');
    return select?.value === 'custom' ? typed('openrouter/', byId('openrouter-custom-model')) : (select?.value ?? '');
  }
  return modelSelect()?.value ?? '';
}

export function modelOptionLabel(id) {
  const option = [...(modelSelect()?.options ?? [])].find((entry) => entry.value === id);
  if (option && option.value !== '__or_custom__') return option.textContent.trim();
  const card = modelCards.find((entry) => entry.id === id);
  if (card) return card.name;
  // A model of one's own endpoint goes by the name the endpoint gives it.
  const own = /^custom\/(.+)$/.exec(String(id ?? ''));
  return own ? own[1] : id;
}

function buildCard(model) {
  const card = modelCard(model, { radioName, radioClass: 'model-radio' });
  setI18nAttribute(card.querySelector('.model-card-stars'), 'title', 'modelCard.stars.title');
  if (model.priceNote) {
    const note = element('span', 'model-card-note', 'ⓘ');
    setI18nAttribute(note, 'title', model.priceNote);
    card.querySelector('.model-card-head').append(note);
  }
  const beta = card.querySelector('.model-card-badge[data-i18n="model.badge.beta1m"]');
  if (beta) setI18nAttribute(beta, 'title', 'translate.badge.beta1m.title');
  return card;
}

const panelHints = {
  openai: 'translate.model.openaiConcurrencyHint',
  mistral: 'translate.model.mistralConcurrencyHint',
  deepseek: 'translate.model.deepseekReasoningHintInline',
};

function openRouterPanel(panel) {
  const select = element('select', 'sub-select');
  select.id = 'openrouter-model-select';
  select.setAttribute('aria-label', uiText('provider.openrouter'));
  for (const [id, label] of defaultOpenRouterModels) select.append(new Option(label, id, false, id === defaultOpenRouterChoice));
  select.append(i18nText(new Option('', 'custom'), 'openrouter.model.custom'));
  const input = element('input', 'sub-input');
  input.id = 'openrouter-custom-model';
  input.type = 'text';
  input.placeholder = openRouterPlaceholder;
  input.hidden = true;
  const hint = i18nText(element('p', 'sub-hint'), 'translate.model.orCustomHint');
  hint.id = 'or-custom-hint';
  hint.hidden = true;
  select.addEventListener('change', () => {
    input.hidden = select.value !== 'custom';
    if (select.value === 'custom') return;
    modelSelect().value = select.value;
    refreshAfterModelChange();
  });
  input.addEventListener('input', () => {
    modelSelect().value = '__or_custom__';
    const name = input.value.trim().replace(/^openrouter\//, '');
    hint.hidden = !(name !== '' && !name.includes('/'));
  });
  panel.append(select, input, hint, i18nText(element('p', 'sub-hint'), 'translate.model.orClaudeCostHint'));
}

function buildPicker(host) {
  const root = element('div', 'model-picker-ui');
  root.dataset.view = 'provider';
  root.dataset.radioName = radioName;

  const bar = element('div', 'model-picker-bar');
  const chip = element('button', 'model-choice-chip');
  chip.type = 'button';
  chip.id = 'model-choice-chip';
  chip.hidden = true;
  const chipName = element('span', 'model-choice-chip-name');
  chipName.id = 'model-choice-chip-name';
  const chipCost = element('span', 'model-choice-chip-cost');
  chipCost.id = 'model-choice-chip-cost';
  const peak = element('span', 'model-choice-chip-peak');
  peak.id = 'model-choice-chip-peak';
  peak.hidden = true;
  chip.append(chipName, chipCost, peak);
  chip.addEventListener('click', revealChosenModel);
  const grouping = element('div', 'view-toggle view-toggle--compact');
  grouping.dataset.modelGrouping = '';
  for (const [mode, key] of [['provider', 'model.view.byProvider'], ['tier', 'model.view.byTier']]) {
    const button = i18nText(element('button', 'view-toggle-btn'), key);
    button.type = 'button';
    button.dataset.viewMode = mode;
    button.addEventListener('click', () => applyModelGrouping(mode, true));
    grouping.append(button);
  }
  const knownIssues = element('button', 'model-known-issues-btn', '⚠');
  knownIssues.type = 'button';
  knownIssues.id = 'model-known-issues-btn';
  knownIssues.hidden = true;
  const issuesBody = element('p', 'model-known-issues-body');
  issuesBody.id = 'model-known-issues-body';
  issuesBody.hidden = true;
  knownIssues.addEventListener('click', () => (issuesBody.hidden = !issuesBody.hidden));
  bar.append(chip, knownIssues, grouping);

  const familyTabs = element('div', 'family-tabs');
  familyTabs.setAttribute('role', 'tablist');
  const familyPanels = element('div', 'family-panels');
  for (const [family, key] of families) {
    const tab = tabButton('family-tab', 'family', family, key);
    if (family === 'deepseek') {
      const beta = i18nText(element('span', 'tab-badge'), 'model.beta');
      beta.title = uiText('model.beta.title');
      tab.append(' ', beta);
    }
    tab.addEventListener('click', () => switchFamily(family));
    familyTabs.append(tab);
    const panel = element('div', 'family-panel');
    panel.dataset.family = family;
    panel.dataset.familyPanel = family;
    if (family !== 'custom') panel.append(missingKeyNote(family));
    if (panelHints[family]) panel.append(i18nText(element('p', 'sub-hint panel-hint'), panelHints[family]));
    for (const model of modelCards.filter((card) => modelFamily(card.id) === family)) panel.append(buildCard(model));
    if (family === 'openrouter') openRouterPanel(panel);
    familyPanels.append(panel);
  }
  const [tierTabs, tierPanels] = tierTabsAndPanels(selectTier);
  const advisorNames = element('p', 'tp-advisor');
  advisorNames.hidden = true;
  root.append(bar, issuesBody, familyTabs, tierTabs, familyPanels, tierPanels);
  host.append(root);
  picker.root = root;
  recordCardHomes(allCards(), picker.home);

  root.addEventListener('change', (event) => {
    const radio = event.target;
    if (!(radio instanceof HTMLInputElement) || radio.name !== radioName || !radio.checked) return;
    modelSelect().value = radio.value;
    // The family follows a card chosen in the tier view, so the key checked is its provider's.
    if (root.dataset.view === 'tier') page.translateProviderTab = modelFamily(radio.value);
    markSelectedCards();
    refreshAfterModelChange();
  });
}

const markSelectedCards = () => markCards(allCards());

// Ticks the card of the select's value, as a restore or a preset leaves it.
export function syncPickerToSelect() {
  const id = modelSelect()?.value;
  const radio = cardOf(id)?.querySelector('input');
  if (radio) radio.checked = true;
  markSelectedCards();
}

export function refreshAfterModelChange() {
  const id = modelSelect()?.value;
  const issueKey = modelKnownIssues[id];
  const issues = byId('model-known-issues-btn');
  if (issues) issues.hidden = !issueKey;
  const issuesBody = byId('model-known-issues-body');
  if (issuesBody) {
    issuesBody.textContent = issueKey ? uiText(issueKey) : '';
    if (!issueKey) issuesBody.hidden = true;
  }
  app.refreshSetupPanel();
  app.refreshGlossaryInheritLabel();
  app.renderGlossarySummary();
  renderModelChoiceChip();
  app.applyInlineProviderOptions();
  app.syncTranslateTemperatureControl();
  app.refreshCurrentBalance();
}

export function switchFamily(family) {
  page.translateProviderTab = family;
  for (const tab of picker.root?.querySelectorAll('.family-tab') ?? []) {
    const on = tab.dataset.family === family;
    tab.classList.toggle('active', on);
    tab.setAttribute('aria-selected', String(on));
  }
  for (const panel of picker.root?.querySelectorAll('.family-panel') ?? []) panel.classList.toggle('active', panel.dataset.family === family);
  requestPanelCaps();
  applyBatchAvailability(family);
  app.renderFreeTierAvailability();
  app.syncCustomTuningSection();
  if (family === 'custom') {
    app.refreshCustomPickers();
    refreshAfterModelChange();
  } else if (family === 'openrouter') {
    refreshAfterModelChange();
  } else {
    const panel = picker.root?.querySelector(`.family-panel[data-family="${family}"]`);
    const radio = panel?.querySelector(`input[name="${radioName}"]:checked`);
    if (radio) {
      modelSelect().value = radio.value;
      refreshAfterModelChange();
    }
  }
  app.refreshGlossaryInheritLabel();
  app.updateStartGate();
}

export function selectTier(tier) {
  for (const tab of picker.root?.querySelectorAll('.tier-tab') ?? []) {
    const on = tab.dataset.tier === tier;
    tab.classList.toggle('active', on);
    tab.setAttribute('aria-selected', String(on));
  }
  for (const panel of picker.root?.querySelectorAll('.tier-panel') ?? []) panel.classList.toggle('active', panel.dataset.tier === tier);
  requestPanelCaps();
}

export function applyModelGrouping(mode, save) {
  const root = picker.root;
  if (!root) return;
  const view = mode === 'tier' ? 'tier' : 'provider';
  if (view === 'tier') {
    placeCardsByTier(root, cardOf);
    const radio = checkedRadio();
    if (radio) {
      modelSelect().value = radio.value;
      refreshAfterModelChange();
    }
    selectTier(radio ? tierOf(radio.value) : 'frontier');
  } else {
    // Only the tier view moves cards away from home.
    if (root.dataset.view === 'tier') sendCardsHome(picker.home);
    switchFamily(modelFamily(checkedRadio()?.value ?? 'gpt-'));
  }
  root.dataset.view = view;
  for (const button of document.querySelectorAll('[data-model-grouping] .view-toggle-btn')) {
    button.classList.toggle('active', button.dataset.viewMode === view);
  }
  if (view === 'tier') applyBatchAvailability(modelFamily(modelSelect()?.value));
  requestPanelCaps();
  if (save) {
    try {
      localStorage.setItem(groupingKey, view);
    } catch {
      // The grouping still applies until the page is reloaded.
    }
  }
}

function storedGrouping() {
  let stored = null;
  try {
    stored = localStorage.getItem(groupingKey);
  } catch {
    stored = null;
  }
  return stored === 'tier' ? 'tier' : 'provider';
}

export function restoreModelGrouping() {
  applyModelGrouping(storedGrouping(), false);
}

export function renderBatchBlockReason(radio, key) {
  const card = radio?.closest('.speed-card');
  if (!card) return;
  const text = key ? uiText(key) : '';
  card.title = text;
  const meta = card.querySelector('.speed-card-meta');
  if (meta) meta.hidden = Boolean(key);
  const reason = card.querySelector('.speed-card-block-reason');
  if (reason) {
    reason.textContent = text;
    reason.hidden = !key;
    if (!reason.id) reason.id = `${radio.id}-block-reason`;
  }
  if (key && reason) radio.setAttribute('aria-describedby', reason.id);
  else radio.removeAttribute('aria-describedby');
}

function setRealtime() {
  if (isBuilt(app.setTranslateSpeed)) {
    app.setTranslateSpeed('realtime');
    return;
  }
  const realtime = byId('mode-realtime');
  if (realtime) realtime.checked = true;
  page.translateSpeed = 'realtime';
  realtime?.dispatchEvent(new Event('change', { bubbles: true }));
}

export function applyBatchAvailability(family) {
  const key = batchBlockReason(family, 'batch.notSupportedOpenRouterSwitch', page.geminiTier);
  const batch = byId('mode-batch');
  if (!batch) return;
  batch.disabled = Boolean(key);
  renderBatchBlockReason(batch, key);
  if (key && (batch.checked || page.translateSpeed === 'batch')) {
    const realtime = byId('mode-realtime');
    if (realtime) realtime.checked = true;
    setRealtime();
  }
}

export function setCardPrice(card, price, range) {
  const mark = card?.querySelector('.model-card-price');
  if (!mark) return;
  if (!mark.dataset.tier) mark.dataset.tier = mark.textContent;
  const id = card.dataset.model ?? '';
  if (price === null || price === undefined) {
    mark.textContent = mark.dataset.tier;
    mark.classList.remove('model-card-price--est');
    mark.removeAttribute('title');
    return;
  }
  mark.classList.add('model-card-price--est');
  if (page.geminiTier === 'free' && freeTierNotes[id]) {
    mark.textContent = uiText('modelCard.unavailableOnFreeTier');
    mark.title = uiText(freeTierNotes[id]);
  } else if (page.geminiTier === 'free' && id.startsWith('gemini/')) {
    mark.textContent = uiText('modelCard.freeOnGoogleFreeTier');
    mark.title = uiText('estimate.freeOnGoogleFreeTierTooltip');
  } else if (range) {
    mark.textContent = `~$${range.low.toFixed(2)}–${range.high.toFixed(2)}`;
    mark.title = uiText('modelCard.estimatedCostRangeTitle');
  } else {
    mark.textContent = `~$${price.toFixed(2)}`;
    mark.title = uiText('modelCard.estimatedCostTitle');
  }
}

// What the setup would cost, minus the model: the setup's own answer when it has one.
function setupCostInputs(report) {
  const given = app.setupCostInputs();
  if (given) return given;
  const chars = page.pickedBookStats?.total_chapter_chars || report?.total_chars || undefined;
  const share = app.translatedShare() ?? 1;
  return {
    glossaryModel: null, voiceModel: null, voiceOn: false, batch: page.translateSpeed === 'batch',
    chars: chars === undefined ? undefined : chars * share, reviewerModel: null, target: null, termPass: false, firstPass: true,
  };
}

export function renderModelCardPrices(report) {
  const truncating = [];
  for (const card of allCards()) {
    card.querySelector('.tp-card-annot')?.remove();
    setCardPrice(card, null);
  }
  if (!report) {
    renderModelChoiceChip();
    return truncating;
  }
  const setup = setupCostInputs(report);
  const required = Number(report.required_output_tokens) || 0;
  for (const card of allCards()) {
    const id = card.dataset.model;
    if (!hasPrice(id)) continue;
    const mayTruncate = required > 0 && outputCapOf(id) < required;
    const part = (rangePoint) =>
      estimateTranslateCost(
        id, setup.glossaryModel, setup.voiceModel, setup.voiceOn, setup.batch, setup.chars, setup.reviewerModel,
        setup.target, setup.termPass, setup.firstPass, null, rangePoint, null, false, 'low',
      ).translate;
    const range = hasDeepseekRange(id) ? { low: part('low'), high: part('high') } : null;
    setCardPrice(card, part('point'), range);
    if (mayTruncate) {
      card.querySelector('.model-card-body')?.append(i18nText(element('span', 'tp-card-annot'), 'modelCard.mayTruncate'));
      truncating.push(card.querySelector('.model-card-name').textContent);
    }
  }
  renderModelChoiceChip();
  return truncating;
}

export function showTruncationAdvisor(report, names) {
  const panel = byId('translatability-panel');
  panel?.querySelector('.tp-advisor')?.remove();
  if (!panel || !(Number(report?.required_output_tokens) > 0) || !names?.length) return;
  panel.append(element('p', 'tp-advisor', uiText('modelAdvisor.warning', { names: [...new Set(names)].join(', ') })));
}

export function renderDeepseekPeakBadge() {
  const badge = byId('model-choice-chip-peak');
  if (!badge) return;
  const window = deepseekPriceWindow();
  if (!isDeepseekModel(currentModel()) || window === 'flat') {
    badge.hidden = true;
    return;
  }
  badge.hidden = false;
  badge.classList.toggle('chip-peak--on', window === 'peak');
  if (window === 'peak') badge.textContent = uiText('model.deepseekPeak', { time: nextHalfPriceTime() });
  else if (isDeepseekWeekendOffPeak()) badge.textContent = uiText('model.deepseekWeekendOffPeak');
  else badge.textContent = uiText('model.deepseekOffPeak');
  badge.title = peakWindowsSentence();
}

export function renderModelChoiceChip() {
  const chip = byId('model-choice-chip');
  if (!chip) return;
  const model = currentModel();
  chip.hidden = !model;
  if (!model) return;
  byId('model-choice-chip-name').textContent = modelOptionLabel(model);
  const radio = checkedRadio();
  const mark = radio && radio.value === model ? radio.closest('.model-card')?.querySelector('.model-card-price--est') : null;
  const cost = byId('model-choice-chip-cost');
  cost.textContent = mark?.textContent ?? '';
  cost.hidden = !cost.textContent;
  setI18nAttribute(chip, 'title', 'model.choiceChip.title');
  renderDeepseekPeakBadge();
}

export function revealChosenModel() {
  const model = currentModel();
  if (picker.root?.dataset.view === 'tier') selectTier(tierOf(model));
  else switchFamily(modelFamily(model));
  const card = checkedRadio()?.closest('.model-card');
  if (card && card.dataset.model === model) card.scrollIntoView({ block: 'nearest' });
}

// Measuring lays the page out: the caps are set once, before the next frame is drawn,
// however many changes ask for them in between.
let capFrame = 0;
function requestPanelCaps() {
  if (capFrame) return;
  capFrame = requestAnimationFrame(() => {
    capFrame = 0;
    capPanelHeights();
  });
}

export function capPanelHeights() {
  for (const panel of document.querySelectorAll('.family-panel.active, .tier-panel.active')) {
    const cards = [...panel.children].filter((child) => child.classList.contains('model-card'));
    if (cards.length <= cardCap) {
      panel.style.maxHeight = '';
      panel.classList.remove('is-card-capped');
      continue;
    }
    const measured = cards[cardCap - 1].getBoundingClientRect().bottom - panel.getBoundingClientRect().top + panel.scrollTop;
    if (measured <= 0) continue;
    const height = `${Math.round(measured + cardPeekPx)}px`;
    if (panel.style.maxHeight !== height) panel.style.maxHeight = height;
    panel.classList.add('is-card-capped');
  }
}

// Builds the picker beside the form's hidden select, once.
export function mountModelPicker() {
  const select = modelSelect();
  const host = byId('model-picker');
  if (!select || !host || picker.root) return;
  select.classList.add('sr-only');
  select.setAttribute('aria-hidden', 'true');
  select.tabIndex = -1;
  buildPicker(host);
  syncPickerToSelect();
  const grouping = storedGrouping();
  // The provider view switches to the chosen card's family as it is applied.
  if (grouping === 'tier') switchFamily(page.translateProviderTab || 'anthropic');
  applyModelGrouping(grouping, false);
  if (typeof ResizeObserver === 'function') {
    picker.observer = new ResizeObserver(() => requestPanelCaps());
    for (const card of allCards()) picker.observer.observe(card);
  }
  clearInterval(picker.peakTimer);
  picker.peakTimer = setInterval(renderDeepseekPeakBadge, peakBadgeEveryMs);
  renderModelChoiceChip();
}

// At start both pickers show the provider tab the markup marks active.
export function takeProviderTabsFromMarkup() {
  const translate = document.querySelector('.family-tab[data-family].active')?.dataset.family;
  const polish = document.querySelector('.family-tab[data-polish-family].active')?.dataset.polishFamily;
  if (translate) page.translateProviderTab = translate;
  if (polish) page.polishProviderTab = polish;
}

export const provided = {
  takeProviderTabsFromMarkup,
  switchTranslateFamily: switchFamily,
  renderModelChoiceChip,
  renderModelCardPrices: heldWhileBooting(renderModelCardPrices),
  applyBatchAvailability,
  modelOptionLabel,
  restoreModelGrouping,
};

// The simple view of the Translate tab: five questions one at a time (book, languages,
// translator, speed, a last look with Start). It owns no setup: every answer is written
// into the standard view's controls, whatever it does not ask about is pinned off before
// anything is priced or started, and Start is the standard Start.
import { invoke, shell } from '../shell/bridge.js';
import { byId, element } from '../shell/elements.js';
import { forwardArrow, languageDisplayName } from '../shell/format.js';
import { onUiLanguageChange, setI18nAttribute, setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { signalTitle } from './assessment.js';
import { keyProviderIds } from './cost_tables.js';
import { estimateSetupCost, isFreeRun } from './estimate.js';
import { generation } from './generation_rules.js';
import { sourceLanguage, targetLanguage } from './languages.js';
import { modelFamily } from './model_catalog.js';
import { currentTranslateModel, selectTranslateModel } from './models.js';
import { setTranslateSpeed } from './setup_form.js';
import { gateState, modelOptionLabel, runForecast, safetyNote, thisBookText } from './start_gate.js';

const VIEW_MODE_KEY = 'tarno.translateViewMode';
const ONBOARDING_KEY = 'tarno.onboardingCompleted';

export const simpleSteps = Object.freeze(['book', 'lang', 'model', 'speed', 'start']);

export const simpleProviders = Object.freeze([
  { family: 'anthropic', label: 'Anthropic', recommended: 'claude-sonnet-5', keyPage: 'https://console.anthropic.com/settings/keys' },
  { family: 'openai', label: 'OpenAI', recommended: 'gpt-5.4', keyPage: 'https://platform.openai.com/api-keys' },
  { family: 'google', label: 'Google', recommended: 'gemini/gemini-3.1-pro-preview', keyPage: 'https://aistudio.google.com/apikey' },
  { family: 'mistral', label: 'Mistral', recommended: 'mistral/mistral-medium-latest', keyPage: 'https://console.mistral.ai/api-keys' },
  { family: 'deepseek', label: 'DeepSeek', recommended: 'deepseek/deepseek-v4-flash', keyPage: 'https://platform.deepseek.com/api_keys' },
]);

// Toggles a simple run never has: each is unticked as the user would, so its own
// change handling runs.
const pinnedToggles = ['glossary-toggle', 'deep-analysis-toggle', 'review-before-translate-toggle', 'review-translation-toggle', 'series-toggle', 'polish-toggle', 'bilingual-toggle'];

const flow = {
  active: false,
  openStep: 'book',
  bookPicked: false,
  provider: null,
  phase: 'provider',
  pinning: false,
  wired: false,
};

const two = (amount) => amount.toFixed(2);
const bookPicked = () => page.translateViewState?.kind === 'file-picked';
const setupShown = () => ['idle', 'file-picked'].includes(page.translateViewState?.kind);
const providerRow = (family) => simpleProviders.find((row) => row.family === family) ?? null;
const stepIndex = (step) => simpleSteps.indexOf(step);

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
  return element;
}

function showText(id, text) {
  const element = byId(id);
  if (!element) return null;
  element.textContent = text ?? '';
  element.hidden = !text;
  return element;
}

function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// ---- The view mode ----

export function currentTranslateViewMode() {
  const stored = readStored(VIEW_MODE_KEY);
  if (stored === 'simple' || stored === 'standard') return stored;
  return readStored(ONBOARDING_KEY) === '1' ? 'standard' : 'simple';
}

export function inSimpleFlow() {
  return flow.active;
}

export function updateViewModeButton() {
  const button = byId('translate-mode-btn');
  if (!button) return;
  button.hidden = !(page.currentTab === 'translate' && setupShown());
  setI18nText(button, flow.active ? 'simple.switch.standard' : 'simple.switch.simple');
  const title = flow.active ? 'simple.switch.toStandard' : 'simple.switch.toSimple';
  setI18nAttribute(button, 'title', title);
  setI18nAttribute(button, 'aria-label', title);
}

export function applyTranslateViewMode() {
  show('translate-layout', !flow.active);
  show('simple-flow', flow.active);
  updateViewModeButton();
  if (!flow.active) return;
  pinSimpleRunDefaults();
  renderSimpleFlow();
}

export function setTranslateViewMode(mode) {
  flow.active = mode === 'simple';
  try {
    window.localStorage.setItem(VIEW_MODE_KEY, flow.active ? 'simple' : 'standard');
  } catch {
    // The choice holds for this session.
  }
  document.body.classList.toggle('simple-view', flow.active);
  updateViewModeButton();
  if (setupShown()) applyTranslateViewMode();
}

// ---- Pinning ----

// What the simple view does not ask about is off or at its default, in memory only, so
// the standard choices are back at the next start.
export function pinSimpleRunDefaults() {
  if (!flow.active || flow.pinning) return;
  flow.pinning = true;
  try {
    for (const id of pinnedToggles) {
      const toggle = byId(id);
      if (!toggle?.checked) continue;
      toggle.checked = false;
      toggle.dispatchEvent(new Event('change', { bubbles: true }));
    }
    Object.assign(generation, {
      anthropicThinkingOn: false,
      deepseekThinkingLevel: 'off',
      openaiReasoningLevel: 'off',
      geminiThinkingLevel: 'low',
      chapterConcurrencyChoice: 1,
      generalTranslateTemperature: 0.3,
      geminiTranslateTemperature: 1,
    });
    page.pendingDeepseekThinking = null;
    page.pendingOpenaiReasoning = null;
    app.applyInlineProviderOptions();
    app.syncTranslateTemperatureControl();
    app.refreshPolishTemperature();
  } finally {
    flow.pinning = false;
  }
}

// ---- Steps ----

function companyHasKey(family) {
  return page.providerKeyStatus?.[keyProviderIds[family] ?? family] === true;
}

export function isStepAnswered(step) {
  if (!bookPicked()) return false;
  switch (step) {
    case 'book':
      return true;
    case 'lang':
      return sourceLanguage() !== targetLanguage();
    case 'model':
      return flow.provider !== null && companyHasKey(flow.provider);
    case 'speed':
      return true;
    default:
      return false;
  }
}

export function firstOpenStep() {
  return simpleSteps.find((step) => step !== 'start' && !isStepAnswered(step)) ?? 'start';
}

export function openSimpleStep(step) {
  const limit = firstOpenStep();
  flow.openStep = stepIndex(step) <= stepIndex(limit) ? step : limit;
  if (flow.openStep === 'model') flow.phase = 'provider';
  if (flow.openStep === 'start') pinSimpleRunDefaults();
  renderSimpleFlow();
  document.querySelector(`[data-simple-step="${flow.openStep}"]`)?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
}

function chooseCompany(family) {
  const row = providerRow(family);
  if (!row) return;
  flow.provider = family;
  selectTranslateModel(row.recommended);
  setTranslateSpeed(page.translateSpeed);
  pinSimpleRunDefaults();
  if (companyHasKey(family)) flow.phase = 'model';
  renderSimpleFlow();
}

function chooseModel(id) {
  selectTranslateModel(id);
  setTranslateSpeed(page.translateSpeed);
  pinSimpleRunDefaults();
  openSimpleStep('speed');
}

// ---- Rendering ----

function mirrorSelect(from, to) {
  const source = byId(from);
  const mirror = byId(to);
  if (!source || !mirror) return;
  if (mirror.options.length !== source.options.length) {
    mirror.replaceChildren(...[...source.options].map((option) => new Option(option.textContent, option.value)));
  }
  mirror.value = source.value;
}

function speedLabel() {
  return uiText(page.translateSpeed === 'batch' ? 'simple.speed.batchShort' : 'simple.speed.realtimeShort');
}

function languageSentence() {
  const source = sourceLanguage();
  const detected = source !== '' && source === page.detectedSourceLanguage;
  return uiText('languages.summary', {
    source: languageDisplayName(source) + (detected ? uiText('languages.detected') : ''),
    target: languageDisplayName(targetLanguage()),
  });
}

function renderWarnings() {
  const source = sourceLanguage();
  const same = source !== '' && source === targetLanguage();
  showText('simple-lang-warning', same ? `⚠ ${uiText('languages.sameWarning', { language: languageDisplayName(targetLanguage()) })}` : '');
  const report = bookPicked() ? page.assessmentReport : null;
  const verdict = report?.verdict;
  const warning = byId('simple-book-warning');
  if (!warning) return;
  if (verdict !== 'yellow' && verdict !== 'red') {
    warning.hidden = true;
    warning.textContent = '';
    return;
  }
  const first = Array.isArray(report.signals) ? report.signals[0] : null;
  warning.textContent = `⚠ ${uiText(`assess.verdict.${verdict}`)}${first ? ` — ${signalTitle(first)}` : ''}`;
  warning.classList.toggle('is-red', verdict === 'red');
  warning.hidden = false;
}

function keyPanel(row) {
  const panel = element('div', 'simple-key-panel');
  const id = `simple-key-input-${row.family}`;
  const label = element('label', 'sub-label', uiText('simple.model.keyPrompt', { provider: row.label }));
  label.htmlFor = id;
  const input = element('input', 'sub-input simple-key-input');
  input.id = id;
  input.type = 'password';
  input.autocomplete = 'off';
  input.spellcheck = false;
  const save = element('button', 'btn-primary btn-small simple-key-save', uiText('simple.model.keySave'));
  save.type = 'button';
  const get = element('button', 'btn-link simple-key-get', uiText('simple.model.keyGet'));
  get.type = 'button';
  get.addEventListener('click', () => shell.openUrl(row.keyPage).catch(() => {}));
  const message = element('p', 'simple-key-msg');
  message.hidden = true;
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      save.click();
    }
  });
  save.addEventListener('click', () => saveKey(row, input, save, message));
  const actions = element('div', 'simple-key-actions');
  actions.append(input, save, get);
  panel.append(label, actions, message);
  return panel;
}

async function saveKey(row, input, button, message) {
  const key = input.value.trim();
  if (key === '') return;
  button.disabled = true;
  message.hidden = false;
  message.className = 'simple-key-msg';
  message.textContent = uiText('simple.model.keySaving');
  try {
    await invoke('save_key', { provider: keyProviderIds[row.family] ?? row.family, key });
    await app.refreshKeyStatuses();
    if (companyHasKey(row.family)) {
      message.hidden = true;
      chooseCompany(row.family);
    } else {
      message.className = 'simple-key-msg is-error';
      message.textContent = uiText('simple.model.keyFailed');
    }
  } catch (error) {
    message.className = 'simple-key-msg is-error';
    message.textContent = `${uiText('simple.model.keyFailed')} ${error?.message ?? String(error)}`;
  } finally {
    button.disabled = false;
  }
}

function renderCompanies() {
  const list = byId('simple-provider-list');
  if (!list) return;
  // A key panel being typed into is kept while the list is redrawn around it.
  if (list.contains(document.activeElement) && document.activeElement?.classList.contains('simple-key-input')) return;
  const rows = simpleProviders.map((row) => {
    const hasKey = companyHasKey(row.family);
    const item = element('li', `simple-provider${flow.provider === row.family ? ' is-chosen' : ''}${hasKey ? '' : ' needs-key'}`);
    item.dataset.family = row.family;
    const button = element('button', 'simple-provider-btn');
    button.type = 'button';
    button.append(
      element('span', 'simple-provider-label', row.label),
      element('span', 'simple-provider-desc', uiText(`simple.provider.${row.family}.desc`)),
      element('span', 'simple-provider-status', hasKey ? '' : uiText('simple.model.needsKey')),
    );
    button.addEventListener('click', () => chooseCompany(row.family));
    item.append(button);
    if (flow.provider === row.family && !hasKey) item.append(keyPanel(row));
    return item;
  });
  list.replaceChildren(...rows);
}

// The standard picker's enabled cards of the chosen company.
function companyCards() {
  return [...document.querySelectorAll('#model-picker input.model-radio')]
    .filter((radio) => !radio.disabled && modelFamily(radio.value) === flow.provider)
    .map((radio) => radio.closest('.model-card'))
    .filter(Boolean);
}

function ownText(node) {
  return [...(node?.childNodes ?? [])].filter((child) => child.nodeType === Node.TEXT_NODE).map((child) => child.textContent).join('').trim();
}

function renderModels() {
  const row = providerRow(flow.provider);
  const list = byId('simple-model-list');
  if (!row || !list) return;
  const lede = byId('simple-model-lede');
  if (lede) lede.textContent = uiText('simple.model.whichLede', { provider: row.label });
  const current = currentTranslateModel();
  const cards = companyCards().map((card) => {
    const id = card.dataset.model;
    const item = element('button', `simple-model-card${id === current ? ' is-chosen' : ''}`);
    item.type = 'button';
    item.dataset.model = id;
    const head = element('span', 'simple-model-head');
    head.append(element('span', 'simple-model-name', ownText(card.querySelector('.model-card-name'))));
    const deprecated = card.querySelector('.model-card-badge[data-i18n="model.badge.deprecating"]');
    if (deprecated) head.append(element('span', 'model-card-badge', deprecated.textContent));
    if (id === row.recommended) head.append(element('span', 'simple-pill', uiText('simple.model.recommended')));
    const stars = card.querySelector('.model-card-stars')?.textContent ?? '';
    const price = card.querySelector('.model-card-price')?.textContent ?? '';
    item.append(head, element('span', 'simple-model-meta', [stars, price].filter(Boolean).join('  ')));
    item.addEventListener('click', () => chooseModel(id));
    return item;
  });
  list.replaceChildren(...cards);
}

function renderCompanyStep() {
  const modelPhase = flow.phase === 'model' && isStepAnswered('model');
  show('simple-provider-phase', !modelPhase);
  show('simple-model-phase', modelPhase);
  if (modelPhase) renderModels();
  else renderCompanies();
}

function renderSpeedStep() {
  const standardBatch = byId('mode-batch');
  const batch = byId('simple-speed-batch');
  const blocked = standardBatch?.disabled === true;
  if (batch) {
    batch.disabled = blocked;
    batch.checked = page.translateSpeed === 'batch';
    batch.closest('.simple-speed-card')?.classList.toggle('is-blocked', blocked);
  }
  const realtime = byId('simple-speed-realtime');
  if (realtime) realtime.checked = page.translateSpeed !== 'batch';
  const reason = byId('mode-batch-block-reason');
  showText('simple-speed-batch-blocked', blocked && reason && !reason.hidden ? reason.textContent : '');
  const priced = bookPicked() && !isFreeRun();
  for (const [speed, id] of [['batch', 'simple-speed-batch-total'], ['realtime', 'simple-speed-realtime-total']]) {
    const estimate = priced ? estimateSetupCost({ asSpeed: speed }) : null;
    const usable = estimate && estimate.unpriced.length === 0 && !(speed === 'batch' && blocked);
    showText(id, usable ? thisBookText(estimate) : '');
  }
}

function receiptRow(termKey, value) {
  const row = element('div', 'simple-receipt-row');
  row.append(element('dt', null, uiText(termKey)), element('dd', null, value));
  return row;
}

function renderStartStep() {
  const receipt = byId('simple-receipt');
  if (!receipt || !bookPicked()) return;
  const optionText = (id) => byId(id)?.selectedOptions?.[0]?.textContent ?? '';
  receipt.replaceChildren(
    receiptRow('simple.receipt.book', page.translateViewState.name ?? ''),
    receiptRow('simple.receipt.language', `${optionText('source-language-select')} ${forwardArrow()} ${optionText('target-language-select')}`),
    receiptRow('simple.receipt.translator', modelOptionLabel(currentTranslateModel())),
    receiptRow('simple.receipt.speed', speedLabel()),
  );
  const blocker = gateState.startBlockerText;
  showText('simple-blocker', blocker ? `⚠ ${blocker}` : '');
  const start = byId('simple-start-btn');
  if (start) {
    start.disabled = byId('start-btn')?.disabled !== false;
    setI18nText(start, page.translateSpeed === 'batch' ? 'simple.start.queue' : 'simple.start');
  }
  const total = byId('simple-total');
  if (!total) return;
  const estimate = estimateSetupCost();
  let figure = '';
  let note = '';
  if (blocker) {
    figure = '';
  } else if (isFreeRun() && estimate) {
    figure = uiText('simple.total.free');
    note = safetyNote();
  } else if (estimate && estimate.unpriced.length === 0) {
    figure = estimate.range
      ? uiText('simple.total.range', { low: two(estimate.range.low), high: two(estimate.range.high) })
      : uiText('simple.total.about', { total: two(estimate.total) });
    note = [runForecast(Boolean(estimate.range)), safetyNote()].filter(Boolean).join(' · ');
  } else {
    figure = uiText('simple.total.unknown');
    note = safetyNote();
  }
  total.textContent = figure;
  showText('simple-total-note', note);
}

function renderProgress() {
  const n = stepIndex(flow.openStep) + 1;
  const fill = byId('simple-progress-fill');
  if (fill) fill.style.width = `${(n / simpleSteps.length) * 100}%`;
  const text = byId('simple-progress-text');
  if (text) text.textContent = uiText('simple.progress', { step: n, total: simpleSteps.length });
  show('simple-back-btn', n > 1);
  const limit = stepIndex(firstOpenStep());
  for (const section of document.querySelectorAll('[data-simple-step]')) {
    const at = stepIndex(section.dataset.simpleStep);
    section.classList.toggle('is-open', at === n - 1);
    section.classList.toggle('is-done', at < n - 1);
    section.classList.toggle('is-locked', at > limit);
  }
}

export function renderSimpleFlow() {
  if (!flow.active || byId('simple-flow')?.hidden !== false) return;
  const picked = bookPicked();
  if (picked !== flow.bookPicked) {
    flow.bookPicked = picked;
    flow.openStep = picked ? 'lang' : 'book';
  }
  if (stepIndex(flow.openStep) > stepIndex(firstOpenStep())) flow.openStep = firstOpenStep();
  mirrorSelect('source-language-select', 'simple-source-select');
  mirrorSelect('target-language-select', 'simple-target-select');
  byId('simple-book-answer').textContent = picked ? (page.translateViewState.name ?? '') : '';
  byId('simple-lang-answer').textContent = picked ? languageSentence() : '';
  byId('simple-model-answer').textContent = flow.provider ? modelOptionLabel(currentTranslateModel()) : '';
  byId('simple-speed-answer').textContent = picked ? speedLabel() : '';
  renderWarnings();
  renderCompanyStep();
  renderSpeedStep();
  if (flow.openStep === 'start') renderStartStep();
  renderProgress();
}

// ---- Wiring ----

function goBack() {
  if (flow.openStep === 'model' && flow.phase === 'model' && isStepAnswered('model')) {
    flow.phase = 'provider';
    renderSimpleFlow();
    return;
  }
  const previous = simpleSteps[Math.max(0, stepIndex(flow.openStep) - 1)];
  openSimpleStep(previous);
  if (previous === 'model' && isStepAnswered('model')) {
    flow.phase = 'model';
    renderSimpleFlow();
  }
}

function languageChanged(from, to) {
  const mirror = byId(from);
  const select = byId(to);
  if (!mirror || !select) return;
  select.value = mirror.value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  renderSimpleFlow();
}

function wireControls() {
  const root = byId('simple-flow');
  root?.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const open = target?.closest('[data-simple-open]');
    if (open) return openSimpleStep(open.dataset.simpleOpen);
    const next = target?.closest('[data-simple-next]');
    if (next) return openSimpleStep(next.dataset.simpleNext);
    if (target?.closest('[data-simple-to-standard]')) return setTranslateViewMode('standard');
    return undefined;
  });
  byId('simple-back-btn')?.addEventListener('click', goBack);
  byId('simple-provider-back')?.addEventListener('click', () => {
    flow.phase = 'provider';
    renderSimpleFlow();
  });
  byId('simple-pick-btn')?.addEventListener('click', () => app.pickBookFile());
  byId('simple-source-select')?.addEventListener('change', () => languageChanged('simple-source-select', 'source-language-select'));
  byId('simple-target-select')?.addEventListener('change', () => languageChanged('simple-target-select', 'target-language-select'));
  for (const speed of ['batch', 'realtime']) {
    byId(`simple-speed-${speed}`)?.addEventListener('change', (event) => {
      if (event.target.checked) setTranslateSpeed(speed);
      renderSimpleFlow();
    });
  }
  byId('simple-start-btn')?.addEventListener('click', () => {
    pinSimpleRunDefaults();
    app.startTranslation();
  });
  byId('translate-mode-btn')?.addEventListener('click', () => setTranslateViewMode(flow.active ? 'standard' : 'simple'));
}

// Once, at start: the stored view, the company of the model the setup holds.
export function wireSimpleFlow() {
  if (flow.wired) return;
  flow.wired = true;
  flow.active = currentTranslateViewMode() === 'simple';
  flow.provider = simpleProviders.find((row) => row.recommended === currentTranslateModel())?.family ?? null;
  wireControls();
  document.body.classList.toggle('simple-view', flow.active);
  updateViewModeButton();
  if (setupShown()) applyTranslateViewMode();
  onUiLanguageChange(() => {
    if (flow.active && setupShown()) renderSimpleFlow();
  });
}

export const provided = {
  currentTranslateViewMode,
  setTranslateViewMode,
  applyTranslateViewMode,
  inSimpleFlow,
  renderSimpleFlow,
  wireSimpleFlow,
  syncTranslateModeBtn: updateViewModeButton,
  updateViewModeButton,
};

// For the page and window tests.
window.__TARNO_SIMPLE__ = Object.freeze({ setTranslateViewMode, currentTranslateViewMode, renderSimpleFlow });

// The generation settings on the Translate view: the provider options box under the
// model picker, the temperature slider and the reasoning marks on model cards. Each
// card group sits over a hidden select that stays the one source of truth.
import { buildCardChoices, syncCardChoice } from '../components/card_choice.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { providerDisplayName } from '../shell/format.js';
import { onUiLanguageChange, setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import {
  chapterConcurrencyCap,
  concurrencyChoices,
  defaultTranslateTemperatureFor,
  effectiveDeepseekLevel,
  generation,
  isAnthropicThinkingModel,
  isDeepseekModel,
  isGeminiThinkingModel,
  isOpenAiReasoningModel,
  reasoningBadgeLevel,
  setGenerationSetting,
  storeTranslateTemperature,
  temperatureInert,
  temperatureProfile,
  translateTemperatureFor,
} from './generation_rules.js';
import { currentTranslateModel, providerOfModel } from './models.js';

const translateSliderMax = 1.5;

// The four reasoning controls: their select, card group, the setting they keep, and the
// catalogue family of their card titles.
const reasoningControls = [
  { id: 'deepseek-thinking', setting: 'deepseekThinkingLevel', titles: 'adv.deepseekThinking.' },
  { id: 'openai-reasoning', setting: 'openaiReasoningLevel', titles: 'adv.openaiReasoning.' },
  { id: 'anthropic-thinking', setting: 'anthropicThinkingOn', titles: 'adv.anthropicThinking.', onOff: true },
  { id: 'gemini-thinking', setting: 'geminiThinkingLevel', titles: 'adv.geminiThinking.' },
];

const selectOf = (id) => byId(`${id}-inline-select`);
const cardsOf = (id) => byId(`${id}-inline-cards`);

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

function settingAsSelectValue(control) {
  const value = generation[control.setting];
  return control.onOff ? (value ? 'on' : 'off') : String(value);
}

// Keeps only the chapters-at-once choices up to the cap and shows the smaller of the
// choice and the cap; answers the shown value.
export function fitConcurrencySelect(select, all, cap, choice) {
  const allowed = all.filter((value) => value <= cap);
  select.replaceChildren(
    ...allowed.map((value) => {
      const option = document.createElement('option');
      option.value = String(value);
      option.textContent = String(value);
      return option;
    }),
  );
  const shown = Math.min(choice, cap);
  const fitted = allowed.includes(shown) ? shown : Math.max(...allowed.filter((value) => value <= shown), allowed[0]);
  select.value = String(fitted);
  return fitted;
}

export function renderConcurrencyCards(value) {
  const select = selectOf('chapter-concurrency');
  const cards = cardsOf('chapter-concurrency');
  if (!select || !cards) return;
  buildCardChoices(select, cards, {
    name: 'chapter-concurrency-card',
    title: (option) => uiText(`adv.chapterConcurrency.card.${option.value}`, { defaultValue: option.textContent }),
  });
  select.value = String(value);
}

export function applyInlineProviderOptions() {
  const model = currentTranslateModel();
  const realtime = page.translateSpeed === 'realtime';
  const cap = realtime ? chapterConcurrencyCap(model) : 0;
  const sections = {
    'deepseek-thinking': model !== '' && isDeepseekModel(model),
    'openai-reasoning': model !== '' && isOpenAiReasoningModel(model),
    'anthropic-thinking': model !== '' && isAnthropicThinkingModel(model),
    'gemini-thinking': model !== '' && isGeminiThinkingModel(model),
    'chapter-concurrency': model !== '' && cap > 1,
  };
  for (const [id, shown] of Object.entries(sections)) show(`${id}-inline-section`, shown);
  const any = Object.values(sections).some(Boolean);
  show('deepseek-inline-options', any);
  if (!any) return;

  const provider = providerOfModel(model);
  const heading = byId('inline-options-heading');
  if (heading) {
    const name = provider === 'custom' ? uiText('translate.model.customTab') : providerDisplayName(provider);
    heading.textContent = uiText('translate.inlineOptions.heading', { provider: name });
  }
  for (const control of reasoningControls) {
    const select = selectOf(control.id);
    if (select) select.value = settingAsSelectValue(control);
  }
  show('deepseek-thinking-inline-temp-note', effectiveDeepseekLevel() !== 'off');
  const concurrency = selectOf('chapter-concurrency');
  if (sections['chapter-concurrency'] && concurrency) {
    const shown = fitConcurrencySelect(concurrency, [...concurrencyChoices], cap, generation.chapterConcurrencyChoice);
    show('chapter-concurrency-inline-note', shown > 1);
    renderConcurrencyCards(shown);
  }
}

// ---- Temperature ----

// Draws one temperature slider for `model`; answers the value it holds.
export function renderTemperatureSlider({ slider, output, band, scale, model, kind, rangeMax }) {
  const profile = temperatureProfile(model);
  const cap = Math.min(rangeMax, profile.cap);
  slider.max = String(cap);
  if (Number(slider.value) > cap) slider.value = String(cap);
  const value = Number(slider.value);
  if (output) output.textContent = value.toFixed(1);
  if (scale.low) setI18nText(scale.low, 'temperature.scale.conservative');
  if (scale.mid) scale.mid.textContent = uiText('temperature.scale.balanced', { value: (cap / 2).toFixed(1) });
  if (scale.high) scale.high.textContent = uiText('temperature.scale.creative', { value: cap.toFixed(1) });
  const range = profile[kind];
  if (band) {
    band.hidden = !range;
    if (range) {
      const left = Math.max(0, (range[0] / cap) * 100);
      const width = Math.min(100, ((range[1] - range[0]) / cap) * 100);
      band.style.left = `${left}%`;
      band.style.width = `${width}%`;
    }
  }
  return value;
}

function translateSliderParts(model) {
  return {
    slider: byId('translate-temperature-slider'),
    output: byId('translate-temperature-value'),
    band: byId('translate-temperature-band'),
    scale: {
      low: byId('translate-temperature-scale-low'),
      mid: byId('translate-temperature-scale-mid'),
      high: byId('translate-temperature-scale-high'),
    },
    model,
    kind: 'translate',
    rangeMax: translateSliderMax,
  };
}

export function syncTranslateTemperatureControl() {
  const section = byId('translate-temperature-section');
  const slider = byId('translate-temperature-slider');
  if (!section || !slider) return;
  const model = currentTranslateModel();
  const hidden = model === '' || temperatureInert(model);
  section.hidden = hidden;
  if (hidden) {
    byId('translate-temperature-popover')?.setAttribute('hidden', '');
    return;
  }
  show('translate-temperature-custom-note', model.startsWith('custom/'));
  slider.max = String(translateSliderMax);
  slider.value = String(translateTemperatureFor(model));
  renderTemperatureSlider(translateSliderParts(model));
}

function wireTemperature() {
  const slider = byId('translate-temperature-slider');
  slider?.addEventListener('input', () => {
    const model = currentTranslateModel();
    const value = Number(slider.value);
    byId('translate-temperature-value').textContent = value.toFixed(1);
    storeTranslateTemperature(model, Math.min(value, temperatureProfile(model).cap));
    app.refreshSetupPanel();
  });
  byId('translate-temperature-reset')?.addEventListener('click', () => {
    const model = currentTranslateModel();
    storeTranslateTemperature(model, defaultTranslateTemperatureFor(model));
    syncTranslateTemperatureControl();
    app.refreshSetupPanel();
  });
}

// ---- Wiring ----

function wireReasoningControl(control) {
  const select = selectOf(control.id);
  const cards = cardsOf(control.id);
  if (!select || !cards) return;
  buildCardChoices(select, cards, {
    name: `${control.id}-card`,
    title: (option) => uiText(`${control.titles}${option.value}`),
  });
  select.addEventListener('change', () => {
    const value = control.onOff ? select.value === 'on' : select.value;
    setGenerationSetting(control.setting, value);
    select.value = settingAsSelectValue(control);
    syncCardChoice(select);
    if (control.id === 'deepseek-thinking') {
      show('deepseek-thinking-inline-temp-note', effectiveDeepseekLevel() !== 'off');
      syncTranslateTemperatureControl();
      app.refreshPolishTemperature();
    }
    app.refreshSetupPanel();
  });
}

export function wireGenerationControls() {
  for (const control of reasoningControls) wireReasoningControl(control);
  const concurrency = selectOf('chapter-concurrency');
  concurrency?.addEventListener('change', () => {
    const value = setGenerationSetting('chapterConcurrencyChoice', concurrency.value);
    show('chapter-concurrency-inline-note', value > 1);
    app.refreshSetupPanel();
  });
  wireTemperature();
  onUiLanguageChange(() => {
    syncTranslateTemperatureControl();
    app.refreshPolishTemperature();
  });
}

// The "✦" reasoning mark on the cards of models that reason at a level of their own.
export function addReasoningBadges() {
  for (const radio of document.querySelectorAll('input.model-radio, input.polish-model-radio')) {
    const level = reasoningBadgeLevel(radio.value);
    const card = radio.closest('label, .model-card');
    if (!level || !card || card.querySelector('.model-card-thinking')) continue;
    const levelText = uiText(`modelCard.level.${level}`);
    const mark = document.createElement('span');
    mark.className = 'model-card-thinking';
    mark.textContent = '✦';
    mark.title = uiText('modelCard.reasoningBadge.title', { level: levelText.toLowerCase() });
    mark.setAttribute('aria-label', uiText('modelCard.reasoningBadge', { level: levelText }));
    const stars = card.querySelector('.model-card-stars');
    if (stars) stars.after(mark);
    else card.append(mark);
  }
}

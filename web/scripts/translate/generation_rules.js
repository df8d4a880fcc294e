// How the language model generates: the remembered values with their validation, the
// per-model rules that decide which of them apply, and what a run sends.
import { page } from '../shell/state.js';
import { readSetting, writeSetting } from './storage.js';

const number = (min, max, fallback) => (text) => {
  const value = text == null || text === '' ? NaN : Number(text);
  return Number.isFinite(value) && value >= min && value <= max ? value : fallback;
};
const oneOf = (allowed, fallback) => (text) => (allowed.includes(text) ? text : fallback);

export const deepseekLevels = Object.freeze(['off', 'low', 'high', 'max']);
export const openaiLevels = Object.freeze(['off', 'low', 'high']);
export const geminiLevels = Object.freeze(['low', 'medium', 'high']);
export const concurrencyChoices = Object.freeze([1, 2, 4, 8]);

// Each value: its storage key, how stored text becomes the value, and how the value is stored.
const settings = {
  generalTranslateTemperature: { key: 'translateTemperature', read: number(0, 1.5, 0.3) },
  geminiTranslateTemperature: { key: 'translateTemperature.gemini', read: number(0, 1.5, 1) },
  generalPolishTemperature: { key: 'polishTemperature', read: number(0, 2, 0.5) },
  geminiPolishTemperature: { key: 'polishTemperature.gemini', read: number(0, 2, 1) },
  deepseekThinkingLevel: { key: 'deepseekThinking', read: oneOf(deepseekLevels, 'high') },
  openaiReasoningLevel: { key: 'openaiReasoning', read: oneOf(openaiLevels, 'low') },
  anthropicThinkingOn: { key: 'anthropicThinking', read: (text) => text === 'on', write: (on) => (on ? 'on' : 'off') },
  geminiThinkingLevel: { key: 'geminiThinking', read: oneOf(geminiLevels, 'low') },
  chapterConcurrencyChoice: { key: 'chapterConcurrency', read: (text) => (concurrencyChoices.includes(Number(text)) ? Number(text) : 1) },
  colophonOn: { key: 'includeColophon', read: (text) => text === 'true', write: (on) => (on ? 'true' : 'false') },
};

// The values of this session, read from storage once when the page loads.
export const generation = {};

export function loadGenerationSettings() {
  for (const [name, { key, read }] of Object.entries(settings)) generation[name] = read(readSetting(key));
}

// Validates `value` as the stored text would be, keeps and stores the result.
export function setGenerationSetting(name, value) {
  const { key, read, write = String } = settings[name];
  const checked = read(typeof value === 'boolean' ? write(value) : value == null ? null : String(value));
  generation[name] = checked;
  writeSetting(key, write(checked));
  return checked;
}

// The Advanced dialog's uncommitted choices win while it is open.
export function effectiveDeepseekLevel() {
  return page.pendingDeepseekThinking ?? generation.deepseekThinkingLevel;
}

export function effectiveOpenaiLevel() {
  return page.pendingOpenaiReasoning ?? generation.openaiReasoningLevel;
}

const lower = (id) => String(id ?? '').toLowerCase();
const withoutPrefix = (id, prefixes) => {
  let rest = String(id ?? '');
  if (rest.startsWith('openrouter/')) rest = rest.slice('openrouter/'.length);
  for (const prefix of prefixes) if (rest.startsWith(prefix)) return rest.slice(prefix.length);
  return rest;
};

export function isGemini3Model(id) {
  const model = String(id ?? '');
  return !model.startsWith('custom/') && model.includes('gemini-3');
}

const inertClaude = new Set(['claude-opus-4-8', 'claude-opus-5', 'claude-sonnet-5', 'claude-haiku-5-5', 'claude-sonnet-5-5']);
const anthropicThinkingModels = new Set(['claude-sonnet-5', 'claude-opus-5', 'claude-haiku-5-5', 'claude-sonnet-5-5']);
const geminiThinkingModels = new Set(['gemini/gemini-3.8-flash', 'gemini/gemini-4-argon']);

// Models that take no temperature, so the control is hidden and the value does nothing.
export function temperatureInert(id) {
  const model = String(id ?? '');
  if (model.startsWith('deepseek/') && effectiveDeepseekLevel() !== 'off') return true;
  if (model === 'gemini/gemini-4-argon') return true;
  const bare = withoutPrefix(model, ['openai/', 'anthropic/']);
  return /^o\d/.test(bare) || bare.startsWith('gpt-5') || bare.startsWith('gpt-6') || inertClaude.has(bare);
}

// The cap and the recommended bands [low, high] for translating and polishing.
export function temperatureProfile(id) {
  const model = String(id ?? '');
  const cap = model.startsWith('claude') ? 1 : 2;
  if (temperatureInert(model)) return { cap, translate: null, polish: null };
  if (model.includes('gemini-3')) return { cap, translate: [0.8, 1], polish: [0.8, 1] };
  if (model.startsWith('claude-haiku')) return { cap, translate: [0, 0.2], polish: [0.3, 0.6] };
  if (model.startsWith('gpt-4.1') || model.startsWith('mistral')) return { cap, translate: [0, 0.3], polish: [0.3, 0.8] };
  return { cap, translate: [0, 0.3], polish: [0.3, 0.7] };
}

export function isAnthropicThinkingModel(id) {
  return anthropicThinkingModels.has(String(id ?? '').replace(/^anthropic\//, ''));
}

export function isGeminiThinkingModel(id) {
  return geminiThinkingModels.has(String(id ?? ''));
}

export function isOpenAiReasoningModel(id) {
  const bare = withoutPrefix(id, ['openai/']);
  return ['gpt-5.6', 'gpt-6-sol', 'gpt-6-luna'].some((prefix) => bare.startsWith(prefix));
}

export function isDeepseekModel(id) {
  return String(id ?? '').startsWith('deepseek/');
}

const chapterConcurrencyCaps = [
  ['deepseek/', 8],
  ['mistral/', 4],
  ['gpt-', 8],
  ['openai/', 8],
];

// How many chapters may run at once for the model; 0 or 1: the choice is not offered.
export function chapterConcurrencyCap(id) {
  const model = lower(id);
  if (model.startsWith('custom/')) {
    const endpoint = page.customEndpoint ?? {};
    const parallel = Number(endpoint.parallel);
    if (endpoint.parallel !== '' && endpoint.parallel != null && Number.isFinite(parallel)) return parallel;
    return endpoint.mode === 'cloud' ? 6 : 1;
  }
  const bare = model.replace(/^openrouter\//, '').replace(/^openai\//, '');
  if (bare === 'gpt-4.1' || bare === 'o3') return 0;
  return chapterConcurrencyCaps.find(([prefix]) => model.startsWith(prefix))?.[1] ?? 0;
}

export function reasoningBadgeLevel(id) {
  const model = String(id ?? '');
  const bare = withoutPrefix(model, ['openai/']);
  if (/^o\d/.test(bare) || bare.startsWith('gpt-5') || bare.startsWith('gpt-6')) return 'low';
  if (model.includes('gemini-3') || model.includes('gemini-2.5-pro')) return 'low';
  return null;
}

// ---- Temperatures ----

export function defaultTranslateTemperatureFor(model) {
  return isGemini3Model(model) ? 1 : 0.3;
}

export function translateTemperatureFor(model) {
  return isGemini3Model(model) ? generation.geminiTranslateTemperature : generation.generalTranslateTemperature;
}

export function storeTranslateTemperature(model, value) {
  setGenerationSetting(isGemini3Model(model) ? 'geminiTranslateTemperature' : 'generalTranslateTemperature', value);
}

export function polishTemperatureFor(model) {
  return isGemini3Model(model) ? generation.geminiPolishTemperature : generation.generalPolishTemperature;
}

export function storePolishTemperature(model, value) {
  setGenerationSetting(isGemini3Model(model) ? 'geminiPolishTemperature' : 'generalPolishTemperature', value);
}

export function clampTemperature(value, model) {
  return Math.min(value, temperatureProfile(model).cap);
}

// ---- What a run sends ----

export function chapterConcurrencyToSend(model, speed) {
  if (speed !== 'realtime') return null;
  const cap = chapterConcurrencyCap(model);
  const choice = generation.chapterConcurrencyChoice;
  if (cap <= 0 || choice <= 1) return null;
  return Math.min(choice, cap);
}

// The generation arguments of a translation run of `model` at `speed`.
export function generationLaunchArgs(model, speed) {
  return {
    translateTemperature: clampTemperature(translateTemperatureFor(model), model),
    anthropicThinking: generation.anthropicThinkingOn && isAnthropicThinkingModel(model) ? 'on' : 'off',
    geminiThinking: isGeminiThinkingModel(model) ? generation.geminiThinkingLevel : 'low',
    deepseekThinking: effectiveDeepseekLevel(),
    openaiReasoning: effectiveOpenaiLevel(),
    chapterConcurrency: chapterConcurrencyToSend(model, speed),
    includeColophon: generation.colophonOn ? true : null,
  };
}

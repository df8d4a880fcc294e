// The page's one cost model: rates in force at an instant, the cost of one call, and
// the translate and polish estimates. The rates are the table the engine prices its
// runs with, bundled from data/prices.json. Every function is synchronous and reads
// nothing but its arguments, the clock and the reasoning settings in force, both of
// which can be replaced (tests price fixed instants).
import priceTable from '../../../data/prices.json' with { type: 'json' };

import { app } from '../shell/wiring.js';
import {
  anthropicThinkingFactors,
  deepseekThinkingFactors,
  estimateConstants as K,
  fixedReasoningFactors,
  geminiThinkingFactors,
  geminiThinkingModels,
  languageTokenFactors,
  openAiHighFactor,
  openAiHighFactorByModel,
  openAiReasoningPrefixes,
} from './cost_tables.js';

const { modelPrices, modelOutputCaps, datedPriceChanges, deepseekFlatRates, deepseekWindows } = priceTable;
const perUnit = priceTable.tokensPerPriceUnit;
const flatUntil = Date.parse(deepseekWindows.flatUntil);
const weekendOffPeakFrom = Date.parse(deepseekWindows.weekendOffPeakFrom);
const peakHours = deepseekWindows.peakHoursUtc; // [from, to) UTC hours, in order
const datedChanges = Object.fromEntries(
  Object.entries(datedPriceChanges).map(([model, list]) => [model, list.map((entry) => ({ ...entry, at: Date.parse(entry.from) }))]),
);

export const builtinModelIds = Object.freeze(Object.keys(modelPrices));

let clock = () => Date.now();
// Replaces the clock every default instant comes from; none restores the real one.
export function setPriceClock(now) {
  clock = typeof now === 'function' ? now : () => Date.now();
}
export function priceNow() {
  return clock();
}

const defaultReasoning = Object.freeze({ deepseekThinking: 'off', openaiReasoning: '', anthropicThinking: false, geminiThinking: 'low' });
const wiredReasoning = () => app.reasoningSettings();
let reasoningSource = wiredReasoning;
// The generation settings own these values; tests outside the page stand in for them.
export function setReasoningSettingsSource(source) {
  reasoningSource = typeof source === 'function' ? source : wiredReasoning;
}
function reasoningInForce() {
  return { ...defaultReasoning, ...(reasoningSource() ?? {}) };
}

const ms = (instant) => (instant instanceof Date ? instant.getTime() : Number(instant));
const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

export function hasPrice(model) {
  return has(modelPrices, String(model ?? ''));
}

export function isDeepseekModel(model) {
  return String(model ?? '').startsWith('deepseek/');
}

function isWeekendUtc(at) {
  const day = new Date(at).getUTCDay();
  return day === 0 || day === 6;
}

function peakWindowOfHour(hour) {
  return peakHours.find(([from, to]) => hour >= from && hour < to) ?? null;
}

export function isDeepseekWeekendOffPeak(instant = clock()) {
  const at = ms(instant);
  return at >= weekendOffPeakFrom && isWeekendUtc(at);
}

export function deepseekPriceWindow(instant = clock()) {
  const at = ms(instant);
  if (at < flatUntil) return 'flat';
  if (isDeepseekWeekendOffPeak(at)) return 'offpeak';
  return peakWindowOfHour(new Date(at).getUTCHours()) ? 'peak' : 'offpeak';
}

export function effectiveRates(model, instant = clock()) {
  const at = ms(instant);
  if (deepseekPriceWindow(at) === 'flat' && has(deepseekFlatRates, model)) return deepseekFlatRates[model];
  const started = (datedChanges[model] ?? []).filter((entry) => entry.at <= at);
  if (started.length) return started[started.length - 1].rates;
  return has(modelPrices, model) ? modelPrices[model] : null;
}

// Not cut to cents: callers format.
export function callCostUsd(model, input, output, cacheWrite, cacheRead, batch, instant = clock()) {
  const at = ms(instant);
  const rates = effectiveRates(model, at);
  if (!rates) return 0;
  let factor = batch ? priceTable.batchFactor : 1;
  if (isDeepseekModel(model) && deepseekPriceWindow(at) === 'offpeak') factor *= deepseekWindows.offPeakFactor;
  const sum = input * rates.input + output * rates.output + cacheWrite * rates.cacheWrite + cacheRead * rates.cacheRead;
  return (sum * factor) / perUnit;
}

function withoutOpenAiPrefix(model) {
  const id = String(model ?? '');
  for (const prefix of ['openrouter/openai/', 'openai/']) if (id.startsWith(prefix)) return id.slice(prefix.length);
  return id;
}

export function isOpenAiReasoningModel(model) {
  const id = withoutOpenAiPrefix(model);
  return openAiReasoningPrefixes.some((prefix) => id.startsWith(prefix));
}

export function reasoningMultiplier(model, deepseekThinkingOn, rangePoint = 'point', openAiHigh = false, anthropicThinking = false, geminiLevel = 'low') {
  const id = String(model ?? '');
  if (anthropicThinking && has(anthropicThinkingFactors, id)) return anthropicThinkingFactors[id];
  if (geminiLevel !== 'low' && geminiThinkingModels.includes(id) && has(geminiThinkingFactors, geminiLevel)) return geminiThinkingFactors[geminiLevel];
  if (deepseekThinkingOn && isDeepseekModel(id)) return deepseekThinkingFactors[rangePoint] ?? deepseekThinkingFactors.point;
  if (openAiHigh && isOpenAiReasoningModel(id)) return openAiHighFactorByModel[withoutOpenAiPrefix(id)] ?? openAiHighFactor;
  return fixedReasoningFactors[id] ?? 1;
}

function tokenizerFamily(model) {
  const id = String(model ?? '').toLowerCase();
  if (id.startsWith('claude-') || id.startsWith('anthropic/')) return 'anthropic';
  if (id.startsWith('gpt-') || id.startsWith('openai/') || ['o1', 'o3', 'o4-mini'].includes(id)) return 'openai';
  if (id.startsWith('gemini/') || id.includes('gemini')) return 'google';
  if (id.startsWith('mistral/') || id.includes('mistral')) return 'mistral';
  return 'other';
}

export function languageTokenFactor(model, target) {
  if (!target || !has(languageTokenFactors, target)) return 1;
  const row = languageTokenFactors[target];
  const family = tokenizerFamily(model);
  return family === 'other' ? Math.max(...Object.values(row)) : row[family];
}

export function outputCapOf(model) {
  const id = String(model ?? '');
  const key = id.slice(id.lastIndexOf('/') + 1);
  return has(modelOutputCaps, key) ? modelOutputCaps[key] : priceTable.defaultOutputCap;
}

export function termPassSlices(chars) {
  return Math.min(K.termPassSliceLimit, Math.max(1, Math.ceil(chars / K.termPassSliceChars)));
}

export function hasDeepseekRange(model) {
  return reasoningInForce().deepseekThinking !== 'off' && isDeepseekModel(model);
}

// Positional, in the order the setup, the Collect tab and the price marks call it.
export function estimateTranslateCost(
  model,
  glossaryModel,
  voiceModel,
  voiceOn,
  batch,
  chars = K.defaultBookChars,
  reviewerModel = null,
  target = null,
  termPassOn = false,
  firstPassOn = true,
  slices = null,
  rangePoint = 'point',
  openAiHigh = null,
  anthropicThinking = null,
  geminiLevel = null,
) {
  const settings = reasoningInForce();
  const openAiHighFlag = openAiHigh ?? settings.openaiReasoning === 'high';
  const anthropicFlag = anthropicThinking ?? (Boolean(settings.anthropicThinking) && has(anthropicThinkingFactors, model));
  const level = geminiLevel ?? settings.geminiThinking ?? 'low';
  const deepseekOn = settings.deepseekThinking !== 'off';

  const input = chars * K.tokensPerChar;
  const output =
    input * K.outputPerInput * languageTokenFactor(model, target) *
    reasoningMultiplier(model, deepseekOn, rangePoint, openAiHighFlag, anthropicFlag, level);
  const requests = Math.max(1, Math.round(chars / K.charsPerChunk));
  const at = clock();
  const translate = callCostUsd(
    model, input, output,
    requests * K.cachedPromptTokens * K.cacheWriteFactor, requests * K.cachedPromptTokens,
    batch, at,
  );

  let glossary = 0;
  if (glossaryModel) {
    if (firstPassOn) glossary += callCostUsd(glossaryModel, K.glossaryFirstPassInput, K.glossaryFirstPassOutput, 0, 0, false, at);
    if (termPassOn) {
      const count = slices ?? termPassSlices(chars);
      glossary += callCostUsd(glossaryModel, count * K.termPassSliceChars * K.tokensPerChar, count * K.termPassSliceOutput, 0, 0, false, at);
    }
  }
  const voicePassModel = voiceModel || model;
  const voice = voiceOn ? callCostUsd(voicePassModel, K.voiceInput, K.voiceOutput, 0, 0, false, at) : 0;
  const review = reviewerModel
    ? callCostUsd(
        reviewerModel,
        input * (1 + K.outputPerInput * languageTokenFactor(reviewerModel, target)),
        requests * K.reviewerOutputPerChunk, 0, 0, false, at,
      )
    : 0;

  const unpriced = [];
  if (!hasPrice(model)) unpriced.push('translate');
  if (glossaryModel && (firstPassOn || termPassOn) && !hasPrice(glossaryModel)) unpriced.push('glossary');
  if (voiceOn && !hasPrice(voicePassModel)) unpriced.push('voice');
  if (reviewerModel && !hasPrice(reviewerModel)) unpriced.push('review');
  return { total: translate + glossary + voice + review, translate, glossary, voice, review, unpriced };
}

export function estimatePolishCost(polishModel, criticModel, chars, chapters, batch, target) {
  const chapterCount = Math.max(1, chapters || 0);
  const at = clock();
  const critic = criticModel
    ? callCostUsd(
        criticModel,
        ((chars / chapterCount) * K.polishInPerChar + K.polishCriticInputPerChapter) * chapterCount,
        K.polishCriticOutputPerChapter * chapterCount, 0, 0, false, at,
      )
    : 0;
  const polish = callCostUsd(
    polishModel, chars * K.polishInPerChar,
    chars * K.polishOutPerChar * languageTokenFactor(polishModel, target),
    0, K.polishCacheReadPerChapter * chapterCount, batch, at,
  );
  const unpriced = [];
  if (!hasPrice(polishModel)) unpriced.push('polish');
  if (criticModel && !hasPrice(criticModel)) unpriced.push('critic');
  return { total: critic + polish, critic, polish, unpriced };
}

// "HH:MM" in the local zone of a UTC hour; the offset (minutes east of UTC) is the
// machine's unless given.
export function utcHourToLocalClock(hour, offsetMinutes = -new Date(clock()).getTimezoneOffset()) {
  const minutes = (((hour * 60 + offsetMinutes) % 1440) + 1440) % 1440;
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

export function peakWindowsLocal(offsetMinutes) {
  return peakHours.map(([from, to]) => [utcHourToLocalClock(from, offsetMinutes), utcHourToLocalClock(to, offsetMinutes)]);
}

export function nextHalfPriceTime(instant = clock(), offsetMinutes) {
  const at = ms(instant);
  const first = peakHours[0][0];
  if (isDeepseekWeekendOffPeak(at)) return utcHourToLocalClock(first, offsetMinutes);
  const hour = new Date(at).getUTCHours();
  const window = peakWindowOfHour(hour);
  if (window) return utcHourToLocalClock(window[1], offsetMinutes);
  const next = peakHours.find(([from]) => from > hour);
  return utcHourToLocalClock(next ? next[0] : first, offsetMinutes);
}

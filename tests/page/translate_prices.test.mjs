// The cost model under node with a fixed clock: the worked figures of the price table,
// the dated price changes and DeepSeek's windows at chosen instants.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { beforeEach, test } from 'node:test';

import * as prices from '../../web/scripts/translate/prices.js';

// A weekday hour outside DeepSeek's flat period and away from every dated change.
const ordinaryInstant = Date.parse('2026-10-14T12:00:00Z');
const at = (iso) => prices.setPriceClock(() => Date.parse(iso));
const near = (actual, expected, digits, label) =>
  assert.ok(Math.abs(actual - expected) < 0.5 * 10 ** -digits, `${label}: ${actual} is not ${expected}`);

// Under node nothing is wired: every test starts from the estimator's own defaults.
beforeEach(() => {
  prices.setPriceClock(null);
  prices.setReasoningSettingsSource(() => ({}));
});

test('the page reads the same price table as the engine', () => {
  const table = JSON.parse(readFileSync(new URL('../../data/prices.json', import.meta.url), 'utf8'));
  assert.deepEqual(prices.builtinModelIds, Object.keys(table.modelPrices));
  assert.equal(prices.builtinModelIds.length, 28);
});

test('worked figures: translate, glossary, voice and polish', () => {
  prices.setPriceClock(() => ordinaryInstant);
  const sonnet = 'claude-sonnet-4-6';
  const haiku = 'claude-haiku-4-5-20251001';
  const realtime = prices.estimateTranslateCost(sonnet, null, null, false, false);
  near(realtime.translate, 2.1658, 4, 'translate');
  assert.deepEqual(realtime.unpriced, []);
  near(prices.estimateTranslateCost(sonnet, null, null, false, true).translate, 1.0829, 4, 'translate in batch');

  const firstPass = prices.estimateTranslateCost(sonnet, haiku, null, false, false);
  near(firstPass.glossary, 0.0672, 4, 'glossary first pass');
  const termPass = prices.estimateTranslateCost(sonnet, haiku, null, false, false, 280_000, null, null, true, false);
  assert.equal(prices.termPassSlices(280_000), 3);
  near(termPass.glossary, 0.1512, 4, 'term pass');
  near(prices.estimateTranslateCost(sonnet, null, sonnet, true, false).voice, 0.1344, 4, 'voice');

  const polish = prices.estimatePolishCost(sonnet, haiku, 280_000, 20, false, null);
  near(polish.critic, 0.2868, 4, 'critic');
  near(polish.polish, 2.688, 4, 'polish');
  near(polish.total, 2.9748, 4, 'polish total');
});

test('dated price changes take effect at their instant', () => {
  const cases = [
    ['gemini/gemini-4-argon', '2026-11-30T23:59:59Z', { input: 2, output: 10 }],
    ['gemini/gemini-4-argon', '2026-12-01T00:00:00Z', { input: 4, output: 20 }],
    ['gemini/gemini-3.8-flash', '2026-12-31T23:59:59Z', { input: 0.75, output: 3.75 }],
    ['gemini/gemini-3.8-flash', '2027-01-01T00:00:00Z', { input: 1.5, output: 7.5 }],
  ];
  for (const [model, iso, expected] of cases) {
    at(iso);
    const rates = prices.effectiveRates(model);
    assert.deepEqual({ input: rates.input, output: rates.output }, expected, `${model} at ${iso}`);
  }
});

test('DeepSeek windows and what a call costs in them', () => {
  const windows = [
    ['2026-08-16T15:59:00Z', 'flat'],
    ['2026-08-16T16:00:00Z', 'offpeak'], // a Sunday before the weekend rule
    ['2026-08-22T02:00:00Z', 'peak'], // Saturday before the weekend rule starts
    ['2026-08-29T02:00:00Z', 'offpeak'], // Saturday after it
    ['2026-10-14T03:59:00Z', 'peak'],
    ['2026-10-14T04:00:00Z', 'offpeak'],
    ['2026-10-14T06:00:00Z', 'peak'],
    ['2026-10-14T10:00:00Z', 'offpeak'],
  ];
  for (const [iso, expected] of windows) assert.equal(prices.deepseekPriceWindow(Date.parse(iso)), expected, iso);

  // One million input tokens of V4 Flash: flat 0.14, peak 0.30, off-peak half, batch off-peak a quarter.
  const flash = 'deepseek/deepseek-v4-flash';
  const costs = [
    ['2026-08-16T15:59:00Z', false, 0.14],
    ['2026-08-16T16:00:00Z', false, 0.15],
    ['2026-10-14T03:59:00Z', false, 0.3],
    ['2026-10-14T04:00:00Z', true, 0.075],
    ['2026-08-29T02:00:00Z', false, 0.15],
  ];
  for (const [iso, batch, expected] of costs) {
    at(iso);
    near(prices.callCostUsd(flash, 1_000_000, 0, 0, 0, batch), expected, 9, `${iso} batch=${batch}`);
  }
});

test('local clock texts of the peak windows and the next half-price time', () => {
  assert.deepEqual(prices.peakWindowsLocal(120), [['03:00', '06:00'], ['08:00', '12:00']]);
  assert.deepEqual(prices.peakWindowsLocal(-330), [['19:30', '22:30'], ['00:30', '04:30']]);
  const cases = [
    ['2026-10-14T02:30:00Z', '06:00'], // inside the first window: its end
    ['2026-10-14T07:00:00Z', '12:00'], // inside the second
    ['2026-10-14T04:30:00Z', '08:00'], // between them: the next start
    ['2026-10-14T12:00:00Z', '03:00'], // after both: tomorrow's first start
    ['2026-08-29T08:00:00Z', '03:00'], // weekend off-peak
  ];
  for (const [iso, expected] of cases) assert.equal(prices.nextHalfPriceTime(Date.parse(iso), 120), expected, iso);
});

test('language and reasoning factors, caps and slices', () => {
  const factors = [
    ['openrouter/meta-llama/llama-4-maverick', 'Japanese', 1.28],
    ['deepseek/deepseek-v4-pro', 'Japanese', 1.28],
    ['gemini/gemini-3.8-flash', 'Japanese', 0.88],
    ['claude-sonnet-4-6', 'Malayalam', 3.98],
    ['gpt-5.4', 'Swedish', 1],
    ['gpt-5.4', null, 1],
  ];
  for (const [model, target, expected] of factors) assert.equal(prices.languageTokenFactor(model, target), expected, `${model} ${target}`);

  const reasoning = [
    [['claude-sonnet-5', false, 'point', false, true], 1.8],
    [['claude-haiku-5-5', false, 'point', false, true], 4.5],
    [['gemini/gemini-4-argon', false, 'point', false, false, 'high'], 5.3],
    [['deepseek/deepseek-v4-pro', true, 'low'], 3.4],
    [['deepseek/deepseek-v4-pro', true, 'high'], 7.8],
    [['deepseek/deepseek-v4-pro', true], 4.3],
    [['openrouter/openai/gpt-6-sol', false, 'point', true], 1.15],
    [['gpt-5.6-luna', false, 'point', true], 1.7],
    [['gemini/gemini-3.1-pro-preview', false], 1.9],
    [['gpt-4.1', false, 'point', true], 1],
  ];
  for (const [args, expected] of reasoning) assert.equal(prices.reasoningMultiplier(...args), expected, args.join(' '));

  assert.equal(prices.outputCapOf('gemini/gemini-4-argon'), 32_768);
  assert.equal(prices.outputCapOf('openrouter/x/unknown'), 16_384);
  assert.deepEqual([0, 1_400_000, 2_000_000].map(prices.termPassSlices), [1, 11, 12]);
});

test('unpriced passes count 0 and are named; edge sizes', () => {
  prices.setPriceClock(() => ordinaryInstant);
  const own = prices.estimateTranslateCost('custom/llama', null, null, false, false);
  assert.equal(own.translate, 0);
  assert.deepEqual(own.unpriced, ['translate']);
  const style = prices.estimateTranslateCost('claude-sonnet-4-6', null, 'custom/llama', true, false);
  assert.equal(style.voice, 0);
  assert.deepEqual(style.unpriced, ['voice']);
  // No characters still make one request with its cached prompt.
  assert.ok(prices.estimateTranslateCost('claude-sonnet-4-6', null, null, false, false, 0).translate > 0);
  const none = prices.estimatePolishCost('claude-sonnet-4-6', null, 1000, 0, false, null);
  const one = prices.estimatePolishCost('claude-sonnet-4-6', null, 1000, 1, false, null);
  assert.equal(none.total, one.total);
});

test('DeepSeek thinking in force widens the estimate into a range', () => {
  prices.setPriceClock(() => ordinaryInstant);
  prices.setReasoningSettingsSource(() => ({ deepseekThinking: 'high' }));
  const pro = 'deepseek/deepseek-v4-pro';
  assert.equal(prices.hasDeepseekRange(pro), true);
  const [low, point, high] = ['low', 'point', 'high'].map(
    (range) => prices.estimateTranslateCost(pro, null, null, false, false, 280_000, null, null, false, true, null, range).translate,
  );
  assert.ok(low < point && point < high, `${low} ${point} ${high}`);
  prices.setReasoningSettingsSource(() => ({ deepseekThinking: 'off' }));
  assert.equal(prices.hasDeepseekRange(pro), false);
});

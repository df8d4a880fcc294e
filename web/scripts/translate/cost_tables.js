// Estimation constants of the cost model: how many tokens a book becomes, per language
// and per reasoning setting. The rates themselves live in data/prices.json.

// Output tokens of a translation into the language, relative to the baseline, per
// tokenizer family.
const languageRows = [
  ['Malayalam', 1.44, 3.98, 1.32, 1.82],
  ['Tamil', 1.46, 3.01, 1.07, 1.56],
  ['Telugu', 1.44, 2.82, 1.29, 1.62],
  ['Bengali', 1.26, 2.7, 0.88, 1.48],
  ['Thai', 1.46, 2.65, 1.15, 1.73],
  ['Greek', 1.58, 2.45, 1.57, 1.52],
  ['Marathi', 1.35, 2.39, 1.02, 1.56],
  ['Urdu', 1.23, 2.39, 1.11, 1.28],
  ['Hindi', 1.17, 2.19, 0.96, 1.3],
  ['Persian', 1.14, 1.92, 1.06, 1.03],
  ['Belarusian', 1.49, 1.91, 1.58, 1.57],
  ['Arabic', 1.02, 1.82, 1.07, 0.92],
  ['Hebrew', 1.1, 1.67, 1.25, 1.18],
  ['Vietnamese', 1.09, 1.67, 0.99, 1.01],
  ['Korean', 1.09, 1.61, 1, 0.95],
  ['Latvian', 1.35, 1.43, 1.37, 1.4],
  ['Albanian', 1.35, 1.41, 1.41, 1.32],
  ['Filipino', 1.25, 1.41, 1.31, 1.34],
  ['Ukrainian', 1.3, 1.37, 1.17, 1.26],
  ['Icelandic', 1.19, 1.33, 1.34, 1.36],
  ['Russian', 1.06, 1.35, 1.01, 1.11],
  ['Turkish', 1.05, 1.35, 0.99, 1.04],
  ['Finnish', 1.15, 1.34, 1.2, 1.17],
  ['Macedonian', 1.31, 1.34, 1.28, 1.2],
  ['Lithuanian', 1.26, 1.33, 1.23, 1.26],
  ['Hungarian', 1.32, 1.22, 1.21, 1.15],
  ['Serbian (Cyrillic)', 1.32, 1.26, 1.25, 1.21],
  ['Swahili', 1.1, 1.31, 1.18, 1.29],
  ['Bulgarian', 1.27, 1.28, 1.17, 1.19],
  ['Japanese', 1.23, 1.28, 0.88, 1.12],
  ['Slovak', 1.25, 1.25, 1.17, 1.19],
  ['Estonian', 1.1, 1.24, 1.13, 1.13],
  ['German', 0.96, 1.21, 0.96, 0.93],
  ['Polish', 1.21, 1.19, 1.09, 1.12],
  ['Malay', 0.96, 1.2, 0.89, 0.97],
  ['Romanian', 1.2, 1.15, 1.14, 1.14],
  ['Czech', 1.18, 1.14, 1.1, 1.09],
  ['Indonesian', 0.91, 1.18, 0.84, 0.95],
  ['Mandarin (Simplified)', 0.94, 1.15, 0.8, 1.08],
  ['Mandarin (Traditional)', 1.05, 1.14, 0.82, 1.07],
  ['Slovenian', 1.12, 1.08, 1.14, 1.13],
  ['Catalan', 1.09, 1.08, 1.12, 1.03],
  ['French', 1, 1.12, 1.01, 0.95],
  ['Bosnian', 1.11, 1.08, 1.08, 1.11],
  ['Croatian', 1.1, 1.06, 1.08, 1.11],
];

export const languageTokenFactors = Object.freeze(
  Object.fromEntries(
    languageRows.map(([language, openai, anthropic, google, mistral]) => [
      language,
      Object.freeze({ openai, anthropic, google, mistral }),
    ]),
  ),
);

// Hidden reasoning is billed as output: multipliers of a pass's output tokens.
export const anthropicThinkingFactors = Object.freeze({
  'claude-opus-5': 1.8,
  'claude-sonnet-5': 1.8,
  'claude-haiku-5-5': 4.5,
  'claude-sonnet-5-5': 4.5,
});
export const anthropicThinkingModels = Object.freeze(Object.keys(anthropicThinkingFactors));
export const geminiThinkingModels = Object.freeze(['gemini/gemini-3.8-flash', 'gemini/gemini-4-argon']);
export const geminiThinkingFactors = Object.freeze({ medium: 3, high: 5.3 });
export const deepseekThinkingFactors = Object.freeze({ point: 4.3, low: 3.4, high: 7.8 });
export const openAiHighFactor = 1.7;
export const openAiHighFactorByModel = Object.freeze({ 'gpt-5.6-terra': 1.15, 'gpt-6-sol': 1.15 });
export const openAiReasoningPrefixes = Object.freeze(['gpt-5.6', 'gpt-6-sol', 'gpt-6-luna']);
export const fixedReasoningFactors = Object.freeze({ 'gemini/gemini-3.1-pro-preview': 1.9 });

export const estimateConstants = Object.freeze({
  defaultBookChars: 280_000,
  tokensPerChar: 0.33,
  outputPerInput: 1.284,
  charsPerChunk: 22_000,
  cachedPromptTokens: 2_740,
  cacheWriteFactor: 0.46,
  glossaryFirstPassInput: 32_200,
  glossaryFirstPassOutput: 7_000,
  termPassSliceChars: 130_000,
  termPassSliceOutput: 1_500,
  termPassSliceLimit: 12,
  voiceInput: 19_800,
  voiceOutput: 5_000,
  reviewerOutputPerChunk: 300,
  polishInPerChar: 0.81,
  polishOutPerChar: 0.46,
  polishCacheReadPerChapter: 12_600,
  polishCriticInputPerChapter: 1_500,
  polishCriticOutputPerChapter: 300,
});

// Why a Google model cannot serve a book on Google's free tier.
export const freeTierNotes = Object.freeze({
  'gemini/gemini-3.1-pro-preview': 'model.freeTier.notOnPlan',
  'gemini/gemini-3.8-flash': 'model.freeTier.dailyCapTooLow',
  'gemini/gemini-4-argon': 'model.freeTier.notOnPlan',
});

export const keyProviderIds = Object.freeze({
  anthropic: 'anthropic',
  openai: 'openai',
  google: 'gemini',
  mistral: 'mistral',
  deepseek: 'deepseek',
  openrouter: 'openrouter',
});

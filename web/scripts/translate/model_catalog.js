// The built-in models as the picker shows them, grouped by provider family and by
// quality tier, and the family rules every part of the setup shares.

// [id, name, stars, static price mark, badge keys, price-note key, description key]
const rows = [
  ['claude-haiku-4-5-20251001', 'Claude Haiku 4.5', 3, '$', [], null, 'model.desc.haiku45'],
  ['claude-haiku-5-5', 'Claude Haiku 5.5', 3, '$', [], 'price.haiku55', 'model.desc.haiku55'],
  ['claude-sonnet-4-6', 'Claude Sonnet 4.6', 4, '$$', ['model.badge.beta1m'], null, 'model.desc.sonnet46'],
  ['claude-sonnet-5', 'Claude Sonnet 5', 5, '$$', [], 'price.sonnet5', 'model.desc.sonnet5'],
  ['claude-sonnet-5-5', 'Claude Sonnet 5.5', 4, '$$', [], 'price.sonnet55', 'model.desc.sonnet55'],
  ['claude-opus-4-8', 'Claude Opus 4.8', 5, '$$$', [], 'price.opus48', 'model.desc.opus48'],
  ['claude-opus-5', 'Claude Opus 5', 5, '$$$', [], 'price.opus5', 'model.desc.opus5'],
  ['gpt-4.1-mini', 'GPT-4.1 Mini', 2, '$', ['model.badge.deprecating'], null, 'model.desc.gpt41mini'],
  ['gpt-5.4-mini', 'GPT-5.4 Mini', 4, '$', [], 'price.gpt54mini', 'model.desc.gpt54mini'],
  ['gpt-5.4-nano', 'GPT-5.4 Nano', 2, '$', [], null, 'model.desc.gpt54nano'],
  ['gpt-4.1', 'GPT-4.1', 4, '$$', ['model.badge.deprecating'], null, 'model.desc.gpt41'],
  ['gpt-5.4', 'GPT-5.4', 5, '$$', [], null, 'model.desc.gpt54'],
  ['gpt-5.5', 'GPT-5.5', 5, '$$$', [], 'price.gpt55', 'model.desc.gpt55'],
  ['gpt-5.6-luna', 'GPT-5.6 Luna', 4, '$', [], null, 'model.desc.gpt56luna'],
  ['gpt-5.6-terra', 'GPT-5.6 Terra', 5, '$$', [], null, 'model.desc.gpt56terra'],
  ['gpt-5.6-sol', 'GPT-5.6 Sol', 5, '$$$', [], 'price.gpt56sol', 'model.desc.gpt56sol'],
  ['gpt-6-luna', 'GPT-6 Luna', 4, '$', [], null, 'model.desc.gpt6luna'],
  ['gpt-6-sol', 'GPT-6 Sol', 5, '$$', [], null, 'model.desc.gpt6sol'],
  ['gemini/gemini-3.1-flash-lite', 'Gemini 3.1 Flash-Lite', 3, '$', [], null, 'model.desc.gemini31flashlite'],
  ['gemini/gemini-3.5-flash-lite', 'Gemini 3.5 Flash-Lite', 3, '$', [], null, 'model.desc.gemini35flashlite'],
  ['gemini/gemini-3.8-flash', 'Gemini 3.8 Flash', 4, '$$', [], null, 'model.desc.gemini38flash'],
  ['gemini/gemini-4-argon', 'Gemini 4 Argon', 4, '$$', [], 'price.gemini4argon', 'model.desc.gemini4argon'],
  ['gemini/gemini-3.1-pro-preview', 'Gemini 3.1 Pro', 5, '$$', [], 'price.gemini31pro', 'model.desc.gemini31pro'],
  ['mistral/mistral-small-latest', 'Mistral Small', 2, '$', [], null, 'model.desc.mistralSmall'],
  ['mistral/mistral-medium-latest', 'Mistral Medium', 3, '$$', [], null, 'model.desc.mistralMedium'],
  ['mistral/mistral-large-latest', 'Mistral Large 3', 3, '$$', [], null, 'model.desc.mistralLarge'],
  ['deepseek/deepseek-v4-flash', 'DeepSeek V4.1 Flash', 3, '$', ['model.beta'], null, 'model.desc.deepseekV4Flash'],
  ['deepseek/deepseek-v4-pro', 'DeepSeek V4 Pro', 4, '$', ['model.beta'], null, 'model.desc.deepseekV4Pro'],
];

export const modelCards = Object.freeze(
  rows.map(([id, name, stars, mark, badges, priceNote, description]) =>
    Object.freeze({ id, name, stars, mark, badges, priceNote, description }),
  ),
);

// Tab order; the last two hold selects instead of cards.
export const families = Object.freeze([
  ['anthropic', 'provider.anthropic'],
  ['openai', 'provider.openai'],
  ['google', 'provider.google'],
  ['mistral', 'provider.mistral'],
  ['deepseek', 'provider.deepseek'],
  ['openrouter', 'provider.openrouter'],
  ['custom', 'translate.model.customTab'],
]);

export const modelTiers = Object.freeze([
  ['frontier', 'model.tier.best', ['claude-opus-5', 'claude-opus-4-8', 'gemini/gemini-4-argon', 'gpt-5.6-sol', 'gpt-6-sol', 'gpt-5.5', 'gemini/gemini-3.1-pro-preview', 'gpt-5.6-terra', 'gpt-5.4', 'claude-sonnet-5', 'claude-sonnet-5-5', 'deepseek/deepseek-v4-pro']],
  ['high', 'model.tier.high', ['claude-sonnet-4-6', 'gpt-5.4-mini', 'gpt-4.1']],
  ['mid', 'model.tier.mid', ['gemini/gemini-3.8-flash', 'gpt-5.6-luna', 'gpt-6-luna', 'mistral/mistral-medium-latest', 'mistral/mistral-large-latest']],
  ['budget', 'model.tier.budget', ['gemini/gemini-3.1-flash-lite', 'gemini/gemini-3.5-flash-lite', 'claude-haiku-4-5-20251001', 'claude-haiku-5-5', 'gpt-5.4-nano', 'gpt-4.1-mini', 'mistral/mistral-small-latest', 'deepseek/deepseek-v4-flash']],
]);

export function tierOf(model) {
  return modelTiers.find(([, , models]) => models.includes(model))?.[0] ?? 'frontier';
}

export const defaultOpenRouterModels = Object.freeze([
  ['openrouter/deepseek/deepseek-v3.2', 'DeepSeek V3.2'],
  ['openrouter/deepseek/deepseek-v4-flash', 'DeepSeek V4 Flash'],
  ['openrouter/google/gemini-2.5-flash', 'Gemini 2.5 Flash (OR)'],
  ['openrouter/meta-llama/llama-4-maverick', 'Llama 4 Maverick'],
]);
export const defaultOpenRouterChoice = 'openrouter/deepseek/deepseek-v4-flash';

export const modelKnownIssues = Object.freeze({ 'mistral/mistral-small-latest': 'model.knownIssues.mistralSmall' });

export function modelFamily(model) {
  const id = String(model ?? '');
  if (id.startsWith('claude')) return 'anthropic';
  if (id.startsWith('gemini/')) return 'google';
  if (id.startsWith('mistral/')) return 'mistral';
  if (id.startsWith('deepseek/')) return 'deepseek';
  if (id.startsWith('openrouter/') || id === '__or_custom__') return 'openrouter';
  if (id.startsWith('custom/')) return 'custom';
  return 'openai';
}

// The catalogue key of why Batch is not offered for a family, or null.
export function batchBlockReason(family, openRouterKey, geminiTier) {
  if (family === 'openrouter') return openRouterKey;
  if (family === 'custom') return 'batch.notSupportedCustomEndpoint';
  if (family === 'deepseek') return 'batch.notSupportedDeepSeek';
  if (family === 'google' && geminiTier === 'free') return 'batch.notSupportedGoogleFreeTier';
  return null;
}

// One friendly sentence for a provider's or the engine's raw error text, picked by
// ordered substring tests on the lower-cased text; the raw text itself stays in the
// closed detail under it.
import { uiText } from '../shell/i18n.js';

const has = (text, ...parts) => parts.some((part) => text.includes(part));
const hasAll = (text, ...parts) => parts.every((part) => text.includes(part));

function lowered(raw) {
  return typeof raw === 'string' && raw !== '' ? raw.toLowerCase() : '';
}

// A failed batch that Recover in the Library can still complete.
export function isRecoverableBatchError(raw) {
  const text = lowered(raw);
  return text !== '' && has(text, 'batch finalize aborted', 'recovery paused at chapter');
}

function isCreditsError(text) {
  if (
    has(
      text,
      'credits are depleted',
      'prepayment credits',
      'credit balance is too low',
      'insufficient_quota',
      'insufficient balance',
      'insufficient funds',
      'out of credits',
    )
  ) {
    return true;
  }
  // Google's per-minute quota errors say the same words but are rate limits.
  return text.includes('exceeded your current quota') && !has(text, 'google.rpc.quotafailure', 'quotametric', 'quotaid');
}

function isUsageLimitError(text) {
  return has(text, 'usage limit has been reached', 'usage limit reached', 'reached your specified api usage limits');
}

// In order: the first rule that holds names the key. The order settles texts that
// match several rules (an authentication failure that also mentions a rate limit).
const rules = [
  ['error.batch.recoverable.credits', (t) => isRecoverableBatchError(t) && isCreditsError(t)],
  ['error.batch.recoverable', (t) => isRecoverableBatchError(t)],
  ['error.provider.regionUnsupported', (t) => t.includes('user location is not supported')],
  [
    'error.auth.invalidKey',
    (t) => has(t, 'authenticationerror', 'incorrect api key', 'invalid api key', 'invalid_api_key') || hasAll(t, '401', 'api'),
  ],
  ['error.budget.exceeded', (t) => t.includes('budgetexceedederror') || isCreditsError(t) || hasAll(t, 'quota', 'exceeded')],
  [
    'error.permission.denied',
    (t) => t.includes('permissiondeniederror') || (t.includes('403') && has(t, 'permission', 'api')),
  ],
  ['error.usageLimit', (t) => isUsageLimitError(t)],
  ['error.custom.upstreamFailed', (t) => t.includes('upstream request failed')],
  ['error.rateLimit', (t) => has(t, 'ratelimiterror', 'rate limit', 'rate_limit') || hasAll(t, '429', 'too many')],
  // The engine names a 5xx answer by its class once its retries are spent.
  ['error.provider.serverError', (t) => has(t, 'internalservererror', 'serviceunavailableerror')],
  [
    'error.network',
    (t) =>
      has(t, 'connectionerror', 'httpconnectionpool', 'newconnectionerror', 'name or service not known', 'nodename nor servname') ||
      (t.includes('timeout') && !t.includes('token')),
  ],
  ['error.model.notFound', (t) => has(t, 'notfounderror', 'model not found', 'model_not_found') || hasAll(t, '404', 'model')],
  [
    'error.chapterTooLongForModel',
    (t) =>
      has(t, 'contextlengthexceeded', 'context_length_exceeded', 'maximum context length', 'context window') ||
      hasAll(t, 'token', 'maximum'),
  ],
  [
    'error.epub.corrupted',
    (t) => has(t, 'badzipfile', 'not a zip file', 'could not parse epub', 'failed to open epub', 'bad zip', 'is not a zip'),
  ],
  ['error.noTranslatableText', (t) => t.includes('no text content found')],
];

// The catalogue key of the sentence, or null when no rule holds.
export function providerErrorKey(raw) {
  const text = lowered(raw);
  if (text === '') return null;
  return rules.find(([, holds]) => holds(text))?.[0] ?? null;
}

// The sentence in the interface language, or the empty text; callers hide the hint then.
export function classifyProviderError(raw) {
  const key = providerErrorKey(raw);
  return key ? uiText(key) : '';
}

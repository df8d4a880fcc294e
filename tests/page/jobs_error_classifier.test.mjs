// The provider error classifier: ordered substring rules on the lower-cased raw text,
// and the test for a failed batch that Recover in the Library can still complete.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

let session;
returningUserSession((s) => {
  session = s;
});

const classify = (texts) =>
  session.page.evaluate((list) => list.map((t) => window.__TARNO_JOBS__.providerErrorKey(t)), texts);

test('each rule, and the order that settles texts matching several', async () => {
  await openPage(session);
  const cases = [
    ['Batch finalize aborted: insufficient funds', 'error.batch.recoverable.credits'],
    ['Recovery paused at chapter 7 of 12', 'error.batch.recoverable'],
    // Google's quota metric makes it no credits error, inside a recoverable batch or not.
    ['recovery paused at chapter 3: exceeded your current quota google.rpc.QuotaFailure', 'error.batch.recoverable'],
    ['exceeded your current quota, google.rpc.QuotaFailure quotaMetric', 'error.budget.exceeded'],
    ['You exceeded your current quota, please check your plan', 'error.budget.exceeded'],
    ['User location is not supported for the API use.', 'error.provider.regionUnsupported'],
    ['Error code: 401 – invalid api key', 'error.auth.invalidKey'],
    ['401 invalid api key; rate limit reached', 'error.auth.invalidKey'],
    ['litellm.AuthenticationError: bad credentials', 'error.auth.invalidKey'],
    ['Your credit balance is too low to access the API', 'error.budget.exceeded'],
    ['BudgetExceededError', 'error.budget.exceeded'],
    ['403 Forbidden: permission denied for model', 'error.permission.denied'],
    ['PermissionDeniedError', 'error.permission.denied'],
    ['Your usage limit has been reached for today', 'error.usageLimit'],
    ['Upstream request failed: connection refused', 'error.custom.upstreamFailed'],
    ['RateLimitError: 429 Too Many Requests', 'error.rateLimit'],
    ['HTTP 429: too many requests', 'error.rateLimit'],
    // The engine's texts once a provider's 5xx answers outlast the retries.
    ['InternalServerError: OpenAI answered HTTP 500: upstream crashed', 'error.provider.serverError'],
    ['ServiceUnavailableError: Anthropic answered HTTP 529: Overloaded', 'error.provider.serverError'],
    ['HTTPConnectionPool(host=api): Max retries exceeded', 'error.network'],
    ['Request timeout after 600 s', 'error.network'],
    ['timeout while counting token usage', null],
    ['NotFoundError: model gpt-9 does not exist', 'error.model.notFound'],
    ['404 model missing', 'error.model.notFound'],
    ['This model maximum context length is 8192', 'error.chapterTooLongForModel'],
    ['token count exceeds the maximum', 'error.chapterTooLongForModel'],
    ['timeout: token count over the maximum', 'error.chapterTooLongForModel'],
    ['BADZIPFILE: File is not a zip file', 'error.epub.corrupted'],
    ['No text content found in the book', 'error.noTranslatableText'],
    ['Something else went wrong', null],
    ['', null],
    [null, null],
  ];
  const keys = await classify(cases.map(([text]) => text));
  cases.forEach(([text, key], i) => assert.equal(keys[i], key, String(text)));
});

test('the hint is the catalogue text of the key, and the empty text when no rule holds', async () => {
  await openPage(session);
  const [hint, none] = await session.page.evaluate(() => [
    window.__TARNO_JOBS__.classifyProviderError('Error code: 401 – invalid api key'),
    window.__TARNO_JOBS__.classifyProviderError(null),
  ]);
  assert.equal(hint, en['error.auth.invalidKey']);
  assert.equal(none, '');
});

test('a failed batch is recoverable only after an aborted finalize or a paused recovery', async () => {
  await openPage(session);
  const cases = [
    ['Batch finalize aborted after 3 tries', true],
    ['RECOVERY PAUSED AT CHAPTER 4', true],
    ['Batch failed: expired', false],
    ['', false],
    [null, false],
  ];
  const answers = await session.page.evaluate(
    (list) => list.map((t) => window.__TARNO_JOBS__.isRecoverableBatchError(t)),
    cases.map(([text]) => text),
  );
  cases.forEach(([text, recoverable], i) => assert.equal(answers[i], recoverable, String(text)));
});

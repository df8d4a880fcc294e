// The run logs of the focused run read from the real book folder: the quality report,
// the prompt dialog and the Model log, whose texts reach the page redacted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { ceilingMs, eventually, openPage, shootPage } from './harness.mjs';
import { returningUserSession, setState } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const bookId = '00000000c0de';
// A stored key of a provider whose keys have no shape of their own.
const storedKey = 'mistralStoredKey0123456789abcdef';

let session;
// A system language other than the page's: the figures still follow the page's.
returningUserSession((s) => {
  session = s;
}, { keys: { mistral: storedKey }, locale: 'de-DE' });

const run = (fn, arg) => session.page.evaluate(fn, arg);
const book = (...parts) => path.join(session.data, bookId, ...parts);

function writeBookFile(name, text) {
  mkdirSync(path.dirname(book(name)), { recursive: true });
  writeFileSync(book(name), text);
}

// Opens the page on the book as the focused run's, started at `startedAt` (seconds).
async function focusBook({ startedAt = 0, model = '', runViewKind = 'translate', focusedJobId = null } = {}) {
  writeBookFile('meta.json', JSON.stringify({ title: 'Logs' }));
  await openPage(session);
  await setState(session, { currentEpubId: bookId, runViewKind, focusedJobId, runIsBatch: false });
  await run(([m, t]) => {
    const context = window.__TARNO_RUN_LOGS__.runLogContext;
    context.model = m;
    context.startedAt = t;
  }, [model, startedAt]);
}

const click = (id) => run((i) => document.getElementById(i).click(), id);
const rowsText = () => run(() => [...document.querySelectorAll('#exchange-tbody tr')].map((r) => [...r.cells].map((c) => c.textContent)));

const keys = {
  openai: `sk-proj-${'A'.repeat(40)}`,
  anthropic: `sk-ant-api03-${'b'.repeat(60)}`,
  gemini: `AIza${'c'.repeat(35)}`,
};

test('the result screen\'s Model log lists the run\'s requests newest first, with every key and home path removed', async () => {
  const t0 = 1_800_000_000;
  const entries = [
    { ts: t0 - 3, caller: '_request_translations', outcome: 'ok', answer_chars: 10 },
    { ts: t0 - 1, caller: '_request_translations', attempt: 1, seconds: 12.4, max_tokens: 8000, prompt_tokens: 1200, completion_tokens: 800, reasoning_tokens: 200, answer_chars: 3456, model: 'gpt-5.4', thinking: 'high' },
    { ts: t0 + 5, caller: '_translate_single_block', attempt: 2, outcome: 'error', status: 429, seconds: 0.6,
      error: `Rate limited for key ${keys.openai} at https://x/v1?key=${keys.gemini}`,
      message: `Authorization: Bearer ${storedKey}\nx-api-key: ${keys.anthropic}\nopened /home/Jane Doe/books/a.epub` },
    { ts: t0 + 9, caller: 'extract_terms_pass', finish_reason: 'length', seconds: 30, max_tokens: 4000, prompt_tokens: 9000, completion_tokens: 4000, reasoning_tokens: 0, answer_chars: 100, model: 'gpt-5.4', thinking: 'high' },
  ];
  writeBookFile('exchange_log.jsonl', `${entries.map((e) => JSON.stringify(e)).join('\n')}\n`);
  await focusBook({ startedAt: t0 });
  await click('result-exchange-log-btn');
  await session.page.waitForFunction(() => !document.getElementById('exchange-table').hidden, null, { timeout: ceilingMs });

  const rows = await rowsText();
  // The entry 3 s before the start is another run's; the one 1 s before is this run's.
  assert.equal(rows.length, 4, 'three requests and the failed one\'s message');
  assert.deepEqual(rows[0].slice(1, 3), [en['exchange.step.glossary'], en['exchange.result.cut']]);
  assert.equal(rows[1][1], `${en['exchange.step.rescue']} · try 2`);
  assert.match(rows[1][2], /^Rate limited for key <API-KEY> at https:\/\/x\/v1\?key=<API-KEY> \(HTTP 429\)$/);
  assert.deepEqual(rows[1].slice(5), ['—', '—', '—', '—']);
  assert.equal(rows[2].length, 1, 'the message spans the row');
  assert.equal(rows[2][0], 'Authorization: Bearer <API-KEY>\nx-api-key: <API-KEY>\nopened /home/<USER>/books/a.epub');
  assert.deepEqual(rows[3].slice(1), [en['exchange.step.translate'], en['exchange.result.done'], '12 s', '8,000', '1,200', '800', '200', '3,456 characters']);
  assert.equal(
    await run(() => document.getElementById('exchange-modal-summary').textContent),
    '3 requests · 1 failed · 1 cut off · 4% of the output was thinking · gpt-5.4 · high',
  );
  const shown = await run(() => document.getElementById('exchange-modal').textContent);
  for (const key of [storedKey, ...Object.values(keys), 'Jane Doe']) assert.ok(!shown.includes(key), `${key.slice(0, 12)}… is not shown`);
  await shootPage(session, 'model-log');

  // The dialog reads the log again while it is open.
  appendFileSync(book('exchange_log.jsonl'), `${JSON.stringify({ ts: t0 + 20, caller: 'critic_chapter', answer_chars: 5 })}\n`);
  const grown = await eventually(async () => (await rowsText())[0]?.[1], en['exchange.step.review'], 4 * ceilingMs);
  assert.equal(grown, en['exchange.step.review']);
  await run(() => document.getElementById('exchange-modal-close').click());
  assert.equal(await run(() => document.getElementById('exchange-modal').open), false);
  assert.deepEqual(session.problems, []);
});

test('the step of each caller', async () => {
  await focusBook();
  const cases = [
    ['_request_translations', 'exchange.step.translate'],
    ['_translate_single_block_plaintext', 'exchange.step.rescue'],
    ['_polish_single_block', 'exchange.step.polish'],
    ['critic_chapter', 'exchange.step.review'],
    ['chapter_detect', 'exchange.step.check'],
    ['Repolish_pass', 'exchange.step.polish'],
    ['build_voice_profile', 'exchange.step.glossary'],
    ['SCHEMA_fix', 'exchange.step.glossary'],
  ];
  for (const [caller, key] of cases) {
    assert.equal(await run((c) => window.__TARNO_RUN_LOGS__.stepText(c), caller), en[key], caller);
  }
  assert.equal(await run(() => window.__TARNO_RUN_LOGS__.stepText('odd_caller')), 'odd_caller');
  assert.equal(await run(() => window.__TARNO_RUN_LOGS__.stepText(undefined)), '');
});

const issue = (severity, n) => ({ issue_type: n % 2 ? 'omission' : 'awkward_prose', severity, explanation: `finding ${severity} ${n}`, span: `passage ${n}` });

test('the quality report: verdict, tiles and the 25 most severe findings, critical first', async () => {
  const issues = [];
  for (let n = 0; n < 20; n += 1) issues.push(issue('minor', n));
  for (let n = 0; n < 6; n += 1) issues.push(issue('moderate', n));
  for (let n = 0; n < 4; n += 1) issues.push(issue('critical', n));
  issues.push({ issue_type: 'mistranslation', severity: 'Critical', explanation: '<img src=x onerror=alert(1)>' });
  writeBookFile('polish_chapters/c1.critic.json', JSON.stringify({ chapter_id: 'c1', decision: 'polish', decision_reason: 'flat_dialogue', issues }));
  writeBookFile('polish_chapters/c2.critic.json', JSON.stringify({ chapter_id: 'c2', decision: 'skip', decision_reason: 'reads_well', issues: [] }));
  await focusBook();
  await click('critic-log-btn');
  await session.page.waitForFunction(() => document.querySelector('#review-report .review-verdict'), null, { timeout: ceilingMs });
  const report = await run(() => {
    const root = document.getElementById('review-report');
    return {
      verdict: root.querySelector('.review-verdict').textContent,
      tiles: [...root.querySelectorAll('.review-tile')].map((t) => t.textContent),
      cards: [...root.querySelectorAll('.review-example .review-severity')].map((s) => s.textContent),
      more: root.querySelector('.review-more')?.textContent,
      images: root.querySelectorAll('img').length,
      cta: Boolean(root.querySelector('#review-report-polish-btn')),
      summary: document.getElementById('critic-log-summary').textContent,
      rows: [...document.querySelectorAll('#critic-log-tbody tr')].map((r) => [r.className, ...[...r.cells].map((c) => c.textContent)]),
    };
  });
  assert.equal(report.verdict, `● ${en['criticlog.verdict.needs_attention']}`);
  assert.deepEqual(report.tiles, [`1${en['criticlog.stats.clean_chapters']}`, `0${en['criticlog.stats.minor_moderate']}`, `1${en['criticlog.stats.needs_attention']}`]);
  assert.equal(report.cards.length, 25);
  assert.deepEqual(report.cards.slice(0, 5), [...Array(4).fill(en['criticlog.severity.critical']), en['criticlog.severity.moderate']]);
  assert.equal(report.more, '…and 6 more — see the per-chapter detail below.');
  assert.equal(report.images, 0, 'texts from the reports are text');
  assert.ok(report.cta);
  await run(() => { document.getElementById('critic-log-details').open = true; });
  await shootPage(session, 'quality-report');
  assert.equal(report.summary, '2 chapters reviewed — 1 polished, 1 skipped.');
  assert.deepEqual(report.rows, [
    ['critic-row-polish', 'c1', '↻ polish', 'flat dialogue', '4✕C 6✕M 20✕m'],
    ['critic-row-skip', 'c2', '✓ skip', 'reads well', '—'],
  ]);
});

test('after polishing the tiles compare before and after; a chapter without an after report keeps its counts', async () => {
  const figures = await run(() => window.__TARNO_RUN_LOGS__.reviewFigures([
    { critical: 2, moderate: 1, minor: 0, after_critical: 0, after_moderate: 1, after_minor: 1, issues: [], after_issues: [] },
    { critical: 0, moderate: 3, minor: 0, after_critical: null, after_moderate: null, after_minor: null, issues: [] },
  ]));
  assert.equal(figures.afterMode, true);
  assert.deepEqual(figures.after, { critical: 0, moderate: 4, minor: 1 });
  assert.equal(figures.verdict, 'mostly_solid');
  assert.equal(figures.sentence, 'Polishing resolved 1 of the 6 findings the reviewer flagged; 5 remain.');
  const none = await run(() => window.__TARNO_RUN_LOGS__.reviewFigures([]));
  assert.equal(none.verdict, 'solid');
});

test('a book never reviewed says so in the folded detail only', async () => {
  await focusBook();
  await run((id) => window.__TARNO_PAGE__.page.currentEpubId = id, '0000000dead1');
  await click('critic-log-btn');
  await eventually(() => run(() => document.getElementById('critic-log-summary').textContent), en['criticlog.not_enabled']);
  assert.equal(await run(() => document.getElementById('review-report').children.length), 0);
  assert.equal(await run(() => document.getElementById('critic-log-details').open), false);
});

test('the prompt dialog shows the record\'s chips and texts, and waits for a running job\'s own record', async () => {
  writeBookFile('translate_prompt.json', JSON.stringify({
    job_id: 'job-1', model: 'gpt-5.4', target_language: 'German', voice_profile_included: false,
    voice_overridden_by_custom: true, custom_instructions_included: true, system_prompt: 'You translate <b>books</b>.',
  }));
  await focusBook({ focusedJobId: 'job-1' });
  await click('show-prompt-btn');
  await session.page.waitForFunction(() => !document.getElementById('prompt-modal-system-wrap').hidden, null, { timeout: ceilingMs });
  const shown = await run(() => ({
    chips: [...document.querySelectorAll('#prompt-modal-meta .prompt-chip')].map((c) => [c.textContent, c.classList.contains('is-off')]),
    system: document.getElementById('prompt-modal-system').textContent,
    user: document.getElementById('prompt-modal-user').textContent,
  }));
  assert.deepEqual(shown.chips, [
    ['gpt-5.4', false], ['→ German', false], [en['promptmodal.chip.voice_overridden'], true], [en['promptmodal.chip.custom_instructions_on'], false],
  ]);
  assert.equal(shown.system, 'You translate <b>books</b>.');
  assert.equal(shown.user, en['promptmodal.empty']);
  await shootPage(session, 'prompt-dialog');
  await run(() => document.getElementById('prompt-modal').close());

  await setState(session, { focusedJobId: 'job-2' });
  await click('show-prompt-btn');
  await eventually(() => run(() => document.getElementById('prompt-modal-status').textContent), en['promptmodal.still_preparing']);
  assert.equal(await run(() => document.getElementById('prompt-modal-system-wrap').hidden), true);
});

test('a run on the own endpoint repeats its newest request under the progress', async () => {
  await focusBook();
  const ts = Math.round(Date.now() / 1000) + 60;
  writeBookFile('exchange_log.jsonl', `${JSON.stringify({ ts, caller: '_request_translations', outcome: 'error', status: 500, error: 'upstream down', seconds: 2.2 })}\n`);
  await run((id) => {
    const api = window.__TARNO_JOBS__;
    api.resetProgressView({ jobKind: 'translate', model: 'custom/llama-3', target: 'French', glossaryMode: 'off', polishMode: 'off' });
    api.setTranslateViewState({ kind: 'translating', jobId: 'job-own', name: 'Logs', phase: null, phaseLabel: 'Starting…', current: null, total: null });
    window.__TARNO_PAGE__.page.currentEpubId = id;
  }, bookId);
  const line = () => run(() => {
    const el = document.getElementById('last-request-line');
    return { hidden: el.hidden, text: el.textContent, warn: el.classList.contains('is-warn') };
  });
  const want = { hidden: false, text: 'Last request failed after 2 s: upstream down (HTTP 500)', warn: true };
  assert.deepEqual(await eventually(line, want, 2 * ceilingMs), want);
});

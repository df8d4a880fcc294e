// The line under the assessment that names the models which may cut the book short,
// and the answer of a control whose feature this build does not have.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const warning = (names) => en['modelAdvisor.warning'].replace('{{names}}', names);

let session;
returningUserSession((started) => {
  session = started;
});

test('the truncation advisor names each marked model once, and only when the book needs long answers', async () => {
  await openPage(session);
  const cases = [
    { report: { required_output_tokens: 9000 }, names: ['Model A', 'Model B', 'Model A'], line: warning('Model A, Model B') },
    { report: { required_output_tokens: 9000 }, names: [], line: null },
    { report: { required_output_tokens: 0 }, names: ['Model A'], line: null },
    { report: {}, names: ['Model A'], line: null },
  ];
  for (const { report, names, line } of cases) {
    const lines = await session.page.evaluate(([report, names]) => {
      const t = window.__TARNO_TRANSLATE__;
      t.renderTranslatabilityPanel({ verdict: 'green', signals: [] });
      // Drawn again with the card prices: the line replaces itself.
      t.showTruncationAdvisor(report, names);
      t.showTruncationAdvisor(report, names);
      return [...document.querySelectorAll('#translatability-panel .tp-advisor')].map((p) => p.textContent);
    }, [report, names]);
    assert.deepEqual(lines, line === null ? [] : [line], JSON.stringify({ report, names }));
  }
});

test("a converted book's Proof & Fix button opens Proof & Fix on its folder", async () => {
  await openPage(session);
  await session.page.evaluate(() => {
    window.__TARNO_PAGE__.page.generatedSourceRoot = '/tmp/made-here';
    window.__TARNO_TRANSLATE__.renderTranslatabilityPanel({ verdict: 'green', signals: [] });
    document.querySelector('#translatability-panel .tp-proof-btn').click();
  });
  await session.page.waitForFunction(() => document.getElementById('proof-dialog')?.open === true);
  assert.equal(await session.page.evaluate(() => document.getElementById('not-built-answer')?.hidden ?? true), true);
});

// The glossary peek from a running translation's progress screen, in the real window:
// the run builds its glossary with the engine against the fake provider, "View terms"
// appears once the names and terms are done, and while the provider holds the chapters
// back the peek shows what the engine wrote.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { chooseFrenchMini, drop, en, press, roadWindow, saveOpenAiKey, shoot, startAndAccept, waitForKind } from './road_kit.mjs';
import { startFakeProvider } from './fixtures.mjs';
import { ceilingMs } from './webdriver.mjs';

// Each reply takes a while, so the run is still under way when the test holds the rest.
const { provider, url, hold, release } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN, ['--latency-ms', '1500']);
after(() => provider.kill());
const { app, folder } = roadWindow('glossary-peek', url);

const names = ['Elena', 'Marek', 'Ines', 'Halvard'];
const text = join(folder, 'story.txt');
writeFileSync(text, `${names.join(' and ')} crossed the loam-pit.\nThen ${names.join(', ')} left the loam-pit behind.\n`);
const book = join(folder, 'Peek Book.epub');
execFileSync(process.env.MAKE_EPUB, [book, '3', '2', 'Peek Book', text]);

test('View terms on the progress screen shows the names and terms the run has built', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await drop(session, book);
  await session.waitFor('return window.__TARNO_PAGE__.page.assessmentReport !== null', ceilingMs);
  await chooseFrenchMini(session);
  if (await session.execute("return document.getElementById('glossary-section').classList.contains('is-collapsed')")) await press(session, '#glossary-disclosure-btn');
  if (!(await session.execute("return document.getElementById('glossary-toggle').checked"))) await press(session, '#glossary-toggle');
  // Straight into the translation, without the glossary review first.
  if (await session.execute("return document.getElementById('review-before-translate-toggle').checked")) await press(session, '#review-before-translate-toggle');
  await startAndAccept(session);
  const viewTerms = `[...document.querySelectorAll('.glossary-action-btn')].find((b) => b.textContent === ${JSON.stringify(en['grid.action.viewTerms'])} && !b.disabled)`;
  await session.waitFor(`return ${viewTerms} !== undefined`, 240000);
  // The chapters wait at the provider: the run stays under way while the peek is open.
  await hold();
  try {
    await session.waitFor(`const b = ${viewTerms}; if (b) b.dataset.pick = '1'; return Boolean(b);`);
    await press(session, '.glossary-action-btn[data-pick]');
    await session.waitFor("return document.getElementById('glossary-peek-modal').open && document.querySelector('#glossary-peek-body .gp-heading') !== null");
    const seen = await session.execute(`return {
      title: document.getElementById('glossary-peek-title').textContent,
      chips: [...document.querySelectorAll('#glossary-peek-body .gp-chip')].map((c) => c.textContent),
      terms: [...document.querySelectorAll('#glossary-peek-body .gp-term-key')].map((t) => t.textContent),
      running: window.__TARNO_PAGE__.page.translateViewState.kind,
    };`);
    assert.equal(seen.title, en['glossaryPeek.namesTerms']);
    assert.deepEqual([...seen.chips].sort(), [...names].sort());
    assert.deepEqual(seen.terms, ['loam-pit']);
    assert.equal(seen.running, 'translating');
    await shoot(session, 'glossary-peek-in-run');
    await press(session, '#glossary-peek-close-btn');
  } finally {
    await release();
  }
  await waitForKind(session, 'completed');
});

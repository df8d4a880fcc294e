// The polish road in the real window, as a reader takes it: a book translated first,
// and read in Compare & Edit from its result screen, then the Library's Polish, the polish
// view with its estimate, Start and the native save dialog, the run's progress to its
// result, and the polished book in the Library, read as Translation ⇄ Polished.
// The real engine polishes against the fake provider; the output file and the job row
// are read back from disk.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { startFakeProvider } from './fixtures.mjs';
import {
  bookActions, chooseFrenchMini, drop, en, jobRow, libraryRows, openLibrary, press, roadWindow, saveOpenAiKey, screenShown, shoot, startAndAccept, waitForKind,
} from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

// Slow enough that the polish's progress screen is there to be seen.
const { provider, url: providerUrl } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN, ['--latency-ms', '1500']);
after(() => provider.kill());
const { app, folder, downloads, stateDb } = roadWindow('polish', providerUrl);

const book = join(folder, 'Moby Dick.epub');
execFileSync(process.env.MAKE_EPUB, [book, '4', '3']);

// Compare & Edit open on its book with the columns drawn.
const openCompare = (session) =>
  session.waitFor(`return document.getElementById('compare-modal').open && document.getElementById('compare-empty').hidden
    && document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length > 0`, ceilingMs);

test('Library → Polish → estimate → Start → save → progress → result → the polished book in the Library', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await drop(session, book);
  await session.waitFor('return window.__TARNO_PAGE__.page.assessmentReport !== null', ceilingMs);
  await chooseFrenchMini(session);
  await startAndAccept(session);
  await waitForKind(session, 'completed');
  // The result screen offers the finished book in Compare & Edit, over the screen, which
  // is still there when the dialog closes.
  await shoot(session, 'translate-result', screenShown('s-result'));
  await press(session, '#result-compare-btn');
  await openCompare(session);
  const fromResult = await session.execute(`return { pairing: document.getElementById('compare-pairing').value,
    choice: !document.getElementById('compare-pairing-field').hidden, title: document.getElementById('compare-sub').textContent }`);
  assert.deepEqual([fromResult.pairing, fromResult.choice], ['source_translation', false], 'one pairing before the polish');
  await shoot(session, 'result-compare');
  await press(session, '#compare-close');
  await session.waitFor(`return !document.getElementById('compare-modal').open && ${screenShown('s-result').replace(/^return /, '')}`, ceilingMs);
  // The result screen offers the polish of the book just translated; its view's back
  // button leads to the Library, where the road goes on.
  await press(session, '#polish-book-btn');
  await session.waitFor("return !document.getElementById('s-polish-options').hidden && document.getElementById('s-result').hidden", ceilingMs);
  await press(session, '#polish-back-btn');
  await session.waitFor("return window.__TARNO_PAGE__.page.currentTab === 'library' && document.getElementById('view-polish').hidden", ceilingMs);
  // The Library's first visit introduces it.
  if (await session.waitFor("return document.getElementById('library-intro-modal').open === true", 10000).catch(() => false)) {
    await press(session, '#library-intro-gotit');
    await session.waitFor("return document.getElementById('library-intro-modal').open === false");
  }

  await openLibrary(session, 1);
  const [[title, translated]] = Object.entries(await libraryRows(session));
  assert.equal(fromResult.title, title, 'the result screen opened Compare & Edit on the book it finished');
  const actions = await bookActions(session, translated.id);
  assert.equal(actions.polish_book, en['library.action.polish_book']);
  await press(session, '#library-detail .lib-action[data-action="polish_book"]');
  await session.waitFor("return !document.getElementById('s-polish-options').hidden && !document.getElementById('view-polish').hidden", ceilingMs);

  // The view names the book and its language, then prices the model the reader picks.
  await press(session, '.family-tab[data-polish-family="openai"]');
  await press(session, '#polish-model-picker .model-card[data-model="gpt-5.4-mini"]');
  await press(session, 'label.speed-card:has(#polish-mode-realtime)');
  const estimate = await session.waitFor(
    `const line = document.getElementById('polish-time-estimate');
     return !line.hidden && /\\$\\d+\\.\\d\\d/.test(line.textContent) && !document.getElementById('polish-start-btn').disabled && line.textContent`,
    ceilingMs,
  );
  assert.ok(estimate.startsWith(en['estimate.label']), estimate);
  const view = await session.execute(`return { title: document.getElementById('polish-book-title').textContent,
    language: document.getElementById('polish-target-language-select').value,
    start: document.getElementById('polish-start-btn').textContent.trim() }`);
  assert.deepEqual(view, { title, language: 'French', start: en['polish.startButton'] });
  await session.execute("document.getElementById('s-polish-options').scrollIntoView({ block: 'start', behavior: 'instant' })");
  await shoot(session, 'polish-view', "return !document.getElementById('polish-time-estimate').hidden");
  // The Advanced options hold the polish instructions and the reviewer.
  await press(session, '#polish-advanced-btn');
  await shoot(session, 'polish-advanced', "return document.getElementById('advanced-translate-modal').open");
  await press(session, '#advanced-translate-cancel');
  await session.waitFor("return !document.getElementById('advanced-translate-modal').open");

  // Start: the native save dialog offers the polished name; Return accepts it.
  await press(session, '#polish-start-btn');
  await pressInDialog(en['polish.saveDialogTitle'], 'Return');
  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'translating' && window.__TARNO_PAGE__.page.focusedJobId", ceilingMs);
  const jobId = await session.execute('return window.__TARNO_PAGE__.page.focusedJobId');
  const progress = await session.waitFor(`return !document.getElementById('s-progress').hidden
    && [...document.querySelectorAll('#config-chips .config-chip')].map((c) => c.textContent)`, ceilingMs);
  assert.ok(progress.some((chip) => chip.includes('French')), progress.join(' | '));
  await shoot(session, 'polish-progress', screenShown('s-progress'));
  await waitForKind(session, 'completed');
  await shoot(session, 'polish-result', screenShown('s-result'));
  assert.equal(await session.execute("return document.getElementById('result-msg').textContent"), en['job.polishComplete']);
  assert.equal(await session.execute("return !document.getElementById('result-compare-btn').hidden"), true, 'the polished book can be compared');

  const run = jobRow(stateDb, jobId);
  assert.equal(run.status, 'complete');
  assert.equal(run.epub_id, translated.id);
  assert.ok(run.output_path.endsWith('(Polished).epub'), run.output_path);
  assert.ok(existsSync(run.output_path), run.output_path);
  assert.ok(run.output_path.startsWith(downloads) || run.output_path.startsWith(folder), run.output_path);

  // Back in the Library the book shows as polished, with its polished file to show.
  await press(session, '#restart-btn');
  await openLibrary(session, 1);
  await shoot(session, 'polish-library');
  const polishedActions = await bookActions(session, translated.id);
  assert.equal(polishedActions.reveal_polished, en['library.action.show_polished']);
  const polishedChip = await session.execute("return [...document.querySelectorAll('#library-list .lib-row .lib-chip-polished')].length");
  assert.equal(polishedChip, 1);

  // The polished book in Compare & Edit: the translation against its polish, row by row.
  assert.equal(polishedActions.compare, en['library.action.compare_versions']);
  await press(session, '#library-detail .lib-action[data-action="compare"]');
  await openCompare(session);
  await session.execute(`const pairing = document.getElementById('compare-pairing');
    pairing.value = 'translation_polished';
    pairing.dispatchEvent(new Event('change'));`);
  const heads = await session.waitFor(`const head = (side) => document.querySelector('#compare-' + side + ' .cmp-col-head')?.textContent ?? '';
    return document.getElementById('compare-pairing').value === 'translation_polished'
      && head('right').startsWith(${JSON.stringify(en['compare.side.polished'])}) && [head('left'), head('right')]`, ceilingMs);
  assert.deepEqual(heads, [`${en['compare.side.translation']} · French`, `${en['compare.side.polished']} · French`]);
  const pairingShown = await session.execute(`const s = document.getElementById('compare-pairing');
    return { field: !document.getElementById('compare-pairing-field').hidden, label: s.options[s.selectedIndex].textContent }`);
  assert.deepEqual(pairingShown, { field: true, label: en['compare.pairing.translationPolished'] });
  // Level rows: each paragraph starts at the height of its counterpart on the other side.
  const rows = await session.execute(`const tops = (side) => [...document.querySelectorAll('#compare-' + side + ' .cmp-flow [data-cmp-block]')]
    .map((b) => Math.round(b.getBoundingClientRect().top));
    return [tops('left'), tops('right')]`);
  assert.ok(rows[0].length > 1, JSON.stringify(rows));
  assert.deepEqual(rows[1], rows[0]);
  await shoot(session, 'polish-compare');
});

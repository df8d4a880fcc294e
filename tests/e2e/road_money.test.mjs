// Data and money on the main road, in the real window against the real engine and the
// fake provider: a file that is no book is neither priced nor startable, Start another
// book leaves the setup empty, the result gives the run's cost one way, and a book
// re-used from the Library is priced without a glossary its switch leaves out and adds
// its run's spend to the book's cost in the Library and Statistics.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { waitFor } from './app_process.mjs';
import { startFakeProvider } from './fixtures.mjs';
import {
  bookActions, bookDetails, chooseFrenchMini, drop, en, jobRow, libraryRows, money, openLibrary, press, pressUntil, roadWindow, runCeilingMs,
  saveOpenAiKey, screenShown, shoot, startAndAccept, startOpen, statsLead, waitForKind,
} from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

// Slow enough that Start another book is pressed while the run goes on.
const { provider, url, hold, release } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN, ['--latency-ms', '1500']);
after(() => provider.kill());
const { app, folder, stateDb } = roadWindow('money', url);

const book = join(folder, 'Money Book.epub');
execFileSync(process.env.MAKE_EPUB, [book, '6', '3']);
const broken = join(folder, 'Broken.epub');
writeFileSync(broken, 'plain words, no zip');

// What the setup shows of a picked book.
const setupTraces = (session) =>
  session.execute(`const p = window.__TARNO_PAGE__.page;
    return { hint: document.getElementById('start-hint').hidden ? null : document.getElementById('start-hint-text').textContent,
             source: document.getElementById('lang-summary-source').textContent, picked: p.pickedBook?.name ?? null,
             start: document.getElementById('start-btn').disabled, why: document.getElementById('start-btn').title };`);
// Every figure the result screen shows, as written.
const resultFigures = (session) => session.execute("return document.getElementById('s-result').innerText.match(/\\$\\d+\\.\\d+/g) ?? []");
// The lines of the receipt opened from the start row's figure; shot as `shotName`.
async function receiptLines(session, shotName) {
  await press(session, '#start-hint-text');
  await session.waitFor("return !document.getElementById('start-hint-receipt').hidden");
  await shoot(session, shotName);
  const names = await session.execute("return [...document.querySelectorAll('#cr-lines .cr-line .cr-name')].map((n) => n.textContent)");
  await press(session, '#cr-close');
  return names;
}

test('a file named .epub that is no zip: the reason shows, no price, Start stays shut', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await drop(session, broken);
  await session.waitFor("return document.getElementById('translatability-panel').classList.contains('tp-error')", ceilingMs);
  await press(session, '.family-tab[data-family="openai"]');
  await press(session, '.model-card[data-model="gpt-5.4-mini"]');
  const traces = await setupTraces(session);
  await shoot(session, 'money-unreadable-file');
  await shoot(session, 'money-unreadable-file-top', 'window.scrollTo(0, 0); return true;');
  assert.equal(traces.start, true, JSON.stringify(traces));
  assert.equal(traces.why, en['start.blocker.unreadableBook']);
  assert.ok(!/\$/.test(traces.hint ?? ''), `no price: ${traces.hint}`);
});

test('Start another book leaves the setup empty while the run goes on', async () => {
  const { session } = app;
  await drop(session, book);
  await session.waitFor("return window.__TARNO_PAGE__.page.assessmentReport !== null", ceilingMs);
  await chooseFrenchMini(session);
  const picked = await setupTraces(session);
  assert.match(picked.source, new RegExp(`${en['languages.detected'].trim().replace(/[()]/g, '\\$&')}$`), JSON.stringify(picked));
  // The provider holds its replies: the run is still going when Start another book is pressed.
  await hold();
  const jobId = await startAndAccept(session);
  await shoot(session, 'money-translating', "return !document.getElementById('s-progress').hidden");
  await pressUntil(session, '#start-another-btn', "return !document.getElementById('s-idle').hidden").catch(async (error) => {
    const seen = await session.execute(`return { kind: window.__TARNO_PAGE__.page.translateViewState.kind, tab: window.__TARNO_PAGE__.page.currentTab,
      shown: [...document.querySelectorAll('section[id^="s-"], div[id^="s-"]')].filter((s) => !s.hidden).map((s) => s.id),
      log: window.__TARNO_PAGE__.debugLogLines().slice(-30) }`);
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
  const emptied = await setupTraces(session);
  await shoot(session, 'money-start-another');
  assert.deepEqual([emptied.hint, emptied.picked], [null, null], JSON.stringify(emptied));
  assert.ok(!emptied.source.includes(en['languages.detected'].trim()), emptied.source);

  // The run goes on to its end out of view.
  await release();
  await waitFor(() => jobRow(stateDb, jobId)?.status === 'complete', 'the run to end', runCeilingMs);
});

test('Re-translate from the Library: no glossary priced with its switch off, and the result and the book\'s cost count the run once', async () => {
  const { session } = app;
  const [first] = JSON.parse(execFileSync('sqlite3', ['-json', stateDb, "SELECT job_id, cost_usd, epub_id FROM job_state WHERE status = 'complete'"]).toString());
  await openLibrary(session, 1);
  await bookActions(session, first.epub_id);
  await press(session, '#library-detail .lib-action[data-action="chapters"]');
  await session.waitFor("return window.__TARNO_PAGE__.page.reusedEpubId !== null && window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked'", ceilingMs);
  await chooseFrenchMini(session);

  // The switch decides whether the receipt prices a glossary.
  for (const on of [true, false]) {
    if (await session.execute("return document.getElementById('glossary-section').classList.contains('is-collapsed')")) await press(session, '#glossary-disclosure-btn');
    if ((await session.execute("return document.getElementById('glossary-toggle').checked")) !== on) await press(session, '#glossary-toggle');
    await startOpen(session);
    const lines = await receiptLines(session, `money-reused-receipt-glossary-${on ? 'on' : 'off'}`);
    assert.equal(lines.includes(en['receipt.glossary']), on, `glossary ${on ? 'on' : 'off'}: ${lines.join(' | ')}`);
  }

  const second = await startAndAccept(session);
  await waitForKind(session, 'completed');
  await shoot(session, 'money-reused-result', screenShown('s-result'));
  const run = jobRow(stateDb, second);
  assert.equal(run.status, 'complete');
  assert.equal(run.epub_id, first.epub_id);
  // The result gives the run's cost one way, wherever it shows it.
  assert.equal(await session.execute("return document.getElementById('result-cost').textContent"), `Cost: ${money(run.cost_usd)}`);
  // No other figure is the same cost written to other places.
  const figures = await resultFigures(session);
  const other = figures.filter((f) => f !== money(run.cost_usd) && Number(f.slice(1)) === Number(run.cost_usd.toFixed(f.split('.')[1].length)));
  assert.deepEqual(other, [], await session.execute("return document.getElementById('s-result').innerText"));
  const total = first.cost_usd + run.cost_usd;

  await press(session, '#restart-btn');
  await waitForKind(session, 'idle', ceilingMs);
  await openLibrary(session, 1);
  await shoot(session, 'money-library');
  const [row] = Object.values(await libraryRows(session));
  assert.deepEqual([row.chip, row.money], [en['library.chip.completed'], money(total)]);
  await bookActions(session, first.epub_id);
  assert.equal((await bookDetails(session, 'money-book-details'))[en['bookdetails.field.cost']], money(total));
  // One book, counted as one.
  assert.equal(await session.execute("return document.getElementById('library-summary').textContent"), `1 book · ${money(total)} in total`);
  const lead = await statsLead(session, 'money-statistics');
  assert.deepEqual([lead.total, lead.label.endsWith(' · 1 book')], [money(total), true], JSON.stringify(lead));
  assert.match(await session.execute("return document.querySelector('#stats-body .stats-sparse-note').textContent"), /^0 of 1 book rated\./);
});

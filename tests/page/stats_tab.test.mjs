// The Stats tab over real book summaries in the development host's data folder: the
// lead card, the month chart with its gaps, the short money text, the section flags
// stored as the difference from each default, and the drill-down into the Library.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';

import { eventually, openPage } from './harness.mjs';
import { bookId, writeBooks } from './library_fixture.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

let session;
returningUserSession((s) => {
  session = s;
  const day = (y, m) => Date.UTC(y, m - 1, 2) / 1000;
  writeBooks(session.data, [
    { n: 1, meta: { title: 'January Book', target_language: 'French' }, summary: { model: 'claude-sonnet-4-6', model_label: 'Claude Sonnet 4.6', mode: 'batch', cost_usd: 1.0, started_at: day(2024, 1) - 600, finished_at: day(2024, 1) } },
    { n: 2, meta: { title: 'Cheap Book', target_language: 'German' }, summary: { model: 'gpt-5.4', mode: 'standard', cost_usd: 0.004, started_at: day(2024, 4) - 60, finished_at: day(2024, 4) } },
    { n: 3, meta: { title: 'April Book', target_language: 'French' }, summary: { model: 'claude-sonnet-4-6', model_label: 'Claude Sonnet 4.6', mode: 'batch', cost_usd: 2.0, started_at: day(2024, 4) - 900, finished_at: day(2024, 4) } },
  ]);
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const section = (id) => `#stats-body .stats-section[data-section="${id}"]`;

async function openStats() {
  await openPage(session);
  await session.page.click('#tab-stats');
  await session.page.waitForFunction(() => document.querySelector('#stats-body .stats-lead-value'));
}

test('the lead card, the figures and the sections are drawn from the record', async () => {
  await openStats();
  const view = await run(() => ({
    lead: document.querySelector('.stats-lead-value').textContent,
    label: document.querySelector('.stats-lead-label').textContent,
    sections: [...document.querySelectorAll('#stats-body .stats-section')].map((s) => s.dataset.section ?? s.querySelector('.stats-section-title').textContent),
    computed: !document.getElementById('stats-computed-at').hidden,
    empty: document.getElementById('stats-empty').hidden,
  }));
  assert.deepEqual(view, {
    lead: '$3.00',
    label: `${en['stats.card.total_cost']} · 3 books`,
    sections: ['over_time', 'cost_by_model', 'by_model', 'by_provider', 'by_language', 'by_mode', 'time_by_mode', 'cost_range', en['stats.section.quality']],
    computed: true,
    empty: true,
  });
});

test('the month chart fills the gap months with bars of height 1, and a tiny cost shows as under a cent', async () => {
  await openStats();
  const chart = await run((sel) => ({
    meta: document.querySelector(`${sel} .stats-section-meta`).textContent,
    columns: [...document.querySelectorAll(`${sel} .stats-chart-col`)].map((g) => [g.querySelector('.stats-chart-label').textContent, Number(g.querySelector('.stats-chart-bar').getAttribute('height'))]),
  }), section('over_time'));
  assert.deepEqual(chart, { meta: '2024', columns: [['Jan', 38], ['Feb', 1], ['Mar', 1], ['Apr', 76]] });
  const cheap = await run((sel) => {
    const row = [...document.querySelectorAll(`${sel} .stats-bar-row`)].find((r) => r.querySelector('.stats-bar-label').firstChild.textContent === 'GPT-5.4');
    return { value: row.querySelector('.stats-bar-value').textContent, title: row.title };
  }, section('cost_by_model'));
  assert.equal(cheap.value, en['stats.money.underCent']);
  assert.ok(cheap.title.includes('$0.0040 average'), cheap.title);
});

test('fold and sort choices are stored as the difference from the section default, in both stores', async () => {
  await openStats();
  const steps = [
    { click: `${section('by_model')} .stats-section-fold`, flag: 'statsFold.by_model', stored: true },
    { click: `${section('by_model')} .stats-section-fold`, flag: 'statsFold.by_model', stored: false },
    // The cost sections start smallest first, so biggest first is the stored difference.
    { click: `${section('cost_by_model')} .stats-section-sort`, flag: 'statsSort.cost_by_model', stored: true },
    { click: `${section('by_language')} .stats-section-sort`, flag: 'statsSort.by_language', stored: true },
  ];
  for (const step of steps) {
    await session.page.click(step.click);
    assert.equal(await run((f) => localStorage.getItem(`tarno.${f}`), step.flag), step.stored ? '1' : '0', step.flag);
    const native = await eventually(() => run((name) => window.__TARNO_IPC__.invoke('ui_flag_get', { name }), step.flag), step.stored);
    assert.equal(native, step.stored, step.flag);
  }
  const order = await run((sel) => [...document.querySelectorAll(`${sel} .stats-bar-value`)].map((v) => v.textContent), section('cost_by_model'));
  assert.deepEqual(order, ['$1.50', en['stats.money.underCent']]);
  // A new page load restores them; local storage wins over the native flag, and a
  // native flag missing from local storage is copied there.
  await run(() => {
    localStorage.removeItem('tarno.statsFold.by_provider');
    localStorage.setItem('tarno.statsFold.by_mode', '0');
  });
  await run(() => Promise.all([
    window.__TARNO_IPC__.invoke('ui_flag_set', { name: 'statsFold.by_provider', value: true }),
    window.__TARNO_IPC__.invoke('ui_flag_set', { name: 'statsFold.by_mode', value: true }),
  ]));
  await openStats();
  const restored = await run((ids) => ids.map((id) => document.querySelector(`#stats-body .stats-section[data-section="${id}"]`).classList.contains('collapsed')), ['by_model', 'by_provider', 'by_mode']);
  assert.deepEqual(restored, [false, true, false]);
  assert.equal(await run(() => localStorage.getItem('tarno.statsFold.by_provider')), '1');
  const costOrder = await run((sel) => [...document.querySelectorAll(`${sel} .stats-bar-value`)].map((v) => v.textContent), section('cost_by_model'));
  assert.deepEqual(costOrder, ['$1.50', en['stats.money.underCent']]);
});

test('a model row opens the Library filtered to its books with the drill-down chip', async () => {
  await openStats();
  const row = `${section('by_model')} .stats-row-click`;
  await session.page.waitForSelector(row);
  const label = await run((sel) => [...document.querySelectorAll(sel)].find((r) => r.textContent.startsWith('Claude Sonnet 4.6')) !== undefined, row);
  assert.ok(label);
  await run((sel) => [...document.querySelectorAll(sel)].find((r) => r.textContent.startsWith('Claude Sonnet 4.6')).click(), row);
  await session.page.waitForFunction(() => !document.getElementById('view-library').hidden && document.querySelectorAll('#library-list .lib-row').length === 2);
  assert.equal(await run(() => document.querySelector('#library-drilldown .lib-drill-chip').firstChild.textContent), 'Model: Claude Sonnet 4.6');
  assert.deepEqual(await run(() => [...document.querySelectorAll('#library-list .lib-row-title')].map((t) => t.textContent).sort()), ['April Book', 'January Book']);
  await session.page.click('#library-drilldown .lib-drill-clear');
  await session.page.waitForFunction(() => document.querySelectorAll('#library-list .lib-row').length === 3);
});

// Last: it takes books away from the shared fixture.
test('the quality note counts the translated books in the right number', async () => {
  for (const [books, note] of [[3, '0 of 3 books rated.'], [1, '0 of 1 book rated.']]) {
    for (let n = books + 1; n <= 3; n++) rmSync(path.join(session.data, bookId(n)), { recursive: true, force: true });
    await openStats();
    const text = await run(() => document.querySelector('.stats-sparse-note').textContent);
    assert.ok(text.startsWith(note), text);
  }
});

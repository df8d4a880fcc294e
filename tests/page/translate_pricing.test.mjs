// The price reference behind "$ Prices": a table kept by hand beside the price table,
// whose rates must agree with it, and the one live sentence, DeepSeek's peak windows
// in the reader's own time zone, written afresh at each opening.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { eventually, openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const markup = readFileSync(new URL('../../web/index.html', import.meta.url), 'utf8');
const english = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const { modelPrices } = JSON.parse(readFileSync(new URL('../../data/prices.json', import.meta.url), 'utf8'));

// [model id, input, output, footnote key or null] of each row, in the markup's order.
function tableRows() {
  const table = /<table class="pricing-table">([\s\S]*?)<\/table>/.exec(markup)[1];
  return [...table.matchAll(/<tr data-model="([^"]+)">([\s\S]*?)<\/tr>/g)].map(([, model, cells]) => {
    const prices = [...cells.matchAll(/<td class="num">\$([\d.]+)<\/td>/g)].map(([, price]) => price);
    const foot = /data-i18n="\[title\](pricingModal\.foot\.\w+)"/.exec(cells)?.[1] ?? null;
    return [model, ...prices, foot];
  });
}

test('every model of the price table has one row, at its input and output rates, in descending order of output', () => {
  const rows = tableRows();
  assert.deepEqual(rows.map(([model]) => model).sort(), Object.keys(modelPrices).sort());
  for (const [model, input, output, foot] of rows) {
    assert.deepEqual([input, output], [modelPrices[model].input.toFixed(2), modelPrices[model].output.toFixed(2)], model);
    if (foot) assert.ok(english[foot], `${model}: ${foot} is in the catalogue`);
  }
  const outputs = rows.map(([, , output]) => Number(output));
  assert.deepEqual(outputs, [...outputs].sort((a, b) => b - a));
  // Rows of the same output price keep their stated order.
  const tenDollars = rows.filter(([, , output]) => output === '10.00').map(([model]) => model);
  assert.deepEqual(tenDollars, ['claude-sonnet-5', 'claude-sonnet-5-5', 'gpt-6-sol', 'gemini/gemini-4-argon']);
});

let session;
returningUserSession((s) => {
  session = s;
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const dialogOpen = () => run(() => document.getElementById('pricing-modal').open);

test('"$ Prices" opens the dialog with the peak windows in the zone of the moment, and only its button and Escape close it', async () => {
  await openPage(session);
  const cdp = await session.context.newCDPSession(session.page);
  const join = english['pricingModal.deepseekWindowJoin'];
  const sentence = (a, b) => english['pricingModal.deepseekPeakLocal'].replace('{{windows}}', `${a}${join}${b}`);
  const escape = () => session.page.keyboard.press('Escape');
  const cross = () => session.page.click('#pricing-modal-close');
  const zones = [
    { zone: 'Africa/Johannesburg', note: sentence('03:00–06:00', '08:00–12:00'), close: escape },
    { zone: 'Pacific/Pitcairn', note: sentence('17:00–20:00', '22:00–02:00'), close: cross },
    { zone: 'Asia/Kolkata', note: sentence('06:30–09:30', '11:30–15:30'), close: escape },
  ];
  for (const { zone, note, close } of zones) {
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: zone });
    await session.page.click('#pricing-info-btn');
    await eventually(dialogOpen, true);
    assert.equal(await run(() => document.getElementById('deepseek-peak-local').textContent), note, zone);
    // A click on the backdrop beside the dialog leaves it open.
    await session.page.mouse.click(5, 5);
    assert.equal(await dialogOpen(), true, `${zone}: the backdrop does not close it`);
    await close();
    await eventually(dialogOpen, false);
    assert.equal(await run(() => document.activeElement?.id), 'pricing-info-btn', `${zone}: focus goes back to the button`);
  }
  assert.deepEqual(
    await run(() => [...document.querySelectorAll('#pricing-modal thead th')].map((th) => th.textContent)),
    ['costTable.model', 'costTable.provider', 'costTable.input', 'costTable.output'].map((key) => english[key]),
  );
  assert.deepEqual(session.problems, []);
});

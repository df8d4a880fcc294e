// Page zoom on the real page: the steps asked of the window shell, the chip, and the
// stored factor that is restored or ignored.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

let session;

returningUserSession((started) => {
  session = started;
});

const zoomCommand = `/${encodeURIComponent('plugin:webview|set_webview_zoom')}`;

// Gives the zooms the shell was asked for since the last look, once every zoom call the
// page has made is answered: the page counts its calls still on their way, so a look
// never runs ahead of a call the page made before it.
let counting = false;
async function watchZooms() {
  if (!counting) {
    counting = true;
    await session.page.addInitScript((command) => {
      window.zoomsPending = 0;
      const original = window.fetch;
      window.fetch = function (input, ...rest) {
        if (!String(input?.url ?? input).endsWith(command)) return original.call(this, input, ...rest);
        window.zoomsPending += 1;
        return original.call(this, input, ...rest).finally(() => (window.zoomsPending -= 1));
      };
    }, zoomCommand);
  }
  return {
    async asked() {
      await session.page.waitForFunction(() => window.zoomsPending === 0);
      return (await session.control('record')).zooms;
    },
  };
}

async function reloadWithStored(value) {
  if (!session.page.url().startsWith('http')) await openPage(session);
  await session.page.evaluate((v) => {
    if (v === null) localStorage.removeItem('tarno.zoom');
    else localStorage.setItem('tarno.zoom', v);
  }, value);
  await session.control('record');
  // The stored factor is applied while the script loads, before the boot ends.
  await openPage(session);
}

// Notes each factor the chip shows from now on. The chip lasts a second and a half,
// which a loaded machine can let pass between two looks, so the page keeps the list.
async function watchChip() {
  await session.page.evaluate(() => {
    window.chipsShown = [];
    let last = null;
    new MutationObserver(() => {
      const chip = document.getElementById('zoom-chip');
      const now = chip?.classList.contains('visible') ? chip.textContent : null;
      if (now !== null && now !== last) window.chipsShown.push(now);
      last = now;
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const shown = () => session.page.evaluate(() => window.chipsShown);
  return {
    shown,
    async count(n) {
      await session.page.waitForFunction((k) => window.chipsShown.length >= k, n);
      return shown();
    },
  };
}

test('Ctrl+= steps up through the factors with the chip; at the top nothing happens', async () => {
  const zooms = await watchZooms();
  await reloadWithStored(null);
  const chip = await watchChip();
  const steps = ['115%', '130%', '150%', '175%', '200%'];
  for (const [i, expected] of steps.entries()) {
    await session.page.keyboard.press('Control+=');
    assert.equal((await chip.count(i + 1)).at(-1), expected);
  }
  await session.page.keyboard.press('Control+=');
  assert.equal(await session.page.evaluate(() => localStorage.getItem('tarno.zoom')), '2');
  await session.page.waitForFunction(() => !document.getElementById('zoom-chip').classList.contains('visible'));

  // Asked after the press at the top: a zoom that press asked for would come between.
  await session.page.keyboard.press('Control+0');
  await session.page.keyboard.press('Control+-');
  assert.deepEqual(await chip.count(steps.length + 2), [...steps, '100%', '85%']);
  assert.deepEqual(await zooms.asked(), [1.15, 1.3, 1.5, 1.75, 2, 1, 0.85]);
});

test('the stored factor is restored without the chip unless it is not one of the steps', async () => {
  const zooms = await watchZooms();
  const cases = [
    ['0.9', []],
    ['1.5', [1.5]],
    ['0.67', [0.67]],
    ['abc', []],
    ['1', []],
  ];
  for (const [stored, expected] of cases) {
    await reloadWithStored(stored);
    assert.deepEqual(await zooms.asked(), expected, stored);
    assert.equal(await session.page.evaluate(() => document.getElementById('zoom-chip')), null, stored);
  }
});

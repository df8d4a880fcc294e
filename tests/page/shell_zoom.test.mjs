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

async function reloadWithStored(value) {
  if (!session.page.url().startsWith('http')) await openPage(session);
  await session.page.evaluate((v) => {
    if (v === null) localStorage.removeItem('tarno.zoom');
    else localStorage.setItem('tarno.zoom', v);
  }, value);
  await session.control('record');
  await openPage(session);
  await session.page.waitForTimeout(200);
}

function chip() {
  return session.page.evaluate(() => {
    const el = document.getElementById('zoom-chip');
    return el ? { text: el.textContent, visible: el.classList.contains('visible') } : null;
  });
}

test('Ctrl+= steps up through the factors with the chip; at the top nothing happens', async () => {
  await reloadWithStored(null);
  for (const expected of ['115%', '130%', '150%', '175%', '200%']) {
    await session.page.keyboard.press('Control+=');
    await session.page.waitForFunction(
      (text) => document.getElementById('zoom-chip')?.textContent === text,
      expected,
      { timeout: 3000 },
    );
    assert.equal((await chip()).visible, true, expected);
  }
  await session.page.keyboard.press('Control+=');
  await session.page.waitForTimeout(200);
  assert.deepEqual((await session.control('record')).zooms, [1.15, 1.3, 1.5, 1.75, 2]);
  assert.equal(await session.page.evaluate(() => localStorage.getItem('tarno.zoom')), '2');
  await session.page.waitForTimeout(1600);
  assert.equal((await chip()).visible, false);

  await session.page.keyboard.press('Control+0');
  await session.page.keyboard.press('Control+-');
  await session.page.waitForFunction(() => document.getElementById('zoom-chip')?.textContent === '85%', null, { timeout: 3000 });
  assert.deepEqual((await session.control('record')).zooms, [1, 0.85]);
  assert.deepEqual(await chip(), { text: '85%', visible: true });
});

test('the stored factor is restored without the chip unless it is not one of the steps', async () => {
  const cases = [
    ['0.9', []],
    ['1.5', [1.5]],
    ['0.67', [0.67]],
    ['abc', []],
    ['1', []],
  ];
  for (const [stored, zooms] of cases) {
    await reloadWithStored(stored);
    assert.deepEqual((await session.control('record')).zooms, zooms, stored);
    assert.equal(await chip(), null, stored);
  }
});

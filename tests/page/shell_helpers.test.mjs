// Info popovers, modal dialogs and the mirrored UI flags on the real page, against
// the real flag store.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

let session;

returningUserSession((started) => {
  session = started;
});

beforeEach(async () => {
  await openPage(session);
});

test('one info popover at a time: its button toggles it, any other click or Escape closes it', async () => {
  await session.page.evaluate(() => {
    for (const n of [1, 2]) {
      document.body.insertAdjacentHTML(
        'beforeend',
        `<button id="b${n}" aria-expanded="false">i</button><div id="p${n}" class="info-popover" hidden>` +
          `<span id="t${n}">text</span><button id="c${n}">x</button></div>`,
      );
      const byId = (id) => document.getElementById(id);
      window.__TARNO_PAGE__.wireInfoPopover(byId(`b${n}`), byId(`p${n}`), byId(`c${n}`));
    }
  });
  const state = () =>
    session.page.evaluate(() =>
      [1, 2].map((n) => `${document.getElementById(`p${n}`).hidden ? '-' : 'open'}:${document.getElementById(`b${n}`).getAttribute('aria-expanded')}`),
    );
  const steps = [
    [() => session.page.click('#b1'), ['open:true', '-:false']],
    [() => session.page.click('#b2'), ['-:false', 'open:true']],
    [() => session.page.click('#b2'), ['-:false', '-:false']],
    [() => session.page.click('#b1'), ['open:true', '-:false']],
    [() => session.page.keyboard.press('Escape'), ['-:false', '-:false']],
    [() => session.page.click('#b1'), ['open:true', '-:false']],
    [() => session.page.click('#t1'), ['-:false', '-:false']],
    [() => session.page.click('#b2'), ['-:false', 'open:true']],
    [() => session.page.click('#c2'), ['-:false', '-:false']],
    [() => session.page.click('#app-title'), ['-:false', '-:false']],
  ];
  for (const [index, [act, expected]] of steps.entries()) {
    await act();
    assert.deepEqual(await state(), expected, `step ${index + 1}`);
  }
  await session.page.click('#ui-lang-caveat-btn');
  assert.equal(await session.page.isVisible('#ui-lang-caveat-popover'), true);
  await session.page.click('#ui-lang-caveat-close');
  assert.equal(await session.page.isVisible('#ui-lang-caveat-popover'), false);
});

test('a wired dialog closes by its button, Escape or the backdrop and gives the focus back', async () => {
  await session.page.evaluate(() => {
    document.body.insertAdjacentHTML(
      'beforeend',
      '<button id="opener">open</button><dialog id="help"><p>help</p><button id="help-close">x</button>' +
        '<details class="api-help-item" id="i1"><summary>1</summary>a</details>' +
        '<details class="api-help-item" id="i2"><summary>2</summary>b</details></dialog>',
    );
    const byId = (id) => document.getElementById(id);
    window.__TARNO_PAGE__.wireModal(byId('opener'), byId('help'), byId('help-close'));
  });
  const closers = [
    ['button', () => session.page.click('#help-close')],
    ['Escape', () => session.page.keyboard.press('Escape')],
    ['backdrop', () => session.page.mouse.click(5, 5)],
  ];
  for (const [name, close] of closers) {
    await session.page.click('#opener');
    assert.equal(await session.page.evaluate(() => document.getElementById('help').open), true, name);
    await close();
    // The dialog's close event comes with a later frame: wait for what it leads to.
    await session.page
      .waitForFunction(
        () =>
          !document.getElementById('help').open &&
          document.activeElement?.id === 'opener' &&
          window.__TARNO_PAGE__.page.modalReturnFocus === null,
      )
      .catch(() => {});
    const after = await session.page.evaluate(() => ({
      open: document.getElementById('help').open,
      focus: document.activeElement?.id,
      returnFocus: window.__TARNO_PAGE__.page.modalReturnFocus,
    }));
    assert.deepEqual(after, { open: false, focus: 'opener', returnFocus: null }, name);
  }
  await session.page.click('#opener');
  await session.page.click('#i1 summary');
  await session.page.click('#i2 summary');
  // The toggle event that closes the other item comes with a later task.
  const items = () => [document.getElementById('i1').open, document.getElementById('i2').open];
  await session.page.waitForFunction(() => !document.getElementById('i1').open && document.getElementById('i2').open).catch(() => {});
  assert.deepEqual(await session.page.evaluate(items), [false, true]);
});

test('mirrored flags: local storage decides, else the native store, whose true is copied', async () => {
  const result = await session.page.evaluate(async () => {
    const { invoke } = window.__TARNO_IPC__;
    const flag = (name) => window.__TARNO_PAGE__.mirroredUiFlag(name);
    localStorage.removeItem('tarno.statsAll.books');
    localStorage.removeItem('tarno.statsSort.models');
    localStorage.setItem('tarno.statsFold.costs', '0');
    await invoke('ui_flag_set', { name: 'statsAll.books', value: true });
    await invoke('ui_flag_set', { name: 'statsFold.costs', value: true });
    const readIntro = await flag('statsAll.books').read();
    const readFold = await flag('statsFold.costs').read();
    const readUnset = await flag('statsSort.models').read();
    await flag('statsSort.models').write(true);
    return {
      readIntro,
      copied: localStorage.getItem('tarno.statsAll.books'),
      readFold,
      readUnset,
      unsetStored: localStorage.getItem('tarno.statsSort.models'),
      nativeAfterWrite: await invoke('ui_flag_get', { name: 'statsSort.models' }),
    };
  });
  assert.deepEqual(result, {
    readIntro: true,
    copied: '1',
    readFold: false,
    readUnset: false,
    unsetStored: '1',
    nativeAfterWrite: true,
  });
});

// Tabs, views and Minimalism on the real page, with the native confirmation answered
// from a script.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { eventually, openPage } from './harness.mjs';
import { featureCalls, pageState, recordFeatures, returningUserSession, setState } from './shell_session.mjs';

let session;

const leaveMessage = "message: The job result and any error details will be cleared. You can't return to this screen.";

returningUserSession((started) => {
  session = started;
});

beforeEach(async () => {
  await openPage(session);
  await session.control('record');
});

function shownView() {
  return session.page.evaluate(() => [...document.querySelectorAll('.card > .view')].filter((v) => !v.hidden).map((v) => v.id));
}

function activeTabs() {
  return session.page.evaluate(() =>
    [...document.querySelectorAll('.view-tabs .tab')].map((t) => `${t.id}:${t.classList.contains('tab-active')}:${t.getAttribute('aria-selected')}`),
  );
}

test('leaving a result screen asks first: Cancel keeps everything, OK clears the setup and switches', async () => {
  const cases = [
    { kind: 'completed', tab: 'library', confirmed: false },
    { kind: 'failed', tab: 'stats', confirmed: false },
    { kind: 'completed', tab: 'library', confirmed: true },
    { kind: 'interrupted', tab: 'translate', confirmed: true },
  ];
  for (const { kind, tab, confirmed } of cases) {
    const name = `${kind} → ${tab}, ${confirmed ? 'OK' : 'Cancel'}`;
    await openPage(session);
    await recordFeatures(session, ['resetTranslateSetup', 'loadLibrary', 'loadStats']);
    await setState(session, { translateViewState: { kind, jobId: 'job-1' }, focusedJobId: 'job-1' });
    await session.control('dialogs', [{ confirmed }]);
    const answered = session.page.waitForResponse((r) => r.url().endsWith(`/${encodeURIComponent('plugin:dialog|message')}`));
    await session.page.click(`#tab-${tab}`);
    await (await answered).finished();
    assert.deepEqual((await session.control('record')).dialogs, [leaveMessage], name);
    if (confirmed) {
      await session.page.waitForFunction(() => window.__TARNO_PAGE__.page.translateViewState.kind === 'idle');
      // The Library's list loads after its code, which comes on the tab's first opening.
      if (tab === 'library') await eventually(async () => (await featureCalls(session)).some(([fn]) => fn === 'loadLibrary'), true);
    } else {
      // Cancel changes nothing, so nothing shows when the page has taken the answer:
      // look for a moment once it has arrived.
      await session.page.waitForTimeout(300);
    }
    const state = await pageState(session);
    const calls = (await featureCalls(session)).map(([fn]) => fn);
    if (!confirmed) {
      assert.deepEqual(state.translateViewState, { kind, jobId: 'job-1' }, name);
      assert.equal(state.currentTab, 'translate', name);
      assert.deepEqual(await shownView(), ['view-translate'], name);
      assert.deepEqual(calls, [], name);
    } else {
      assert.deepEqual(state.translateViewState, { kind: 'idle' }, name);
      assert.equal(state.currentTab, tab, name);
      assert.deepEqual(await shownView(), [`view-${tab}`], name);
      assert.equal(calls[0], 'resetTranslateSetup', name);
      if (tab === 'library') assert.ok(calls.includes('loadLibrary'), name);
    }
  }
  assert.deepEqual(session.problems, []);
});

test('switching without asking: skipConfirm, previews, idle and a running translation', async () => {
  const cases = [
    { kind: 'failed', options: { skipConfirm: true }, tab: 'library', reset: true, after: 'idle' },
    { kind: 'preview-config', options: {}, tab: 'library', reset: true, after: 'idle' },
    { kind: 'idle', options: {}, tab: 'stats', reset: false, after: 'idle' },
    { kind: 'translating', options: {}, tab: 'stats', reset: false, after: 'translating' },
  ];
  for (const { kind, options, tab, reset, after: afterKind } of cases) {
    await openPage(session);
    await recordFeatures(session, ['resetTranslateSetup', 'loadStats', 'loadLibrary']);
    await setState(session, { translateViewState: { kind } });
    await session.page.evaluate(([t, o]) => window.__TARNO_PAGE__.switchTab(t, o), [tab, options]);
    const record = await session.control('record');
    assert.deepEqual(record.dialogs, [], kind);
    const calls = (await featureCalls(session)).map(([fn]) => fn);
    assert.equal(calls.includes('resetTranslateSetup'), reset, kind);
    assert.equal((await pageState(session)).translateViewState.kind, afterKind, kind);
    assert.deepEqual(await shownView(), [`view-${tab}`], kind);
  }
});

test('the tab marks follow the view; polish marks none, and polish without a run lands on the Library', async () => {
  await session.page.evaluate(() => window.__TARNO_PAGE__.showTab('polish'));
  assert.deepEqual(await shownView(), ['view-polish']);
  assert.deepEqual(await activeTabs(), [
    'tab-translate:false:false', 'tab-collect:false:false', 'tab-library:false:false', 'tab-stats:false:false',
  ]);
  await session.page.click('#tab-collect');
  assert.deepEqual(await activeTabs(), [
    'tab-translate:false:false', 'tab-collect:true:true', 'tab-library:false:false', 'tab-stats:false:false',
  ]);
  await session.page.evaluate(() => window.__TARNO_PAGE__.switchTab('polish'));
  assert.deepEqual(await shownView(), ['view-library']);
  assert.equal((await pageState(session)).currentTab, 'library');
});

test('locked tabs are disabled with the lock title; unlocking gives Collect its own title back', async () => {
  const titles = () =>
    session.page.evaluate(() =>
      [...document.querySelectorAll('.view-tabs .tab')].map((t) => [t.id, t.disabled, t.getAttribute('title')]),
    );
  await session.page.evaluate(() => window.__TARNO_PAGE__.lockTabs(true));
  const locked = 'Finish or cancel this step before switching tabs.';
  assert.deepEqual(await titles(), [
    ['tab-translate', true, locked], ['tab-collect', true, locked], ['tab-library', true, locked], ['tab-stats', true, locked],
  ]);
  await session.page.click('#tab-library', { force: true });
  assert.equal((await pageState(session)).currentTab, 'translate');
  await session.page.evaluate(() => window.__TARNO_PAGE__.lockTabs(false));
  assert.deepEqual(await titles(), [
    ['tab-translate', false, null],
    ['tab-collect', false, 'Bind articles, files, pictures and pasted text into a book'],
    ['tab-library', false, null],
    ['tab-stats', false, null],
  ]);
});

test('Minimalism hides the help pills and info buttons, persists, and survives a reload', async () => {
  const look = () =>
    session.page.evaluate(() => {
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
      const button = document.getElementById('minimalism-btn');
      return {
        minimal: document.body.classList.contains('is-minimal'),
        stored: localStorage.getItem('tarno.minimalism'),
        pressed: button.getAttribute('aria-pressed'),
        active: button.classList.contains('is-active'),
        title: button.title,
        howTarno: shown('how-tarno-btn'),
        apiHelp: shown('api-help-btn'),
        caveat: shown('ui-lang-caveat-btn'),
        news: shown('news-btn'),
        settings: shown('settings-btn'),
        language: shown('ui-lang-select'),
      };
    });
  await session.page.evaluate(() => localStorage.removeItem('tarno.minimalism'));
  await openPage(session);
  const plain = await look();
  assert.equal(plain.minimal, false);
  assert.equal(plain.howTarno && plain.apiHelp && plain.caveat, true);
  assert.equal(plain.title, 'Hide help text, descriptions, and badges');

  await session.page.click('#minimalism-btn');
  const on = {
    minimal: true, stored: '1', pressed: 'true', active: true, title: 'Show help text, descriptions, and badges',
    howTarno: false, apiHelp: false, caveat: false, news: true, settings: true, language: true,
  };
  assert.deepEqual(await look(), on);
  await openPage(session);
  assert.deepEqual(await look(), on);

  await session.page.click('#minimalism-btn');
  const off = await look();
  assert.equal(off.stored, '0');
  assert.equal(off.minimal, false);
  assert.equal(off.howTarno, true);
});

test('the News pill has the header pill look and its unread dot sits on its own corner, apart from the gear', async () => {
  const look = await session.page.evaluate(() => {
    for (const id of ['news-badge', 'update-badge']) document.getElementById(id).hidden = false;
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const inside = (inner, outer) =>
      inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top && inner.bottom <= outer.bottom;
    const pill = getComputedStyle(document.getElementById('news-btn'));
    const help = getComputedStyle(document.getElementById('api-help-btn'));
    const looks = {
      radius: pill.borderTopLeftRadius,
      padding: pill.padding === help.padding,
      font: pill.fontSize === help.fontSize,
      border: pill.borderTopStyle === help.borderTopStyle && pill.borderTopWidth === help.borderTopWidth,
      newsDotOnPill: inside(box('news-badge'), box('news-btn')),
      newsDotOffGear: !inside(box('news-badge'), box('settings-btn')),
      updateDotOnGear: inside(box('update-badge'), box('settings-btn')),
    };
    for (const id of ['news-badge', 'update-badge']) document.getElementById(id).hidden = true;
    return looks;
  });
  assert.deepEqual(look, {
    radius: '999px', padding: true, font: true, border: true, newsDotOnPill: true, newsDotOffGear: true, updateDotOnGear: true,
  });
});

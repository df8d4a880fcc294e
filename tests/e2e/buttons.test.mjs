// Every visible button of every tab and dialog in the real window, on a data folder
// with a few books: each one clicked does its work (the page changes, a dialog opens
// or closes, the native side is asked) or says in words that it is not available yet.
// A button that does nothing is named, and the test fails.
//
// The window is swept in groups, one per part of the page; `node buttons.test.mjs
// <group>` sweeps one of them, without a name it sweeps them all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startWindowManager, waitFor } from './app_process.mjs';
import { recordingHandlerEnv } from './fixtures.mjs';
import { BOOTED, Driver, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, MAKE_STATE_DB } = process.env;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// How long a click may take to show its effect on a loaded machine.
const perClickMs = 20000;

// Buttons left alone, each with its reason.
const skipped = new Map([]);

const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-buttons-'));
const opened = join(folder, 'opened');
const book = join(folder, 'The Picked Book.epub');
execFileSync(MAKE_EPUB, [book, '4', '3']);

// Books in the Library: one translated, one that failed, one cancelled part way.
const now = Date.now() / 1000;
const books = [
  { id: 'aaaaaaaaaaa1', title: 'A Finished Book', status: 'complete', output: true },
  { id: 'aaaaaaaaaaa2', title: 'A Failed Book', status: 'failed', error: 'The provider refused the key.' },
  { id: 'aaaaaaaaaaa3', title: 'A Stopped Book', status: 'cancelled' },
];
function prepareData(data) {
  mkdirSync(data, { recursive: true });
  const rows = [];
  books.forEach(({ id, title, status, output, error }, at) => {
    const bookFolder = join(data, id);
    mkdirSync(bookFolder, { recursive: true });
    writeFileSync(join(bookFolder, 'meta.json'), JSON.stringify({ title, author: 'A. Writer', language: 'en', uploaded_at: '2025-01-01T00:00:00Z' }));
    copyFileSync(book, join(bookFolder, 'source.epub'));
    let outputPath = 'NULL';
    if (output) {
      const file = join(bookFolder, `${title} (French).epub`);
      copyFileSync(book, file);
      outputPath = `'${file}'`;
    }
    const updated = now - 600 * (at + 1);
    rows.push(`INSERT INTO job_state (job_id, status, epub_id, job_kind, target_language, model, mode, provider, total_chapters,
                 output_path, error, submitted_at, finished_at, updated_at, cancelled)
               VALUES ('job-${id}', '${status}', '${id}', 'translate', 'French', 'gpt-5.4-mini', 'realtime', 'openai', 4,
                 ${outputPath}, ${error ? `'${error}'` : 'NULL'}, ${updated - 60}, ${updated}, ${updated}, ${status === 'cancelled' ? 1 : 0})`);
  });
  execFileSync(MAKE_STATE_DB, [join(data, 'state.db'), ...rows]);
}

let wm;
let driver;
let session;
let mainWindow;
before(async () => {
  wm = await startWindowManager();
  driver = await Driver.start({
    env: {
      TARNO_SIDECAR: TARNO_SIDECAR_BIN,
      // Addresses, folders and books the page hands the desktop go to a recorder.
      ...recordingHandlerEnv(folder, opened, ['x-scheme-handler/https', 'x-scheme-handler/http', 'inode/directory', 'application/epub+zip']),
    },
  });
  prepareData(join(driver.home, 'data', 'Tarno'));
  session = await driver.newSession(TARNO_BIN);
  await session.waitFor(BOOTED);
  mainWindow = await waitFor(() => x('search', '--onlyvisible', '--name', '^Tarno$').split('\n')[0], 'the main window');
});

after(async () => {
  await session?.close();
  await driver?.stop();
  await wm?.stop();
  removeScratch(folder);
});

const x = (...args) => {
  try {
    return execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 }).toString().trim();
  } catch {
    return '';
  }
};
const xOk = (...args) => {
  try {
    execFileSync('xdotool', args, { stdio: 'ignore', timeout: 10000 });
    return true;
  } catch {
    return false;
  }
};
// The app's other windows: the native dialogs (file choosers and message boxes have
// no title of their own, so they are known by their class).
const nativeDialogs = () => x('search', '--onlyvisible', '--class', '^tarno$').split('\n').filter((w) => w && w !== mainWindow);

// Redrawn on a clock the page starts before the watch below is installed.
const ticking = ['#model-choice-chip-peak'];

// Installed once per page. Counts the changes of the document and the native calls
// caused by the click armed last: a timer, interval or frame callback the page
// scheduled before that click (a clock, a poller, a message that fades) runs as a
// stranger, and what it changes or asks is not counted.
const WATCH = `
  if (!window.__buttons) {
    const w = { epoch: 0, armed: false, pressed: false, changes: 0, answered: false, calls: [], pending: new Set(), stranger: 0 };
    const within = (node, selector) => (node.nodeType === 1 ? node : node.parentElement)?.closest(selector) != null;
    const inAnswer = (node) => within(node, '#not-built-answer');
    const keep = (records) => {
      if (!w.armed || w.stranger > 0) return;
      records = records.filter((r) => !within(r.target, ${JSON.stringify(ticking.join(', '))}));
      w.changes += records.length;
      if (records.some((r) => inAnswer(r.target) || [...r.addedNodes].some(inAnswer))) w.answered = true;
    };
    const observer = new MutationObserver(keep);
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const adopt = (fn) => {
      if (typeof fn !== 'function') return fn;
      const epoch = w.armed && w.stranger === 0 ? w.epoch : -1;
      return function (...args) {
        if (epoch === w.epoch) return fn.apply(this, args);
        keep(observer.takeRecords());
        w.stranger += 1;
        try {
          return fn.apply(this, args);
        } finally {
          observer.takeRecords();
          w.stranger -= 1;
        }
      };
    };
    // What the click defers to the next frame or a moment later is still its doing:
    // those callbacks are owed, and the click has settled once they have run.
    const owed = new Set();
    const defer = (schedule, cancel, shortMs) => {
      const original = window[schedule];
      const cancel0 = cancel && window[cancel];
      window[schedule] = function (fn, ms, ...rest) {
        const adopted = adopt(fn);
        if (!(w.armed && w.stranger === 0 && typeof fn === 'function' && shortMs !== null && !(ms > shortMs))) {
          return original.call(this, adopted, ms, ...rest);
        }
        const token = { schedule };
        owed.add(token);
        const id = original.call(this, function (...args) { owed.delete(token); return adopted.apply(this, args); }, ms, ...rest);
        token.id = id;
        return id;
      };
      if (cancel0) {
        window[cancel] = function (id) {
          for (const token of owed) if (token.id === id && token.schedule === schedule) owed.delete(token);
          return cancel0.call(this, id);
        };
      }
    };
    defer('setTimeout', 'clearTimeout', 100);
    defer('setInterval', null, null);
    defer('requestAnimationFrame', 'cancelAnimationFrame', Infinity);
    const fetch0 = window.fetch;
    window.fetch = function (url, ...rest) {
      const text = String(url?.url ?? url);
      if (!text.startsWith('ipc://')) return fetch0.call(this, url, ...rest);
      const call = { name: decodeURIComponent(text.slice('ipc://localhost/'.length)) };
      if (w.armed && w.stranger === 0) w.calls.push(call.name);
      w.pending.add(call);
      return fetch0.call(this, url, ...rest).finally(() => w.pending.delete(call));
    };
    // What the pointer does before the press (hovering) is not the click's doing.
    for (const type of ['pointerdown', 'mousedown']) {
      window.addEventListener(type, () => {
        if (w.armed && !w.pressed) { w.pressed = true; w.changes = 0; w.answered = false; }
      }, true);
    }
    w.arm = () => { w.epoch += 1; w.armed = true; w.pressed = false; w.changes = 0; w.answered = false; w.calls = []; };
    // Transitions still running (a sheet sliding in) are part of it too; a spinner's
    // endless animation is not.
    const moving = () => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
    w.settled = () => w.pending.size === 0 && owed.size === 0 && !moving();
    w.disarm = () => { w.armed = false; };
    window.__buttons = w;
  }`;

// What the page shows right now: the modal dialogs, the tab, the Translate screen,
// the running book, the info popover and the book open in the Library.
const STATE = `
  const p = window.__TARNO_PAGE__?.page;
  return {
    dialogs: [...document.querySelectorAll('dialog[open]')].map((d) => d.id),
    tab: p?.currentTab ?? null,
    view: p?.translateViewState?.kind ?? null,
    book: p?.currentEpubId ?? null,
    popover: p?.openPopover?.popover?.id ?? null,
    shown: document.querySelector('#library-detail .lib-pane-title')?.textContent ?? null,
  };`;

// The clickable controls in front: visible, enabled buttons, things marked as buttons
// and links drawn as buttons, inside the modal dialog in front or else inside the part
// of the page `arguments[0]` names; each with a selector that finds it again.
const CONTROLS = `return ((part) => {
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const scope = dialogs.at(-1) ?? document.body;
  const inPart = (el) => scope !== document.body || (!el.closest('dialog') && el.closest(part.inside) && !(part.outside && el.closest(part.outside)));
  const selectorOf = (el) => {
    const steps = [];
    for (let at = el; at && at !== document.documentElement; at = at.parentElement) {
      if (at.id) { steps.unshift('#' + CSS.escape(at.id)); break; }
      const index = [...at.parentElement.children].indexOf(at) + 1;
      steps.unshift(at.tagName.toLowerCase() + ':nth-child(' + index + ')');
    }
    return steps.join(' > ');
  };
  const shown = (el) => {
    if (el.closest('[hidden], dialog:not([open])')) return false;
    // The body of a closed disclosure is not drawn; its summary is what a user clicks.
    const closed = el.closest('details:not([open])');
    if (closed && !closed.querySelector(':scope > summary')?.contains(el)) return false;
    const style = getComputedStyle(el);
    return el.getClientRects().length > 0 && style.visibility !== 'hidden' && style.pointerEvents !== 'none';
  };
  return [...scope.querySelectorAll('button, [role=button], a[class*=btn], a[class*=button]')]
    .filter((el) => !el.disabled && el.getAttribute('aria-disabled') !== 'true' && shown(el) && inPart(el))
    .map((el) => ({
      selector: selectorOf(el),
      label: el.id || (el.textContent.trim() || el.getAttribute('aria-label') || '').slice(0, 60),
      pressed: el.getAttribute('aria-pressed'),
    }));
})(arguments[0])`;

const page = (script, args = []) => session.execute(script, args);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// A fresh page of a returning user: a click on Show first-run guide again is undone.
const RETURNING = `for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen', 'tarno.libraryIntroSeen']) localStorage.setItem(key, '1');`;
async function reload() {
  await page(`${RETURNING} document.documentElement.dataset.booted = 'reloading'; setTimeout(() => location.reload(), 0);`);
  await session.waitFor(BOOTED);
  await page(WATCH);
}

// Answers each native dialog the click opened with Escape (Cancel, or No), once each,
// until no native call is waiting for one. The key goes only to a dialog that has
// the focus: one let through to the page would close the page's own dialog.
async function answerNativeDialogs() {
  const answered = new Set();
  await waitFor(async () => {
    const waiting = await page('return [...window.__buttons?.pending ?? []].map((c) => c.name)');
    if (!waiting.some((name) => name.startsWith('plugin:dialog|'))) return true;
    for (const id of nativeDialogs().filter((w) => !answered.has(w))) {
      if (xOk('windowfocus', '--sync', id) && x('getwindowfocus') === id && xOk('key', 'Escape')) answered.add(id);
    }
    return false;
  }, 'the native dialogs to be answered');
}

// Runs `act` as a click of the test's own and waits until what it set going has settled.
async function settled(act) {
  await session.waitFor('return window.__buttons.pending.size === 0');
  await page('window.__buttons.arm()');
  await act();
  await session.waitFor('const w = window.__buttons; return !w || w.settled()');
  await page('window.__buttons?.disarm()');
}

// The control is brought to the middle of the view first: at an edge the sticky bars
// would take the click. A sheet that slides in is clicked once it has come to rest.
async function clickControl(selector) {
  await session.waitFor(
    `const el = document.querySelector(${JSON.stringify(selector)});
     if (!el) return true;
     el.scrollIntoView({ block: 'center', inline: 'center' });
     if (document.getAnimations().some((a) => a instanceof CSSTransition && a.playState === 'running')) return false;
     const r = el.getBoundingClientRect();
     const x = r.left + r.width / 2;
     const y = r.top + r.height / 2;
     return r.width > 0 && x >= 0 && y >= 0 && x <= innerWidth && y <= innerHeight;`,
  );
  const element = await page('return document.querySelector(arguments[0]);', [selector]);
  await session.click(element[ELEMENT]);
}

// Clicks one control and waits for what it did: the effect, or null.
async function clickAndObserve(control) {
  // Calls an earlier click started are answered first, so that their answers are not
  // taken for this click's.
  await session.waitFor('return window.__buttons.pending.size === 0');
  await page('window.__buttons.arm()');
  try {
    await clickControl(control.selector);
  } catch (error) {
    return { error: error.message };
  }
  let effect = null;
  try {
    effect = await session.waitFor(`
      const w = window.__buttons;
      if (!w) return 'page reloaded';
      if (w.answered) return 'not available: ' + document.getElementById('not-built-answer').textContent;
      if (w.calls.length) return 'native: ' + w.calls.join(',');
      if (w.changes) return 'page changed';
      return null;`, perClickMs);
  } catch {
    effect = null;
  }
  await answerNativeDialogs();
  await session.waitFor('const w = window.__buttons; return !w || w.settled()');
  await page('window.__buttons?.disarm()');
  return effect;
}

// Takes the page back to `level.home` the cheap way where it can: a toggle pressed back,
// the popover and dialogs the click opened closed, the tab shown again, the level's
// dialog opened again from its parent; a reload when nothing else does.
async function restore(level, control) {
  if (control.pressed !== null) {
    const pressed = await page(`return document.querySelector(${JSON.stringify(control.selector)})?.getAttribute('aria-pressed') ?? null`);
    if (pressed !== null && pressed !== control.pressed) {
      await settled(async () => {
        await clickControl(control.selector);
        await answerNativeDialogs();
      });
    }
  }
  await page(
    `const [home] = arguments;
     const api = window.__TARNO_PAGE__;
     if (!home.popover) api.closeOpenPopover();
     for (const dialog of [...document.querySelectorAll('dialog[open]')].reverse()) {
       if (!home.dialogs.includes(dialog.id)) dialog.close();
     }`,
    [level.home],
  );
  let state = await page(STATE);
  if (state.tab !== level.home.tab && same(state.dialogs, level.home.dialogs)) {
    await settled(async () => {
      await clickControl(`#tab-${level.home.tab}`);
      await answerNativeDialogs();
    });
    state = await page(STATE);
  }
  if (same(state, level.home)) return;
  if (level.parent && same(state, level.parent.home)) {
    await level.again();
    if (same(await page(STATE), level.home)) return;
  }
  await reload();
  await level.enter();
}

// Sweeps the controls of `level` (its view, or its dialog) and the dialogs they open.
async function sweep(level, context) {
  const { dead, seenDialogs, clicked, part } = context;
  level.home = await page(STATE);
  const controls = await page(CONTROLS, [part]);
  for (const control of controls) {
    const where = `${level.name} › ${control.label}`;
    if (skipped.has(control.label)) continue;
    const key = `${JSON.stringify(level.home)}|${control.selector}`;
    if (clicked.has(key)) continue;
    clicked.add(key);
    // Gone after an earlier click: a fresh page shows it again, unless that click took
    // it away for good (a list entry removed).
    const present = async () => (await page(CONTROLS, [part])).some((c) => c.selector === control.selector);
    if (!(await present())) {
      await reload();
      await level.enter();
      if (!(await present())) continue;
    }
    const effect = await clickAndObserve(control);
    if (!effect || effect.error) {
      dead.push(effect?.error ? `${where}: ${effect.error}` : where);
      await restore(level, control);
      continue;
    }
    const state = await page(STATE);
    const dialog = state.dialogs.find((id) => !level.home.dialogs.includes(id));
    if (dialog && !seenDialogs.has(dialog)) {
      seenDialogs.add(dialog);
      const open = () => settled(async () => {
        await clickControl(control.selector);
        await answerNativeDialogs();
        await session.waitFor(`return document.getElementById(${JSON.stringify(dialog)})?.open === true`);
      });
      await sweep({
        name: `${level.name} › ${dialog}`,
        parent: level,
        enter: async () => {
          await level.enter();
          await open();
        },
        again: open,
      }, context);
    }
    await restore(level, control);
  }
}

const showTab = (tab) => async () => {
  await clickControl(`#tab-${tab}`);
  await session.waitFor(`return window.__TARNO_PAGE__.page.currentTab === '${tab}'`);
};
const withBook = async () => {
  await page('return window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
  await session.waitFor("return document.querySelector('#translatability-panel .tp-label') !== null");
};
const libraryBook = (id) => async () => {
  await showTab('library')();
  const row = `#library-list .lib-row[data-epub-id="${id}"]`;
  await session.waitFor(`return document.querySelector('${row}') !== null`);
  await clickControl(row);
  await session.waitFor("return document.querySelector('#library-detail .lib-action') !== null");
};

// The parts of the window, each swept from the views that show it; a view may narrow
// the part to what it adds.
const groups = {
  // The header and the tab bar, with the dialogs they open.
  shell: { part: { inside: '#app', outside: '.card' }, views: [['Translate', async () => {}]] },
  translate: { part: { inside: '#view-translate' }, views: [['Translate', async () => {}]] },
  book: { part: { inside: '#view-translate' }, views: [['Translate with a book', withBook]] },
  library: {
    part: { inside: '#view-library' },
    views: [
      ['Library', showTab('library')],
      ...books.map(({ id, title }) => [`Library › ${title}`, libraryBook(id), { inside: '#library-detail' }]),
    ],
  },
  stats: { part: { inside: '#view-stats, #view-collect' }, views: [['Statistics', showTab('stats')], ['Collect', showTab('collect')]] },
};

const chosen = process.argv[2] ? [process.argv[2]] : Object.keys(groups);
for (const name of chosen) {
  const group = groups[name];
  assert.ok(group, `no group ${name}; the groups are ${Object.keys(groups).join(', ')}`);
  test(`every visible button of the ${name} part of the window does something`, async () => {
    const context = { dead: [], seenDialogs: new Set(), clicked: new Set() };
    for (const [view, steps, part = group.part] of group.views) {
      context.part = part;
      const enter = () => settled(steps);
      await reload();
      await enter();
      await sweep({ name: view, enter }, context);
    }
    assert.deepEqual(context.dead, [], `buttons that did nothing:\n${context.dead.join('\n')}`);
  });
}

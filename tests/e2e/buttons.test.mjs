// Every visible button of every tab and dialog in the real window, on a data folder
// with a few books: each one clicked does its work (the page changes, a dialog opens
// or closes, the native side is asked) or says in words that it is not available yet.
// A button that does nothing is named, and the test fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startWindowManager, waitFor } from './app_process.mjs';
import { recordingHandlerEnv } from './fixtures.mjs';
import { ceilingMs, Driver, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_EPUB, MAKE_STATE_DB } = process.env;
const BOOTED = "return document.documentElement.dataset.booted === 'true' && document.readyState === 'complete'";
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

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
  await reload();
});

after(async () => {
  await session?.close();
  await driver?.stop();
  await wm?.stop();
  removeScratch(folder);
});

const x = (...args) => {
  try {
    return execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch {
    return '';
  }
};
const visibleWindows = () => x('search', '--onlyvisible', '--name', '').split('\n').filter(Boolean);

// Installed once per page: counts the changes of the document and the native calls
// made since the last arm(), and keeps the calls still waiting for their answer.
const WATCH = `
  if (!window.__buttons) {
    const w = { mutations: 0, calls: [], pending: new Set() };
    new MutationObserver((list) => { w.mutations += list.length; })
      .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const fetch0 = window.fetch;
    window.fetch = function (url, ...rest) {
      const text = String(url?.url ?? url);
      if (!text.startsWith('ipc://')) return fetch0.call(this, url, ...rest);
      const name = decodeURIComponent(text.slice('ipc://localhost/'.length));
      const call = { name };
      w.calls.push(name);
      w.pending.add(call);
      return fetch0.call(this, url, ...rest).finally(() => w.pending.delete(call));
    };
    w.arm = () => { w.mutations = 0; w.calls = []; };
    window.__buttons = w;
  }`;

// What the page shows right now: the modal dialog in front (its buttons are the only
// ones a click reaches), the tab and the Translate screen.
const STATE = `
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const top = dialogs.at(-1) ?? null;
  const p = window.__TARNO_PAGE__?.page;
  return { dialogs: dialogs.map((d) => d.id), tab: p?.currentTab ?? null, view: p?.translateViewState?.kind ?? null };`;

// The clickable controls in front: visible, enabled buttons, things marked as buttons
// and links drawn as buttons; each with a selector that finds it again after a reload.
const CONTROLS = `return (() => {
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const scope = dialogs.at(-1) ?? document.body;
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
    .filter((el) => !el.disabled && el.getAttribute('aria-disabled') !== 'true' && shown(el))
    .filter((el) => scope !== document.body || !el.closest('dialog'))
    .map((el) => ({ selector: selectorOf(el), label: el.id || (el.textContent.trim() || el.getAttribute('aria-label') || '').slice(0, 60) }));
})()`;

const page = (script, args = []) => session.execute(script, args);

// A fresh page of a returning user: a click on Show first-run guide again is undone.
const RETURNING = `for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen', 'tarno.libraryIntroSeen']) localStorage.setItem(key, '1');`;
async function reload() {
  await page(`${RETURNING} document.documentElement.dataset.booted = 'reloading'; setTimeout(() => location.reload(), 0);`);
  await session.waitFor(BOOTED);
}

// Answers each native dialog the click opened with Escape (Cancel), until no native
// call is waiting.
async function answerNativeDialogs(before) {
  await waitFor(async () => {
    const waiting = await page('return [...window.__buttons.pending].map((c) => c.name)');
    if (!waiting.some((name) => name.startsWith('plugin:dialog|'))) return true;
    // The native dialog is the new window with a title.
    for (const id of visibleWindows().filter((w) => !before.includes(w) && x('getwindowname', w) !== '')) {
      x('windowactivate', '--sync', id);
      x('key', '--clearmodifiers', 'Escape');
    }
    return false;
  }, 'the native dialogs to be answered');
}

async function clickControl(selector) {
  const element = await page(`return document.querySelector(${JSON.stringify(selector)})`);
  await session.click(element[ELEMENT]);
}

// Clicks one control and waits for what it did; answers the effect, or null.
async function clickAndObserve(control, perClickMs) {
  const windowsBefore = visibleWindows();
  const pressedBefore = await page(`return document.querySelector(${JSON.stringify(control.selector)})?.getAttribute('aria-pressed') ?? null`);
  await page(`${WATCH}; window.__buttons.arm();`);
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
      const answer = document.getElementById('not-built-answer');
      if (answer && !answer.hidden) return 'not available: ' + answer.textContent;
      if (w.calls.length) return 'native: ' + w.calls.join(',');
      if (w.mutations) return 'page changed';
      return null;`, perClickMs);
  } catch {
    effect = null;
  }
  await answerNativeDialogs(windowsBefore);
  // A toggle goes back to where it was, so that the controls after it are as the user finds them.
  if (pressedBefore !== null) {
    const pressedNow = await page(`return document.querySelector(${JSON.stringify(control.selector)})?.getAttribute('aria-pressed') ?? null`);
    if (pressedNow !== null && pressedNow !== pressedBefore) await clickControl(control.selector);
  }
  return effect;
}

// Sweeps the view `enter` leads to from a fresh page, and every dialog its buttons
// open; `dead` collects what did nothing.
async function sweep(name, enter, { dead, seenDialogs, clicked, depth = 0 }) {
  await reload();
  await page(WATCH);
  await enter();
  const home = await page(STATE);
  const controls = await page(CONTROLS);
  for (const control of controls) {
    const where = `${name} › ${control.label}`;
    if (skipped.has(control.label)) continue;
    // A control shown in every view (the header, the tabs) is swept once.
    const key = `${home.dialogs.join('/')}|${control.selector}`;
    if (clicked.has(key)) continue;
    clicked.add(key);
    // Back to the view first when an earlier click left it.
    const state = await page(STATE);
    const present = (await page(CONTROLS)).some((c) => c.selector === control.selector);
    if (JSON.stringify(state) !== JSON.stringify(home) || !present) {
      await reload();
      await page(WATCH);
      await enter();
      // An earlier click removed it for good (a list entry taken out): nothing to click.
      if (!(await page(CONTROLS)).some((c) => c.selector === control.selector)) continue;
    }
    const effect = await clickAndObserve(control, 20000);
    process.stderr.write(`${where}: ${JSON.stringify(effect)}\n`);
    if (!effect || effect.error) {
      dead.push(effect?.error ? `${where}: ${effect.error}` : where);
      continue;
    }
    const after = await page(STATE);
    const newDialog = after.dialogs.find((id) => !home.dialogs.includes(id));
    if (newDialog && !seenDialogs.has(newDialog) && depth < 3) {
      seenDialogs.add(newDialog);
      await sweep(`${name} › ${newDialog}`, async () => {
        await enter();
        await clickControl(control.selector);
        await session.waitFor(`return document.getElementById(${JSON.stringify(newDialog)})?.open === true`);
      }, { dead, seenDialogs, clicked, depth: depth + 1 });
      await reload();
      await page(WATCH);
      await enter();
    }
  }
}

const showTab = (tab) => async () => {
  await clickControl(`#tab-${tab}`);
  await session.waitFor(`return window.__TARNO_PAGE__.page.currentTab === '${tab}'`);
};

test('every visible button of every tab and dialog does something', { timeout: 30 * 60 * 1000 }, async () => {
  const dead = [];
  const context = { dead, seenDialogs: new Set(), clicked: new Set() };
  await sweep('Translate', async () => {}, context);
  await sweep('Translate with a book', async () => {
    await page('return window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
    await session.waitFor("return document.querySelector('#translatability-panel .tp-label') !== null");
  }, context);
  await sweep('Library', showTab('library'), context);
  for (const { id, title } of books) {
    await sweep(`Library › ${title}`, async () => {
      await showTab('library')();
      const row = `#library-list .lib-row[data-epub-id="${id}"]`;
      await session.waitFor(`return document.querySelector('${row}') !== null`);
      await clickControl(row);
      await session.waitFor("return document.querySelector('#library-detail .lib-action') !== null");
    }, context);
  }
  await sweep('Stats', showTab('stats'), context);
  assert.deepEqual(dead, [], `buttons that did nothing:\n${dead.join('\n')}`);
});

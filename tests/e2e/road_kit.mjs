// What the main-road window tests share: a scratch home under the user's home folder
// (outputs may only go there) with a Downloads folder of its own, a window on the real
// engine and a provider, and the steps a user takes on the road: the key, a drop, the
// language and model, Start and the save dialog, the job's row read back from disk.
// With TARNO_SHOTS naming a folder, the road tests leave a screenshot of each key state
// there, to be looked at; TARNO_SHOTS_SCHEME=dark runs the window in the dark scheme.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { basename, join } from 'node:path';
import { after } from 'node:test';

import { pressInDialog } from './app_process.mjs';
import { dragOntoWindow } from './drag.mjs';
import { bootedWindow, ceilingMs, removeScratch } from './webdriver.mjs';

export const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
// An English text with its {{placeholders}} filled in.
export const fill = (key, values) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

// A command called from the page, as the page calls it; a refusal answers { error }.
export const call = (session, command, args) =>
  session.executeAsync(
    `const [command, args, done] = arguments;
     window.__TARNO_IPC__.invoke(command, args).then(done, (error) => done({ error: String(error) }));`,
    [command, args],
  );

// The book id of a run once its row says it is complete.
export const jobDone = (session, jobId) =>
  session.waitFor(`return window.__TARNO_IPC__.invoke('get_job_status', { jobId: ${JSON.stringify(jobId)} }).then((row) => row?.status === 'complete' && row.epub_id)`, runCeilingMs);
// The ceiling of a whole run on a loaded machine.
export const runCeilingMs = 240000;

// Money as the page writes it: four places under a cent.
export function money(amount) {
  const size = Math.abs(amount);
  return `$${size.toFixed(size > 0 && size < 0.01 ? 4 : 2)}`;
}

const shotsFolder = process.env.TARNO_SHOTS;
const darkScheme = process.env.TARNO_SHOTS_SCHEME === 'dark';

// A screenshot of the window as `name`.png in the TARNO_SHOTS folder, once the page script
// `ready` holds; nothing without it.
export async function shoot(session, name, ready = null) {
  if (!shotsFolder) return;
  if (ready) await session.waitFor(ready, ceilingMs);
  // Sheets slide and dialogs fade in: shoot once nothing moves any more (endless
  // animations, such as a progress sweep, aside).
  await session.waitFor(`return document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`);
  // A state the page has set is drawn at the next frames, and on a loaded machine the
  // window can show an older one a while longer: the shot is the first that two takes agree
  // on (a screen with an endless animation takes the last of a few).
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  let png = await session.cmd('GET', '/screenshot');
  for (let take = 0; take < 5; take += 1) {
    const again = await session.cmd('GET', '/screenshot');
    if (again === png) break;
    png = again;
  }
  mkdirSync(shotsFolder, { recursive: true });
  writeFileSync(join(shotsFolder, `${name}.png`), Buffer.from(png, 'base64'));
}

// A page script that holds once the run screen `id` is the one shown.
export const screenShown = (id) =>
  `return [...document.querySelectorAll('section.run-screen')].every((s) => s.hidden === (s.id !== '${id}'))`;

// The Library's shelf shot as `name`, the list view put back after; nothing without shots.
// The view switch shows from a longer list on, so the shelf is drawn as the switch draws it.
export async function shootShelf(session, name) {
  if (!shotsFolder) return;
  const draw = (view) => session.execute(`const { lib, renderLibrary } = window.__TARNO_LIBRARY__; lib.view = '${view}'; renderLibrary();`);
  await draw('shelf');
  await shoot(session, name, "return document.querySelector('#library-shelf .lib-shelf-book') !== null");
  await draw('list');
  await session.waitFor("return document.querySelector('#library-list .lib-row') !== null");
}

// A scratch home and a window whose OpenAI calls go to `providerUrl`; `env` is added.
// A new user meets the terms gate and the onboarding. Removed after the file's tests.
export function roadWindow(name, providerUrl, env = {}, { returningUser = true } = {}) {
  const folder = mkdtempSync(join(homedir(), `tarno-e2e-${name}-`));
  const data = join(folder, 'data');
  mkdirSync(data);
  // A Downloads folder of the test's own: the shared home folder may hold an earlier
  // run's output, whose replace question would stand in the way of the save.
  const downloads = join(folder, 'Downloads');
  mkdirSync(downloads);
  const config = join(folder, 'config');
  mkdirSync(config);
  writeFileSync(join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const stateDb = join(data, 'state.db');
  const app = bootedWindow(process.env.TARNO_BIN, {
    returningUser,
    env: {
      TARNO_SIDECAR: process.env.TARNO_SIDECAR_BIN,
      TARNO_STATE_DB: stateDb,
      TARNO_TEST_OPENAI_BASE_URL: `${providerUrl}/v1`,
      XDG_CONFIG_HOME: config,
      ...(darkScheme ? { GTK_THEME: 'Adwaita:dark' } : {}),
      ...env,
    },
  });
  after(() => removeScratch(folder));
  return { app, folder, downloads, stateDb };
}

export const reload = async (session) => {
  await session.execute("document.documentElement.dataset.booted = 'reloading'; setTimeout(() => location.reload(), 0);");
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");
};

// The OpenAI key, saved as the Settings tab saves it; the page reads keys at start-up.
export async function saveOpenAiKey(session) {
  const saved = await session.executeAsync(
    `const done = arguments[0];
     const { invoke } = window.__TARNO_IPC__;
     invoke('save_key', { provider: 'openai', key: 'sk-e2e-road' })
       .then(() => invoke('get_key_statuses'))
       .then((answer) => done(answer), (e) => done({ error: String(e) }));`,
  );
  if (saved?.statuses?.openai !== true) throw new Error(`the key was not saved: ${JSON.stringify(saved)}`);
  await reload(session);
}

// A user's click on what they see: the control is brought to the middle of the view
// first, clear of the start row that sticks to the bottom.
// The click waits for the control to hold still: a screen still laying itself out
// (a cover arriving, a line growing) would move it from under the pointer. A control
// drawn again between the look and the click (a panel redrawn by a late answer) is
// looked for again. With `settled`, the click also waits for the page's finite
// animations to end (a dialog still opening).
export async function press(session, selector, { settled = false } = {}) {
  const deadline = Date.now() + ceilingMs;
  for (;;) {
    await session.waitFor(`const el = document.querySelector(${JSON.stringify(selector)});
      if (el === null || el.disabled || el.getClientRects().length === 0) return false;
      el.scrollIntoView({ block: 'center', behavior: 'instant' });
      const r = el.getBoundingClientRect();
      const at = [r.x, r.y, r.width, r.height].join();
      const held = window.__pressAt === at;
      window.__pressAt = at;
      return held${settled ? " && document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)" : ''};`);
    try {
      await session.click(await session.find(selector));
      return;
    } catch (error) {
      if (!/stale element reference/.test(String(error?.message ?? error)) || Date.now() > deadline) throw error;
    }
  }
}

// Presses `selector` until `done` (a page script) holds: on a loaded machine the page
// can move under the pointer between the look and the click, and the click is lost.
export async function pressUntil(session, selector, done, timeoutMs = ceilingMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    await press(session, selector);
    if (await session.waitFor(done, 10000).then(() => true, () => false)) return;
    if (Date.now() > deadline) throw new Error(`timed out pressing ${selector} for: ${done}`);
  }
}

// Drops `file` on the window from a file manager stand-in until `landed` (a page
// script) holds: a loaded machine can lose a synthetic drag before it starts. The
// file's name alone is no proof, since an idle page still holds the last book's name.
export async function drop(session, file, landed = `return window.__TARNO_PAGE__.page.translateViewState.kind !== 'idle'
  && document.getElementById('file-name').textContent === ${JSON.stringify(basename(file))}`) {
  for (let attempt = 1; ; attempt += 1) {
    const ok = await dragOntoWindow([file], { dropped: () => session.waitFor(landed, 10000).then(() => true, () => false) });
    if (ok) return;
    if (attempt === 3) throw new Error(`${file} never landed`);
  }
}

// French, GPT-5.4 Mini on its card, in real time; resolves once Start is open and priced.
export async function chooseFrenchMini(session) {
  await session.execute(`
    const select = document.getElementById('target-language-select');
    select.value = 'French';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await press(session, '.family-tab[data-family="openai"]');
  await press(session, '.model-card[data-model="gpt-5.4-mini"]');
  await press(session, 'label.speed-card:has(#mode-realtime)');
  await startOpen(session);
}

export const startOpen = (session) =>
  session
    .waitFor("return /^\\$\\d+\\.\\d+$/.test(document.getElementById('start-hint-text').textContent) && !document.getElementById('start-btn').disabled", ceilingMs)
    .catch(async (error) => {
      const seen = await session.execute(`const p = window.__TARNO_PAGE__.page;
        return { hint: document.getElementById('start-hint-text').textContent, title: document.getElementById('start-btn').title,
                 model: document.getElementById('model-select').value, state: p.translateViewState.kind };`);
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });

// Start (or the `button` that stands for it), the native save dialog answered with Return
// as a user accepting the offered name, and the run under way; answers the run's job id.
export async function startAndAccept(session, button = '#start-btn') {
  await press(session, button);
  await pressInDialog(en['start.saveDialogTitle'], 'Return');
  await session.waitFor("return window.__TARNO_PAGE__.page.translateViewState.kind === 'translating' && window.__TARNO_PAGE__.page.focusedJobId", ceilingMs);
  return session.execute('return window.__TARNO_PAGE__.page.focusedJobId');
}

export const waitForKind = (session, kind, timeoutMs = runCeilingMs) =>
  session.waitFor(`return window.__TARNO_PAGE__.page.translateViewState.kind === '${kind}'`, timeoutMs);

export function jobRow(stateDb, jobId) {
  const out = execFileSync('sqlite3', ['-json', stateDb, `SELECT epub_id, status, cost_usd, output_path, error FROM job_state WHERE job_id = '${jobId}'`]);
  return JSON.parse(out.toString() || '[]')[0];
}

// The Library tab, its first-visit introduction put away, once it lists `count` books.
export async function openLibrary(session, count) {
  await press(session, '#tab-library');
  if (await session.waitFor("return document.getElementById('library-intro-modal').open === true", 10000).catch(() => false)) {
    await press(session, '#library-intro-gotit');
    await session.waitFor("return document.getElementById('library-intro-modal').open === false");
  }
  await session.waitFor(`return document.querySelectorAll('#library-list .lib-row:not(.lib-row-placeholder)').length === ${count}`).catch(async (error) => {
    const seen = await session.execute(`return { tab: window.__TARNO_PAGE__.page.currentTab, dialogs: [...document.querySelectorAll('dialog[open]')].map((d) => d.id),
      list: document.getElementById('library-list')?.innerText.slice(0, 300), empty: document.getElementById('library-empty')?.hidden }`);
    throw new Error(`${error.message}: ${JSON.stringify(await libraryRows(session))} ${JSON.stringify(seen)}`);
  });
}

// Each listed book as its row shows it, by title.
export const libraryRows = (session) =>
  session.execute(`
    return Object.fromEntries([...document.querySelectorAll('#library-list .lib-row:not(.lib-row-placeholder)')].map((row) => [
      row.querySelector('.lib-row-title').textContent,
      { id: row.dataset.epubId, chip: row.querySelector('.lib-row-end .lib-chip')?.textContent ?? null,
        money: row.querySelector('.lib-row-money')?.textContent ?? null, error: row.querySelector('.lib-row-error')?.textContent ?? null },
    ]));`);

// A book's side panel: its action labels, by action.
export async function bookActions(session, epubId) {
  // A second click on the selected row would close its panel.
  const row = `#library-list .lib-row[data-epub-id="${epubId}"]`;
  if (!(await session.execute(`return document.querySelector('${row}')?.classList.contains('is-selected') === true`))) await press(session, row);
  await session.waitFor(`return document.querySelector('#library-list .lib-row[data-epub-id="${epubId}"]')?.classList.contains('is-selected')
    && document.querySelector('#library-detail .lib-action') !== null`);
  return session.execute(`return Object.fromEntries([...document.querySelectorAll('#library-detail .lib-action')].map((a) => [a.dataset.action, a.textContent]))`);
}

// The book details' fields, label to value; shot as `shotName` when given.
export async function bookDetails(session, shotName = null) {
  await press(session, '#library-detail .lib-action[data-action="details"]');
  await session.waitFor("return document.querySelector('#book-details-body .bd-dl') !== null");
  if (shotName) await shoot(session, shotName, "return document.querySelector('#book-details-body .bd-dl') !== null");
  const fields = await session.execute(`
    const dl = document.querySelector('#book-details-body .bd-dl');
    return Object.fromEntries([...dl.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent ?? '']));`);
  await press(session, '#book-details-close');
  return fields;
}

// The Statistics tab's lead: the total spent and its label; shot as `shotName` when given.
export async function statsLead(session, shotName = null) {
  await press(session, '#tab-stats');
  await session.waitFor("return document.querySelector('#stats-body .stats-lead-value') !== null");
  if (shotName) await shoot(session, shotName);
  return session.execute(`return { total: document.querySelector('#stats-body .stats-lead-value').textContent,
    label: document.querySelector('#stats-body .stats-lead-label').textContent }`);
}

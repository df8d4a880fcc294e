// The views of the page and the only ways between them: showTab shows a view at
// once; switchTab is the user's way, which first deals with the screen being left.
import { shell } from './bridge.js';
import { byId, header, screenIds, tabButtons, views } from './elements.js';
import { app } from './wiring.js';
import { uiText } from './i18n.js';
import { page } from './state.js';

const resultKinds = new Set(['completed', 'failed', 'cancelled', 'interrupted']);
const previewKinds = new Set(['preview-result', 'preview-config', 'preview-failed', 'preview-cancelled']);
const minimalismKey = 'tarno.minimalism';

// True only while a leave confirmation is open.
let leaveConfirmOpen = false;

export function lockTabs(locked) {
  for (const [tab, button] of Object.entries(tabButtons)) {
    if (!button) continue;
    button.disabled = locked;
    if (locked) button.title = uiText('tabs.lockedTitle');
    else if (tab === 'collect') button.title = uiText('tabs.collect.title');
    else button.removeAttribute('title');
  }
}

export function showTab(tab) {
  page.currentTab = tab;
  app.syncTranslateModeBtn();
  for (const [name, button] of Object.entries(tabButtons)) {
    if (!button) continue;
    const active = name === tab;
    button.classList.toggle('tab-active', active);
    button.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  for (const [name, view] of Object.entries(views)) {
    if (view) view.hidden = name !== tab;
  }
  app.renderRunStrip();
}

function setShown(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

// Resolves true for OK; a dialog that fails to show keeps everything as it is.
async function confirmLeavingResult() {
  leaveConfirmOpen = true;
  try {
    return (
      (await shell.confirm(uiText('tabs.leaveResultMessage'), {
        title: uiText('tabs.leaveResultTitle'),
        kind: 'warning',
      })) === true
    );
  } catch (error) {
    console.warn('[tabs] leave confirmation failed:', error);
    return false;
  } finally {
    leaveConfirmOpen = false;
  }
}

function loadAfterSwitch(tab, state, running) {
  switch (tab) {
    case 'library':
      Promise.resolve(app.loadShelfViewChoice()).then(() => app.loadLibrary());
      app.showLibraryIntroOnce();
      break;
    case 'stats':
      app.loadStats();
      break;
    case 'collect':
      app.clearCollectStatus();
      app.runPileAction('list', []);
      break;
    case 'polish':
      if (running && app.runViewTab() === 'polish') {
        app.setTranslateViewState(state);
      } else {
        if (views.polish) views.polish.hidden = true;
        switchTab('library');
      }
      break;
    case 'translate':
      if (running && app.runViewTab() === 'translate') {
        app.setTranslateViewState(state);
        break;
      }
      app.applyTranslateViewMode();
      if (page.translateViewState.kind === 'file-picked') {
        setShown('s-file-ready', true);
        const advanced = byId('advanced-btn');
        if (advanced) advanced.disabled = false;
        app.updateStartGate();
      } else {
        setShown('s-idle', true);
      }
      break;
    default:
      break;
  }
}

export async function switchTab(tab, options = {}) {
  const state = page.translateViewState;
  const running = state.kind === 'translating' || state.kind === 'cancelling';
  if (resultKinds.has(state.kind)) {
    if (!options.skipConfirm) {
      if (leaveConfirmOpen) return;
      if (!(await confirmLeavingResult())) return;
    }
    app.resetTranslateSetup();
  } else if (previewKinds.has(state.kind)) {
    app.resetTranslateSetup();
  }
  for (const id of screenIds) setShown(id, false);
  if (!running && state.kind !== 'idle' && state.kind !== 'file-picked') {
    app.forgetShownRun();
  }
  showTab(tab);
  loadAfterSwitch(tab, state, running);
}

export function applyMinimalism(on) {
  document.body.classList.toggle('is-minimal', on);
  const button = header.minimalismBtn;
  if (!button) return;
  button.classList.toggle('is-active', on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  button.title = uiText(on ? 'minimalism.show' : 'minimalism.hide');
}

export function wireMinimalism() {
  let stored = null;
  try {
    stored = localStorage.getItem(minimalismKey);
  } catch {
    stored = null;
  }
  applyMinimalism(stored === '1');
  header.minimalismBtn?.addEventListener('click', () => {
    const on = !document.body.classList.contains('is-minimal');
    applyMinimalism(on);
    try {
      localStorage.setItem(minimalismKey, on ? '1' : '0');
    } catch {
      // The switch still works until the page reloads.
    }
  });
}

export function wireTabButtons() {
  for (const [tab, button] of Object.entries(tabButtons)) {
    button?.addEventListener('click', () => {
      switchTab(tab);
    });
  }
}

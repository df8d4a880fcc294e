// The five-screen onboarding sheet along the right edge of the window.
import { app } from '../shell/wiring.js';
import { isBuilt } from '../shell/not_built.js';
import { currentUiLanguage, fillUiLanguageSelect, setI18nText, switchUiLanguage } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { ONBOARDING_COMPLETED_KEY, readMark, removeMark, writeMark } from './storage.js';

const SCREENS = 5;
const SLIDE_IN_DELAY_MS = 20;
const SLIDE_OUT_MS = 300;
const VIEW_MODE_KEY = 'tarno.translateViewMode';

const byId = (id) => document.getElementById(id);
let slideInTimer = null;

function dialog() {
  return byId('onboarding-dialog');
}

// The translate view's own functions decide when they exist; until then the stored
// mode is read and written with the same rules, so the choice is not lost.
function currentViewMode() {
  if (isBuilt(app.currentTranslateViewMode)) return app.currentTranslateViewMode();
  const stored = readMark(VIEW_MODE_KEY);
  if (stored === 'simple' || stored === 'standard') return stored;
  return readMark(ONBOARDING_COMPLETED_KEY) === '1' ? 'standard' : 'simple';
}

function applyViewMode(mode) {
  if (isBuilt(app.setTranslateViewMode)) app.setTranslateViewMode(mode);
  else writeMark(VIEW_MODE_KEY, mode);
}

function viewCards() {
  return [...(dialog()?.querySelectorAll('input[name="onboarding-view"]') ?? [])];
}

function currentScreen() {
  const n = Number.parseInt(dialog()?.dataset.screen ?? '', 10);
  return Number.isInteger(n) && n >= 1 && n <= SCREENS ? n : 1;
}

export function setOnboardingScreen(n) {
  const sheet = dialog();
  if (!sheet) return;
  sheet.dataset.screen = String(n);
  const back = byId('onboarding-back-btn');
  if (back) back.hidden = n === 1;
  setI18nText(byId('onboarding-next-btn'), n === SCREENS ? 'common.done' : 'common.next');
  sheet.querySelector(`section[data-screen-id="${n}"]`)?.scrollIntoView?.({ block: 'nearest' });
}

export function openOnboarding() {
  const sheet = dialog();
  if (!sheet) return;
  const mode = currentViewMode();
  for (const card of viewCards()) card.checked = card.value === mode;
  const languages = byId('onboarding-lang-select');
  if (languages) fillUiLanguageSelect(languages, currentUiLanguage());
  setOnboardingScreen(1);
  sheet.classList.remove('is-open', 'is-closing');
  openModal(sheet);
  // The sheet first renders outside the window, then slides in.
  clearTimeout(slideInTimer);
  slideInTimer = setTimeout(() => {
    slideInTimer = null;
    if (sheet.open) sheet.classList.add('is-open');
  }, SLIDE_IN_DELAY_MS);
  byId('onboarding-skip-btn')?.focus();
}

export function finishOnboarding() {
  const sheet = dialog();
  if (!sheet) return;
  writeMark(ONBOARDING_COMPLETED_KEY);
  const ticked = viewCards().find((card) => card.checked);
  applyViewMode(ticked?.value === 'standard' ? 'standard' : 'simple');
  if (!sheet.classList.contains('is-open')) {
    clearTimeout(slideInTimer);
    slideInTimer = null;
    if (sheet.open) sheet.close();
    return;
  }
  sheet.classList.remove('is-open');
  sheet.classList.add('is-closing');
  let done = false;
  const close = () => {
    if (done) return;
    done = true;
    sheet.removeEventListener('transitionend', onEnd);
    clearTimeout(timer);
    sheet.classList.remove('is-closing');
    if (sheet.open) sheet.close();
  };
  const onEnd = (event) => {
    if (event.target === sheet) close();
  };
  sheet.addEventListener('transitionend', onEnd);
  const timer = setTimeout(close, SLIDE_OUT_MS);
}

export function wireOnboarding() {
  const sheet = dialog();
  if (!sheet) return;
  byId('onboarding-skip-btn')?.addEventListener('click', finishOnboarding);
  byId('onboarding-skip-text-btn')?.addEventListener('click', finishOnboarding);
  byId('onboarding-back-btn')?.addEventListener('click', () => {
    const n = currentScreen();
    if (n > 1) setOnboardingScreen(n - 1);
  });
  byId('onboarding-next-btn')?.addEventListener('click', () => {
    const n = currentScreen();
    if (n < SCREENS) setOnboardingScreen(n + 1);
    else finishOnboarding();
  });
  // Escape is a skip, with the slide-out; stopped at the key so no browser closes the
  // dialog on its own before the sheet has slid out.
  sheet.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    finishOnboarding();
  });
  sheet.addEventListener('cancel', (event) => {
    event.preventDefault();
    finishOnboarding();
  });
  // Not completed yet: after the reload the boot opens it again, in the chosen language.
  byId('onboarding-lang-select')?.addEventListener('change', (event) => switchUiLanguage(event.target.value));
  // The API help (onboarding-what-is-key) and the providers' pages (data-url) are
  // wired by the shell with the other openers of the same dialogs and links.
  byId('onboarding-open-settings')?.addEventListener('click', () => app.openSettings());
}

// Settings' "Show first-run guide again".
export function wireShowOnboardingAgain() {
  byId('show-onboarding-again-btn')?.addEventListener('click', () => {
    removeMark(ONBOARDING_COMPLETED_KEY);
    byId('settings-modal')?.close();
    requestAnimationFrame(() => openOnboarding());
  });
}

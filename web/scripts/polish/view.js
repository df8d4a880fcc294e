// The polish view: the setup screen for one translated book, reached with the book
// already chosen (the Library, a finished translation, a resumed run). It holds the
// book, the speed and the view's controls; the picker, the money side and the gate are
// the setup's (translate/polish_*.js), the starts are start.js.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId, screenIds } from '../shell/elements.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { wireInfoPopover } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { showTab, switchTab } from '../shell/tabs.js';
import { app } from '../shell/wiring.js';
import { addReasoningBadges } from '../translate/generation_controls.js';
import { storePolishTemperature, temperatureProfile } from '../translate/generation_rules.js';
import { fillReviewerSelect } from '../translate/polish_estimate.js';
import { currentPolishModel } from '../translate/polish_picker.js';

const fallbackLanguage = 'Swedish';
const resultAndPreviewKinds = new Set(['completed', 'failed', 'cancelled', 'interrupted', 'preview-result', 'preview-failed', 'preview-cancelled', 'preview-config']);

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

export async function findPolishableBook(epubId) {
  try {
    const books = await invoke('get_polishable_books');
    return (Array.isArray(books) ? books : []).find((book) => book?.epub_id === epubId) ?? null;
  } catch (error) {
    debugLog(`[polish] get_polishable_books error: ${errorText(error)}`);
    return null;
  }
}

export function selectPolishTargetLanguage(language) {
  const select = byId('polish-target-language-select');
  if (!select) return;
  const offered = [...select.options].some((option) => option.value === language);
  select.value = offered ? language : fallbackLanguage;
}

// Shows the view on its options screen, leaving any run or preview screen behind.
function showOptionsScreen() {
  if (resultAndPreviewKinds.has(page.translateViewState.kind)) app.forgetShownRun();
  for (const id of screenIds) show(id, false);
  show('view-translate', false);
  showTab('polish');
  show('view-polish', true);
  show('s-polish-options', true);
}

export function showPolishBook(record) {
  page.polishBook = record;
  app.resetPolishAssessment();
  const title = byId('polish-book-title');
  if (title) title.textContent = record.title ?? '';
  const cover = byId('polish-book-cover-img');
  if (cover) {
    cover.hidden = true;
    cover.removeAttribute('src');
    if (record.has_cover === true) {
      invoke('get_book_cover', { epubId: record.epub_id }).then(
        (url) => {
          // A late answer for a book no longer set up is not shown.
          if (typeof url !== 'string' || !url.startsWith('data:') || page.polishBook?.epub_id !== record.epub_id) return;
          cover.src = url;
          cover.hidden = false;
        },
        () => {},
      );
    }
  }
  const fresh = byId('polish-force-fresh');
  if (fresh) fresh.checked = false;
  selectPolishTargetLanguage(record.target_language);
  show('s-polish-options', true);
  app.renderPolishEstimate();
  app.updatePolishStartGate();
  app.loadPolishAssessment(record.epub_id);
}

export async function openPolishForBook(epubId, title = 'book') {
  if ((await app.admitRunForBook(epubId)) === false) return;
  const record = await findPolishableBook(epubId);
  if (!record) {
    debugLog(`[polish] ${title || 'book'} (${epubId}) is not polishable — staying in the Library`);
    switchTab('library', { skipConfirm: true });
    return;
  }
  showOptionsScreen();
  showPolishBook(record);
}

// From a polish preview's result or error screen back to the setup.
export function backToPolishOptions() {
  for (const id of ['s-preview-result', 's-preview-error']) show(id, false);
  showOptionsScreen();
  app.updatePolishStartGate();
}

export function forgetPolishBook() {
  page.polishBook = null;
}

function backToLibrary() {
  app.resetPolishAssessment();
  show('polish-time-estimate', false);
  show('polish-truncation-advisor', false);
  show('view-polish', false);
  switchTab('library', { skipConfirm: true });
}

export function setPolishSpeed(mode) {
  const batchRadio = byId('polish-mode-batch');
  const speed = mode === 'batch' && !batchRadio?.disabled ? 'batch' : 'realtime';
  page.polishSpeed = speed;
  const radio = byId(speed === 'batch' ? 'polish-mode-batch' : 'polish-mode-realtime');
  if (radio) radio.checked = true;
  const start = byId('polish-start-btn');
  if (start) setI18nText(start.querySelector('span') ?? start, speed === 'batch' ? 'common.submitBatch' : 'polish.startButton');
  for (const tab of document.querySelectorAll('.family-tab[data-polish-family="openrouter"]')) tab.classList.toggle('tab-disabled', speed === 'batch');
  show('critic-model-wrap', byId('translation-notes-enable')?.checked === true);
  app.renderPolishEstimate();
}

export function refreshPolishSetup() {
  if (page.polishBook) app.renderPolishEstimate();
  else app.refreshPolishTemperature();
}

function wireTemperature() {
  const slider = byId('polish-temperature-slider');
  slider?.addEventListener('input', () => {
    const value = Number(slider.value);
    if (!Number.isFinite(value)) return;
    byId('polish-temperature-value').textContent = value.toFixed(1);
    const model = currentPolishModel();
    storePolishTemperature(model, Math.min(value, temperatureProfile(model).cap));
    if (page.polishBook) app.renderPolishEstimate();
  });
}

export function wirePolishSetup() {
  app.mountPolishPicker();
  // The translate cards got their reasoning marks before this picker existed.
  addReasoningBadges();
  fillReviewerSelect(byId('critic-model-select'));
  const languages = byId('polish-target-language-select');
  const source = byId('target-language-select');
  if (languages && source && languages.options.length === 0) {
    for (const option of source.options) languages.append(new Option(option.textContent, option.value));
    languages.value = fallbackLanguage;
  }
  byId('polish-back-btn')?.addEventListener('click', backToLibrary);
  for (const radio of document.querySelectorAll('input[name="polish-intensity"]')) radio.addEventListener('change', () => app.refreshPolishSetup());
  byId('polish-mode-realtime')?.addEventListener('change', (event) => event.target.checked && setPolishSpeed('realtime'));
  byId('polish-mode-batch')?.addEventListener('change', (event) => event.target.checked && setPolishSpeed('batch'));
  byId('translation-notes-enable')?.addEventListener('change', () => {
    show('critic-model-wrap', byId('translation-notes-enable').checked);
    app.refreshPolishSetup();
    app.updatePolishStartGate();
  });
  byId('critic-model-select')?.addEventListener('change', () => {
    app.refreshPolishSetup();
    app.updatePolishStartGate();
  });
  wireTemperature();
  byId('polish-start-btn')?.addEventListener('click', () => app.startPolish());
  byId('polish-preview-btn')?.addEventListener('click', () => app.startPolishPreview());
  byId('polish-advanced-btn')?.addEventListener('click', () => app.openAdvancedOptions('polish'));
  app.wirePolishStyles();
  wireTranslatePolishOption();
}

// The Translate tab's hidden "Polish after translating" option stays consistent: it
// needs a glossary and a realtime run.
export function syncTranslatePolishToggle() {
  const toggle = byId('polish-toggle');
  if (!toggle) return;
  const batch = page.translateSpeed === 'batch';
  const glossary = byId('glossary-toggle')?.checked === true;
  const blocked = batch ? 'translate.polish_toggle.batch_disabled' : glossary ? null : 'translate.polish_toggle.needs_glossary';
  if (blocked) toggle.checked = false;
  toggle.disabled = blocked !== null;
  toggle.title = blocked ? uiText(blocked) : '';
  const on = toggle.checked && !blocked;
  for (const control of [byId('intensity-select'), byId('polish-model-select'), ...document.querySelectorAll('input[name="translate-intensity"]')]) {
    if (control) control.disabled = !on;
  }
}

function wireTranslatePolishOption() {
  const models = byId('polish-model-select');
  const source = byId('polish-sb-model-select');
  if (models && source && models.options.length === 0) {
    for (const option of source.options) models.append(new Option(option.textContent, option.value, false, option.selected));
  }
  byId('polish-toggle')?.addEventListener('change', syncTranslatePolishToggle);
  for (const radio of document.querySelectorAll('input[name="translate-intensity"]')) {
    radio.addEventListener('change', () => {
      if (radio.checked) byId('intensity-select').value = radio.value;
    });
  }
  syncTranslatePolishToggle();
}

export function wirePolishPopoversAndDemos() {
  for (const name of ['language', 'intensity', 'style', 'temperature']) {
    wireInfoPopover(byId(`polish-${name}-info-btn`), byId(`polish-${name}-info-popover`), byId(`polish-${name}-info-close`));
  }
}

export const provided = {
  openPolishForBook,
  openPolishOptions: backToPolishOptions,
  showPolishBook,
  findPolishableBook,
  selectPolishTargetLanguage,
  setPolishSpeed,
  forgetPolishBook,
  refreshPolishSetup,
  syncTranslatePolishToggle,
  wirePolishSetup,
  wirePolishPopoversAndDemos,
};

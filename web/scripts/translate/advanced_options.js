// The "Advanced options" dialog: the options a run rarely needs. One dialog serves the
// Translate view and the polish view; each origin shows only its own sections. Bilingual
// output and translation notes live in their controls, the quotation marks in a native
// flag; the reasoning and concurrency choices stay pending until Save.
import { byId } from '../shell/elements.js';
import { closeOpenPopover, openModal, wireInfoPopover } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { fitConcurrencySelect } from './generation_controls.js';
import { chapterConcurrencyCap, concurrencyChoices, deepseekLevels, generation, openaiLevels, setGenerationSetting } from './generation_rules.js';
import { currentTranslateModel } from './models.js';
import { fillReviewerSelect } from './polish_estimate.js';
import { currentPolishModel } from './polish_picker.js';

const dialog = () => byId('advanced-translate-modal');
// The chapters-at-once choice not yet saved; null while the dialog is closed.
let pendingChapterConcurrency = null;
let origin = 'translate';

const defaults = Object.freeze({ deepseek: 'high', openai: 'low', chapters: 1 });
const popovers = ['bilingual', 'deepseek-thinking', 'openai-reasoning', 'chapter-concurrency'];

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

const shown = (id) => byId(id)?.hidden === false;
const isDeepseek = (model) => String(model ?? '').startsWith('deepseek/');

// Both temperature controls follow the pending DeepSeek level while the dialog is open.
function rerenderTemperatures() {
  app.syncTranslateTemperatureControl();
  app.refreshPolishTemperature();
}

function closePopovers() {
  closeOpenPopover();
  for (const name of popovers) {
    show(`${name}-info-popover`, false);
    byId(`${name}-info-btn`)?.setAttribute('aria-expanded', 'false');
  }
}

// Reset has something to do only while a shown choice differs from its default.
function syncResetButton() {
  const reset = byId('advanced-translate-reset');
  if (!reset) return;
  const colophon = byId('include-colophon-toggle')?.checked === true;
  const deepseek = shown('deepseek-thinking-section') && page.pendingDeepseekThinking !== defaults.deepseek;
  const chapters = shown('chapter-concurrency-section') && pendingChapterConcurrency !== null && pendingChapterConcurrency !== defaults.chapters;
  reset.disabled = !colophon && !deepseek && !chapters;
}

function setPendingDeepseek(level) {
  page.pendingDeepseekThinking = deepseekLevels.includes(level) ? level : defaults.deepseek;
  const select = byId('deepseek-thinking-select');
  if (select) select.value = page.pendingDeepseekThinking;
  show('deepseek-thinking-temp-note', page.pendingDeepseekThinking !== 'off');
  rerenderTemperatures();
}

function setPendingChapters(value) {
  pendingChapterConcurrency = value;
  const select = byId('chapter-concurrency-select');
  if (select) select.value = String(value);
  show('chapter-concurrency-note', value > 1);
}

export function openAdvancedOptions(from = 'translate') {
  const modal = dialog();
  if (!modal) return;
  origin = from === 'polish' ? 'polish' : 'translate';
  const translate = origin === 'translate';
  const colophon = byId('include-colophon-toggle');
  if (colophon) colophon.checked = generation.colophonOn === true;
  show('translate-instructions-section', translate);
  show('polish-instructions-section', !translate);
  show('bilingual-section', translate);
  show('translate-notes-section', translate);
  show('polish-reviewer-section', !translate);

  closePopovers();
  const deepseek = isDeepseek(currentTranslateModel()) || isDeepseek(currentPolishModel());
  show('deepseek-thinking-section', deepseek);
  if (deepseek) setPendingDeepseek(generation.deepseekThinkingLevel);

  // The OpenAI level is chosen beside the model only; the dialog keeps its value.
  show('openai-reasoning-section', false);
  page.pendingOpenaiReasoning = generation.openaiReasoningLevel;
  const openai = byId('openai-reasoning-select');
  if (openai) openai.value = page.pendingOpenaiReasoning;

  const cap = chapterConcurrencyCap(translate ? currentTranslateModel() : currentPolishModel());
  show('chapter-concurrency-section', cap > 0);
  const select = byId('chapter-concurrency-select');
  if (cap > 0 && select) {
    pendingChapterConcurrency = fitConcurrencySelect(select, [...concurrencyChoices], cap, generation.chapterConcurrencyChoice);
    show('chapter-concurrency-note', pendingChapterConcurrency > 1);
  }
  // The Translate view has these two beside the model, where changes apply at once.
  if (translate) {
    show('deepseek-thinking-section', false);
    show('chapter-concurrency-section', false);
  }
  syncResetButton();
  openModal(modal);
  byId('advanced-translate-close-btn')?.focus();
}

// Whatever closes the dialog drops its pending choices.
function dropPending() {
  const held = page.pendingDeepseekThinking !== null || page.pendingOpenaiReasoning !== null || pendingChapterConcurrency !== null;
  page.pendingDeepseekThinking = null;
  page.pendingOpenaiReasoning = null;
  pendingChapterConcurrency = null;
  if (!held) return;
  rerenderTemperatures();
  app.refreshSetupPanel();
}

export function closeAdvancedOptions() {
  if (dialog()?.open) dialog().close();
  dropPending();
}

function save() {
  setGenerationSetting('colophonOn', byId('include-colophon-toggle')?.checked === true);
  if (page.pendingDeepseekThinking !== null) setGenerationSetting('deepseekThinkingLevel', page.pendingDeepseekThinking);
  if (page.pendingOpenaiReasoning !== null) setGenerationSetting('openaiReasoningLevel', page.pendingOpenaiReasoning);
  if (pendingChapterConcurrency !== null) setGenerationSetting('chapterConcurrencyChoice', pendingChapterConcurrency);
  closeAdvancedOptions();
  app.applyInlineProviderOptions();
  if (origin === 'polish') app.refreshPolishSetup();
  app.refreshSetupPanel();
}

function reset() {
  const colophon = byId('include-colophon-toggle');
  if (colophon) colophon.checked = false;
  setPendingDeepseek(defaults.deepseek);
  page.pendingOpenaiReasoning = defaults.openai;
  const openai = byId('openai-reasoning-select');
  if (openai) openai.value = defaults.openai;
  setPendingChapters(defaults.chapters);
  app.refreshSetupPanel();
  syncResetButton();
}

// The cards are authored where their ids resolve before anything moves (the notes card
// in the glossary section, the polish reviewer in the polish view's frame); they live in
// this dialog.
export function relocateReviewerControls() {
  const card = byId('review-translation-option-card');
  const mount = byId('translate-notes-mount');
  if (card && mount) {
    mount.append(...[card, byId('review-model-sub')].filter(Boolean));
    card.hidden = false;
  }
  const frame = byId('polish-reviewer-frame');
  if (!frame) return;
  const info = byId('critic-info-btn');
  const popover = byId('critic-info-popover');
  const row = byId('polish-reviewer-row');
  if (info) byId('polish-reviewer-infobtn')?.append(info);
  byId('polish-reviewer-mount')?.append(...[popover, row].filter(Boolean));
  frame.remove();
}

function wireOptionControls() {
  const bilingual = byId('bilingual-toggle');
  bilingual?.addEventListener('change', () => show('bilingual-sub', bilingual.checked));
  const notes = byId('review-translation-toggle');
  notes?.addEventListener('change', () => {
    show('review-model-sub', notes.checked);
    app.refreshSetupPanel();
  });
  fillReviewerSelect(byId('review-model-select'));
  byId('review-model-select')?.addEventListener('change', () => app.refreshSetupPanel());
  for (const name of popovers) {
    wireInfoPopover(byId(`${name}-info-btn`), byId(`${name}-info-popover`), byId(`${name}-info-close`));
  }
}

export function wireAdvancedOptionsDialog() {
  const modal = dialog();
  if (!modal) return;
  relocateReviewerControls();
  wireOptionControls();
  byId('advanced-translate-close-btn')?.addEventListener('click', closeAdvancedOptions);
  byId('advanced-translate-cancel')?.addEventListener('click', closeAdvancedOptions);
  byId('advanced-translate-save')?.addEventListener('click', save);
  byId('advanced-translate-reset')?.addEventListener('click', reset);
  // Escape closes through the dialog's own cancel and close; the pending choices go at
  // the cancel already, before the dialog is seen closed.
  modal.addEventListener('cancel', dropPending);
  // A close event that arrives after the dialog was opened again is an old one.
  modal.addEventListener('close', () => {
    if (!modal.open) dropPending();
  });
  const deepseek = byId('deepseek-thinking-select');
  deepseek?.addEventListener('change', () => {
    setPendingDeepseek(deepseek.value);
    app.refreshSetupPanel();
    syncResetButton();
  });
  const openai = byId('openai-reasoning-select');
  openai?.addEventListener('change', () => {
    page.pendingOpenaiReasoning = openaiLevels.includes(openai.value) ? openai.value : defaults.openai;
  });
  const select = byId('chapter-concurrency-select');
  select?.addEventListener('change', () => {
    const value = Number(select.value);
    setPendingChapters(concurrencyChoices.includes(value) ? value : defaults.chapters);
    syncResetButton();
  });
  byId('include-colophon-toggle')?.addEventListener('change', syncResetButton);
}

export const provided = { openAdvancedOptions, wireAdvancedOptionsDialog };

// For the page tests.
window.__TARNO_ADVANCED__ = Object.freeze({ openAdvancedOptions });

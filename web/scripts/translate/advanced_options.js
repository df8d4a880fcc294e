// The "Advanced options" dialog: the options a run rarely needs. One dialog serves the
// Translate view and the polish view; each origin shows only its own sections. Choices
// that carry over to later runs are committed on Save only.
import { byId } from '../shell/elements.js';
import { openModal } from '../shell/modals.js';
import { app } from '../shell/wiring.js';
import { fitConcurrencySelect } from './generation_controls.js';
import { chapterConcurrencyCap, concurrencyChoices, generation, setGenerationSetting } from './generation_rules.js';
import { currentPolishModel } from './polish_picker.js';

const dialog = () => byId('advanced-translate-modal');
// The chapters-at-once choice not yet saved; null while the dialog is closed.
let pendingChapterConcurrency = null;
let origin = 'translate';

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

// Reset has something to do only while a shown choice differs from its default.
function syncResetButton() {
  const reset = byId('advanced-translate-reset');
  if (!reset) return;
  const colophon = byId('include-colophon-toggle')?.checked === true;
  const chapters = pendingChapterConcurrency !== null && pendingChapterConcurrency !== 1;
  reset.disabled = !colophon && !chapters;
}

export function openAdvancedOptions(from = 'translate') {
  const modal = dialog();
  if (!modal) return;
  origin = from === 'polish' ? 'polish' : 'translate';
  const colophon = byId('include-colophon-toggle');
  if (colophon) colophon.checked = generation.colophonOn === true;
  show('translate-instructions-section', origin === 'translate');
  show('polish-instructions-section', origin === 'polish');
  show('polish-reviewer-section', origin === 'polish');
  // The Translate view has its chapters-at-once choice beside the model.
  const cap = origin === 'polish' ? chapterConcurrencyCap(currentPolishModel()) : 0;
  show('chapter-concurrency-section', cap > 0);
  const select = byId('chapter-concurrency-select');
  if (cap > 0 && select) {
    pendingChapterConcurrency = fitConcurrencySelect(select, [...concurrencyChoices], cap, generation.chapterConcurrencyChoice);
    show('chapter-concurrency-note', pendingChapterConcurrency > 1);
  }
  syncResetButton();
  openModal(modal);
  byId('advanced-translate-close-btn')?.focus();
}

function closeAdvancedOptions() {
  pendingChapterConcurrency = null;
  if (dialog()?.open) dialog().close();
}

function save() {
  setGenerationSetting('colophonOn', byId('include-colophon-toggle')?.checked === true);
  if (pendingChapterConcurrency !== null) setGenerationSetting('chapterConcurrencyChoice', pendingChapterConcurrency);
  closeAdvancedOptions();
  if (origin === 'polish') app.refreshPolishSetup();
  else app.refreshSetupPanel();
}

function reset() {
  const colophon = byId('include-colophon-toggle');
  if (colophon) colophon.checked = false;
  const select = byId('chapter-concurrency-select');
  if (select && pendingChapterConcurrency !== null) {
    select.value = '1';
    pendingChapterConcurrency = 1;
    show('chapter-concurrency-note', false);
  }
  syncResetButton();
}

// The polish reviewer is authored in the polish view's frame, so that its ids resolve
// before anything moves; it lives in this dialog.
function relocateReviewerControls() {
  const frame = byId('polish-reviewer-frame');
  if (!frame) return;
  const info = byId('critic-info-btn');
  const popover = byId('critic-info-popover');
  const row = byId('polish-reviewer-row');
  byId('polish-reviewer-infobtn')?.append(info);
  byId('polish-reviewer-mount')?.append(popover, row);
  frame.remove();
}

export function wireAdvancedOptionsDialog() {
  const modal = dialog();
  if (!modal) return;
  relocateReviewerControls();
  byId('advanced-translate-close-btn')?.addEventListener('click', closeAdvancedOptions);
  byId('advanced-translate-cancel')?.addEventListener('click', closeAdvancedOptions);
  byId('advanced-translate-save')?.addEventListener('click', save);
  byId('advanced-translate-reset')?.addEventListener('click', reset);
  modal.addEventListener('close', () => {
    pendingChapterConcurrency = null;
  });
  const select = byId('chapter-concurrency-select');
  select?.addEventListener('change', () => {
    pendingChapterConcurrency = Number(select.value);
    show('chapter-concurrency-note', pendingChapterConcurrency > 1);
    syncResetButton();
  });
  byId('include-colophon-toggle')?.addEventListener('change', syncResetButton);
}

export const provided = { openAdvancedOptions, wireAdvancedOptionsDialog };

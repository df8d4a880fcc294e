// The price reference opened by "$ Prices" beside the model picker. Its table is
// markup kept by hand beside the cost model; the one live part is the sentence that
// gives DeepSeek's peak windows in the reader's own time zone.
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { peakWindowsLocal } from './prices.js';

// "In your time zone the peak windows are 03:00–06:00 and 08:00–12:00."
export function peakWindowsSentence() {
  const windows = peakWindowsLocal().map(([from, to]) => `${from}–${to}`);
  return uiText('pricingModal.deepseekPeakLocal', { windows: windows.join(uiText('pricingModal.deepseekWindowJoin')) });
}

// Written at each opening, so that a change of the computer's zone shows.
export function renderPeakWindowNote() {
  const note = byId('deepseek-peak-local');
  if (note) note.textContent = peakWindowsSentence();
}

// Closed by its button and by Escape only: a stray click beside the table keeps it open.
export function wirePricingDialog() {
  const dialog = byId('pricing-modal');
  const button = byId('pricing-info-btn');
  if (!dialog || !button) return;
  button.addEventListener('click', () => {
    renderPeakWindowNote();
    openModal(dialog);
  });
  byId('pricing-modal-close')?.addEventListener('click', () => dialog.close());
}

export const provided = { wirePricingDialog };

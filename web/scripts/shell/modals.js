// Modal dialogs and info popovers.
import { page } from './state.js';

const refocusing = new WeakSet();

// Gives the focus back to the opener when the dialog closes, however it closes.
function refocusOnClose(dialog) {
  if (refocusing.has(dialog)) return;
  refocusing.add(dialog);
  dialog.addEventListener('close', () => {
    const target = page.modalReturnFocus;
    page.modalReturnFocus = null;
    if (target && typeof target.focus === 'function' && target.isConnected) target.focus();
  });
}

export function openModal(dialog) {
  if (!dialog) return;
  page.modalReturnFocus = document.activeElement;
  refocusOnClose(dialog);
  if (!dialog.open) dialog.showModal();
}

export function wireModal(opener, dialog, closeButton) {
  if (!opener || !dialog) return;
  refocusOnClose(dialog);
  opener.addEventListener('click', () => openModal(dialog));
  closeButton?.addEventListener('click', () => dialog.close());
  // Escape: the dialog's own cancel closes it and fires close, which refocuses.
  // A click on the dialog element itself is a click on the backdrop.
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) dialog.close();
  });
  const items = [...dialog.querySelectorAll('.api-help-item')];
  for (const item of items) {
    item.addEventListener('toggle', () => {
      if (!item.open) return;
      for (const other of items) if (other !== item) other.open = false;
    });
  }
}

export function closeOpenPopover() {
  const open = page.openPopover;
  if (!open) return;
  open.popover.hidden = true;
  open.button.setAttribute('aria-expanded', 'false');
  page.openPopover = null;
}

export function wireInfoPopover(button, popover, closeButton) {
  if (!button || !popover) return;
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    const wasHidden = popover.hidden;
    closeOpenPopover();
    if (!wasHidden) return;
    popover.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    page.openPopover = { popover, button };
  });
  closeButton?.addEventListener('click', () => {
    popover.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    if (page.openPopover?.popover === popover) page.openPopover = null;
  });
}

// Every click that reaches the document, and Escape, close the open popover.
export function installPopoverDismissal() {
  document.addEventListener('click', closeOpenPopover);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeOpenPopover();
  });
}

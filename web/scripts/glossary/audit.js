// The name audit: the engine checks the names three times for real people and published
// works, and the user confirms before any leaves the screen. Nothing is written until
// the glossary is saved.
import { invoke } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { el, isReviewing, showStatus } from './parts.js';
import { afterListChange, updateTail } from './tools.js';

const auditMinimum = 12;

const chipsOnScreen = () => [...document.querySelectorAll('#glossary-edit-body [data-ge-tab="names"] .ge-name-chip')];

export async function runNameAudit(auditButton) {
  if (!isReviewing()) return;
  const names = chipsOnScreen()
    .map((chip) => chip.querySelector('input[data-ge-name]').value.trim())
    .filter(Boolean);
  const model = app.glossaryExtractionModel();
  auditButton.disabled = true;
  showStatus(uiText('glossaryEdit.audit.running', { count: names.length, model: app.modelShortName(model) }));
  try {
    const bookTitle = (page.glossaryReviewBook?.name ?? '').replace(/\.epub$/i, '');
    const reply = await invoke('audit_glossary_names', { namesJson: JSON.stringify(names), model, bookTitle });
    if (reply?.ok !== true) {
      showStatus(uiText('glossaryEdit.audit.error', { error: reply?.error || uiText('common.unknownError') }), 'err');
      return;
    }
    const drop = Array.isArray(reply.drop) ? reply.drop.filter((n) => typeof n === 'string') : [];
    const checked = Number.isInteger(reply.checked) ? reply.checked : names.length;
    if (drop.length === 0) {
      showStatus(...nothingToDrop(reply, checked));
      return;
    }
    if (!(await confirmAuditDrops(drop, checked))) {
      showStatus('');
      return;
    }
    const removed = removeAuditedNames(drop);
    showStatus(uiText('glossaryEdit.audit.removed', { count: removed }));
  } catch (error) {
    showStatus(uiText('glossaryEdit.audit.error', { error: errorText(error) }), 'err');
  } finally {
    auditButton.disabled = false;
  }
}

function nothingToDrop(reply, checked) {
  if (reply.reason === 'too_few') return [uiText('glossaryEdit.audit.tooFew', { count: checked, min: auditMinimum }), 'ok'];
  if (reply.reason === 'runaway') return [uiText('glossaryEdit.audit.runaway'), 'err'];
  if (reply.reason === 'failed') return [uiText('glossaryEdit.audit.failed'), 'err'];
  if (Number.isInteger(reply.flagged) && reply.flagged > 0) return [uiText('glossaryEdit.audit.noneButFlagged', { count: reply.flagged }), 'ok'];
  return [uiText('glossaryEdit.audit.none'), 'ok'];
}

export function confirmAuditDrops(drop, checked) {
  const dialog = byId('audit-names-dialog');
  byId('audit-names-list').replaceChildren(...drop.map((name) => el('li', '', name)));
  byId('audit-names-hint').textContent = uiText('glossaryEdit.audit.hint', { count: drop.length, checked });
  return new Promise((resolve) => {
    const confirm = byId('audit-names-confirm');
    const keep = byId('audit-names-cancel');
    let answer = false;
    const yes = () => {
      answer = true;
      dialog.close();
    };
    const no = () => dialog.close();
    const closed = () => {
      confirm.removeEventListener('click', yes);
      keep.removeEventListener('click', no);
      dialog.removeEventListener('close', closed);
      resolve(answer);
    };
    confirm.addEventListener('click', yes);
    keep.addEventListener('click', no);
    dialog.addEventListener('close', closed);
    openModal(dialog);
  });
}

// Removes every chip whose name was confirmed, and their renderings; answers the number
// of chips removed.
export function removeAuditedNames(drop) {
  const gone = new Set(drop.map((n) => n.trim().toLowerCase()));
  let removed = 0;
  for (const chip of chipsOnScreen()) {
    if (!gone.has(chip.querySelector('input[data-ge-name]').value.trim().toLowerCase())) continue;
    chip.remove();
    removed += 1;
  }
  for (const card of document.querySelectorAll('#glossary-edit-body [data-ge-nr-section] [data-ge-nr-card]')) {
    if (gone.has((card.querySelector('[data-ge-nr="source"]')?.value ?? '').trim().toLowerCase())) card.remove();
  }
  updateTail(document.querySelector('#glossary-edit-body .ge-tail[data-ge-tail="names"]'));
  afterListChange();
  return removed;
}

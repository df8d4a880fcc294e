// The terms-of-use gate: an acknowledgement of the usage terms, once per terms version.
// It checks nothing else and unlocks nothing.
import { openModal } from '../shell/modals.js';
import { withNativeUiFlag, writeNativeUiFlag } from '../shell/ui_flags.js';
import { showWhatsNewOnce } from './notices.js';
import { openOnboarding } from './onboarding.js';
import { ONBOARDING_COMPLETED_KEY, readMark, writeMark } from './storage.js';

// Raising the version gives new names, so the gate shows again to everybody.
export const TERMS_VERSION = 1;
const termsFlag = `termsAcceptedV${TERMS_VERSION}`;
const termsKey = `tarno.${termsFlag}`;

const byId = (id) => document.getElementById(id);

// Hands `use` whether the terms were accepted, and gives what it returns: at once
// when the mark is kept here or the boot read the flag ahead.
function withTermsAccepted(use) {
  if (readMark(termsKey) === '1') return use(true);
  return withNativeUiFlag(termsFlag, (accepted) => {
    if (accepted) writeMark(termsKey);
    return use(accepted);
  });
}

// What termsGate will ask the native side, for the boot to read ahead.
export function termsGateReads() {
  return readMark(termsKey) === '1' ? [] : [['ui_flag_get', { name: termsFlag }]];
}

export function continueAfterTerms() {
  if (readMark(ONBOARDING_COMPLETED_KEY) !== '1') openOnboarding();
  void showWhatsNewOnce();
}

export function showTermsGate() {
  const gate = byId('terms-gate-dialog');
  if (!gate) return;
  const accept = byId('terms-gate-accept');
  if (accept) accept.checked = false;
  const proceed = byId('terms-gate-continue');
  if (proceed) proceed.disabled = true;
  const details = byId('terms-gate-details');
  if (details) details.open = false;
  openModal(gate);
  accept?.focus();
}

// Set once Continue was pressed with the box ticked; the only way the gate may close.
let accepted = false;

export async function acceptTerms() {
  if (!byId('terms-gate-accept')?.checked || accepted) return;
  accepted = true;
  writeMark(termsKey);
  await writeNativeUiFlag(termsFlag, true);
  byId('terms-gate-dialog')?.close();
  continueAfterTerms();
}

// The boot waits for the check, not for the user.
export function termsGate() {
  return withTermsAccepted((accepted) => {
    if (accepted) continueAfterTerms();
    else showTermsGate();
  });
}

export function wireTermsGate() {
  const gate = byId('terms-gate-dialog');
  if (!gate) return;
  const accept = byId('terms-gate-accept');
  const proceed = byId('terms-gate-continue');
  accept?.addEventListener('change', () => {
    if (proceed) proceed.disabled = !accept.checked;
  });
  proceed?.addEventListener('click', () => void acceptTerms());
  byId('terms-gate-show')?.addEventListener('click', (event) => {
    event.stopPropagation();
    const details = byId('terms-gate-details');
    if (!details) return;
    details.open = true;
    details.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  });
  // Only Continue, with the box ticked, closes the gate. Escape is stopped before it
  // becomes a cancel, since a browser may close a dialog on a repeated cancel anyway.
  gate.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') event.preventDefault();
  });
  gate.addEventListener('cancel', (event) => event.preventDefault());
  gate.addEventListener('close', () => {
    if (!accepted) gate.showModal();
  });
}

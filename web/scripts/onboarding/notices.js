// Notices shown exactly once. The seen-mark is stored before the dialog opens, so a
// notice shows at most once even when the window closes while it is open.
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { readNativeUiFlag, writeNativeUiFlag } from '../shell/ui_flags.js';
import { ONBOARDING_COMPLETED_KEY, readMark, writeMark } from './storage.js';

export const WHATS_NEW_VERSION = 1;
const whatsNewFlag = `whatsNewV${WHATS_NEW_VERSION}Seen`;

const notices = {
  whatsNew: { flag: whatsNewFlag, dialog: 'whats-new-modal', buttons: ['whats-new-close', 'whats-new-gotit'] },
  libraryIntro: { flag: 'libraryIntroSeen', dialog: 'library-intro-modal', buttons: ['library-intro-close', 'library-intro-gotit'] },
  geminiFreeTier: {
    flag: 'geminiFreeTierNoticeSeen',
    dialog: 'gemini-free-tier-modal',
    buttons: ['gemini-free-tier-close', 'gemini-free-tier-gotit'],
  },
};

// Answers true when this call marked the notice seen (and so may show it).
async function markSeenOnce(flag) {
  const key = `tarno.${flag}`;
  if (readMark(key) !== null) return false;
  if (await readNativeUiFlag(flag)) {
    writeMark(key);
    return false;
  }
  writeMark(key);
  await writeNativeUiFlag(flag, true);
  return true;
}

function openNotice(id, direct) {
  const dialog = document.getElementById(id);
  try {
    if (direct) dialog.showModal();
    else openModal(dialog);
  } catch {
    // Not retried: the seen-mark is already stored.
  }
}

export async function showWhatsNewOnce() {
  const key = `tarno.${whatsNewFlag}`;
  if (readMark(key) !== null) return;
  if (await readNativeUiFlag(whatsNewFlag)) {
    writeMark(key);
    return;
  }
  // Read now: a new user's onboarding is open but not completed, so they never see it.
  const completedBefore = readMark(ONBOARDING_COMPLETED_KEY) === '1';
  writeMark(key);
  await writeNativeUiFlag(whatsNewFlag, true);
  if (completedBefore) openNotice(notices.whatsNew.dialog, false);
}

export async function showLibraryIntroOnce() {
  if (await markSeenOnce(notices.libraryIntro.flag)) openNotice(notices.libraryIntro.dialog, true);
}

export async function showGeminiFreeTierNoticeOnce() {
  if (page.geminiTier !== 'free') return;
  if (await markSeenOnce(notices.geminiFreeTier.flag)) openNotice(notices.geminiFreeTier.dialog, false);
}

// Their close and "Got it" buttons close them; Escape closes them by itself.
export function wireNoticeButtons() {
  for (const { dialog: id, buttons } of Object.values(notices)) {
    const dialog = document.getElementById(id);
    if (!dialog) continue;
    for (const buttonId of buttons) document.getElementById(buttonId)?.addEventListener('click', () => dialog.close());
  }
}

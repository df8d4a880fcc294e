// Notices shown exactly once. The seen-mark is stored in the same task that opens the
// dialog, so a notice shows at most once even when the window closes while it is open;
// a notice that could not be shown is not marked, and shows at its next chance.
import { on } from '../shell/events.js';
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

const seenKey = (flag) => `tarno.${flag}`;
const seenHere = (flag) => readMark(seenKey(flag)) !== null;

// True when neither local storage nor the native store has the notice as seen; a mark
// found only in the native store is copied back.
async function unseen(flag) {
  if (seenHere(flag)) return false;
  if (await readNativeUiFlag(flag)) {
    writeMark(seenKey(flag));
    return false;
  }
  // Another call may have shown it while the flag was being read.
  return !seenHere(flag);
}

async function markSeen(flag) {
  writeMark(seenKey(flag));
  await writeNativeUiFlag(flag, true);
}

// Opens the notice's dialog and, only once it is open, stores its seen-mark.
async function showAndMark({ flag, dialog: id }, direct) {
  const dialog = document.getElementById(id);
  if (!dialog) return;
  try {
    if (direct) {
      if (!dialog.open) dialog.showModal();
    } else openModal(dialog);
  } catch {
    return;
  }
  if (dialog.open) await markSeen(flag);
}

export async function showWhatsNewOnce() {
  if (!(await unseen(whatsNewFlag))) return;
  // Read now: a new user's onboarding is open but not completed, so they never see the
  // notice of the version they installed; it is marked seen without showing.
  if (readMark(ONBOARDING_COMPLETED_KEY) === '1') await showAndMark(notices.whatsNew, false);
  else await markSeen(whatsNewFlag);
}

export async function showLibraryIntroOnce() {
  if (await unseen(notices.libraryIntro.flag)) await showAndMark(notices.libraryIntro, true);
}

export async function showGeminiFreeTierNoticeOnce() {
  if (page.geminiTier !== 'free') return;
  if (await unseen(notices.geminiFreeTier.flag)) await showAndMark(notices.geminiFreeTier, false);
}

// A key saved on Google's free tier is told once what that tier leaves out.
on('keys-changed', () => showGeminiFreeTierNoticeOnce());

// Their close and "Got it" buttons close them; Escape closes them by itself.
export function wireNoticeButtons() {
  for (const { dialog: id, buttons } of Object.values(notices)) {
    const dialog = document.getElementById(id);
    if (!dialog) continue;
    for (const buttonId of buttons) document.getElementById(buttonId)?.addEventListener('click', () => dialog.close());
  }
}

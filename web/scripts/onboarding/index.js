// The first run, offered to the shell's boot and tabs through the composition root.
import { openOnboarding, wireOnboarding, wireShowOnboardingAgain } from './onboarding.js';
import { showGeminiFreeTierNoticeOnce, showLibraryIntroOnce, showWhatsNewOnce, wireNoticeButtons } from './notices.js';
import { fillSupportAddresses } from './support.js';
import { termsGate, termsGateReads, wireTermsGate } from './terms_gate.js';

export const provided = {
  wireNoticeButtons,
  wireTermsGate: () => {
    fillSupportAddresses();
    wireTermsGate();
  },
  wireOnboarding,
  wireShowOnboardingAgain,
  termsGate,
  termsGateReads,
  openOnboarding,
  showWhatsNewOnce,
  showLibraryIntroOnce,
  showGeminiFreeTierNoticeOnce,
};

// For the page tests, which call the notices' checks and await them.
window.__TARNO_FIRST_RUN__ = Object.freeze({ showWhatsNewOnce, showLibraryIntroOnce, showGeminiFreeTierNoticeOnce });

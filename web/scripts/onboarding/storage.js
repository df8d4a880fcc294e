// Local-storage marks of the first run. Storage may be unavailable; a failed read
// counts as absent and a failed write is ignored (the native flag still remembers).

export function readMark(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeMark(key, value = '1') {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The native flag, where there is one, keeps the decision.
  }
}

export function removeMark(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing to undo.
  }
}

export const ONBOARDING_COMPLETED_KEY = 'tarno.onboardingCompleted';

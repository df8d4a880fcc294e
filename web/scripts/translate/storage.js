// The Translate setup's remembered values in local storage, all under "tarno.". A
// read that fails counts as missing; a write that fails is dropped, because the
// control still holds the value for this session.
const prefix = 'tarno.';

export function readSetting(name) {
  try {
    return localStorage.getItem(prefix + name);
  } catch {
    return null;
  }
}

export function writeSetting(name, value) {
  try {
    localStorage.setItem(prefix + name, String(value));
  } catch {
    // Kept in the control only.
  }
}

export function removeSetting(name) {
  try {
    localStorage.removeItem(prefix + name);
  } catch {
    // Kept in the control only.
  }
}

// A stored JSON value, or null when it is missing or does not parse.
export function readJsonSetting(name) {
  const text = readSetting(name);
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

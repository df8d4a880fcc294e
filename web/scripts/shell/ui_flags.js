// Durable choices of the page kept in the native flag store; some are mirrored in
// local storage under "tarno." + name, which decides when it holds a value.
import { invoke, withAnswer } from './bridge.js';

const storageKey = (name) => `tarno.${name}`;

function storedFlag(name) {
  try {
    return localStorage.getItem(storageKey(name));
  } catch {
    return null;
  }
}

function storeFlag(name, value) {
  try {
    localStorage.setItem(storageKey(name), value ? '1' : '0');
  } catch {
    // The native store still keeps the choice.
  }
}

// Hands the flag to `use` and gives what it returns: at once when the boot read the
// flag ahead, otherwise as a promise. A failing read counts as false.
export function withNativeUiFlag(name, use) {
  return withAnswer('ui_flag_get', { name }, (value) => use(value === true), () => use(false));
}

export async function readNativeUiFlag(name) {
  return withNativeUiFlag(name, (on) => on);
}

// A failing write is ignored.
export async function writeNativeUiFlag(name, value) {
  try {
    await invoke('ui_flag_set', { name, value: Boolean(value) });
  } catch {
    // Best effort: the choice holds for this page.
  }
}

export function mirroredUiFlag(name) {
  return {
    async read() {
      const stored = storedFlag(name);
      if (stored !== null) return stored === '1';
      const value = await readNativeUiFlag(name);
      if (value) storeFlag(name, true);
      return value;
    },
    async write(value) {
      storeFlag(name, value);
      await writeNativeUiFlag(name, value);
    },
  };
}

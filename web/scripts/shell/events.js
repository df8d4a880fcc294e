// The few notices that several features hear: the feature where the thing happened
// says so once, and each feature that cares listens for itself. Everything else is a
// direct call through `app`. A name outside this list is refused at once, and the
// build's wiring check fails on a name that is emitted but never heard or heard but
// never emitted.
import { debugLog, errorText } from './debug_log.js';

export const eventNames = [
  // A run left the page's hands: { jobId, outcome: 'completed' | 'failed' | 'stopped', watched }.
  // `watched` is true when the page followed it on its own channel to the end, false when
  // the run list's poll found it gone.
  'run-ended',
  // The stored provider keys, the key store's state or the Google tier were read anew.
  'keys-changed',
];

const listeners = new Map(eventNames.map((name) => [name, new Set()]));

function listenersOf(name) {
  const set = listeners.get(name);
  if (!set) throw new Error(`${name} is not a page event`);
  return set;
}

export function on(name, listener) {
  if (typeof listener !== 'function') throw new TypeError(`a listener of ${name} is not a function`);
  listenersOf(name).add(listener);
  return () => off(name, listener);
}

export function off(name, listener) {
  listenersOf(name).delete(listener);
}

// A listener that fails is logged; the others still hear the notice.
export function emit(name, detail) {
  for (const listener of [...listenersOf(name)]) {
    try {
      const answer = listener(detail);
      if (typeof answer?.catch === 'function') answer.catch((error) => debugLog(`[events] ${name} listener failed: ${errorText(error)}`));
    } catch (error) {
      debugLog(`[events] ${name} listener failed: ${errorText(error)}`);
    }
  }
}

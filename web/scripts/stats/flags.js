// The statistics tab's section choices: each stored as the user's choice XOR the
// section's default, so a flag never set leaves the section at its default.
import { invoke } from '../shell/bridge.js';

export const statsSectionIds = [
  'over_time',
  'cost_by_model',
  'polish_cost_by_model',
  'by_model',
  'by_provider',
  'by_language',
  'by_mode',
  'by_intensity',
  'time_by_mode',
  'polish_time_by_mode',
  'estimate_error',
  'polish_estimate_error',
  'cost_range',
  'translate_quality',
  'polish_quality',
];

export const statsFlagNames = statsSectionIds.flatMap((id) => [`statsFold.${id}`, `statsAll.${id}`, `statsSort.${id}`]);

// Flag name -> stored boolean; a missing flag counts as false.
export const statsFlags = new Map();
let loaded = null;

const storageKey = (name) => `tarno.${name}`;

async function loadOne(name) {
  let stored = null;
  try {
    stored = localStorage.getItem(storageKey(name));
  } catch {
    stored = null;
  }
  if (stored !== null) {
    statsFlags.set(name, stored === '1');
    return;
  }
  try {
    if ((await invoke('ui_flag_get', { name })) === true) {
      statsFlags.set(name, true);
      try {
        localStorage.setItem(storageKey(name), '1');
      } catch {
        // The flag still holds for this page.
      }
    }
  } catch {
    // Missing: the section's default.
  }
}

export function loadStatsFlags() {
  loaded ??= Promise.all(statsFlagNames.map(loadOne));
  return loaded;
}

export function statsFlagValue(flag, fallback) {
  return statsFlags.get(flag) === true ? !fallback : fallback;
}

export function storeStatsFlag(flag, choice, fallback) {
  const stored = Boolean(choice) !== Boolean(fallback);
  statsFlags.set(flag, stored);
  try {
    localStorage.setItem(storageKey(flag), stored ? '1' : '0');
  } catch {
    // The native flag still keeps it.
  }
  invoke('ui_flag_set', { name: flag, value: stored }).catch(() => {});
}

// The help dialogs and the how-it-works guide: static text opened by buttons beside
// what they explain. Openers not in the markup yet bind nothing.
import { wireModal } from '../shell/modals.js';

const byId = (id) => document.getElementById(id);

export const helpDialogOpeners = [
  ['glossary-info-btn', 'glossary-help-modal'],
  ['voice-style-info-btn', 'voice-help-modal'],
  ['names-info-btn', 'names-help-modal'],
  ['speed-info-btn', 'speed-help-modal'],
  ['polish-speed-info-btn', 'polish-speed-help-modal'],
  ['preview-info-btn', 'preview-help-modal'],
  ['estimate-info-btn', 'estimate-help-modal'],
  ['build-glossary-info-btn', 'build-glossary-help-modal'],
];

function wireHelp(openerId, dialogId) {
  wireModal(byId(openerId), byId(dialogId), byId(`${dialogId}-close`));
}

export function wireHelpDialogs() {
  for (const [openerId, dialogId] of helpDialogOpeners) wireHelp(openerId, dialogId);
}

export function wireHowTarno() {
  wireHelp('how-tarno-btn', 'how-tarno-modal');
}

export const provided = { wireHelpDialogs, wireHowTarno };

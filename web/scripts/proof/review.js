// The review side of Proof & Fix: the flagged places worth a second look and the side
// panel of the Review and Structure modes. The import's receipt is all this build
// knows; the flags and panels of the review pass come with it.
import { proof } from './state.js';
import { byId } from '../shell/elements.js';

export function computeFlags() {
  proof.flags = [];
}

export function fillPanel() {
  byId('proof-panel-body')?.replaceChildren();
}

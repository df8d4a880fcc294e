// Proof & Fix: the source book read and corrected before any of it is translated.
import { openProof, openProofForBook, openProofForRoot } from './dialog.js';

export const provided = {
  openProof,
  openProofForRoot,
  openProofForBook,
};

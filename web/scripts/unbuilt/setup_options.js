// The Translate setup's inline option blocks, card notes, the estimate's help and
// preview options are not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  placeOptionBlocks: notBuilt(),
  annotateModelCards: notBuilt(),
  watchModelCards: notBuilt(),
  refreshBatchProgressBox: notBuilt(),
  refreshVoiceDeepseekNote: notBuilt(),
  openEstimateHelp: notAvailable('notBuilt.estimateHelp'),
  wireHelpPopovers: notBuilt(),
  wirePreviewControls: notBuilt(),
};

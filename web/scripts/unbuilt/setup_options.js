// The Translate setup's advanced options (the options dialog and its inline blocks,
// saved and carried-over instructions, model grouping and card notes, the estimate's
// help, preview options) are not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  wireAdvancedOptionsDialog: notBuilt(),
  openAdvancedOptions: notAvailable('notBuilt.advancedOptions'),
  placeOptionBlocks: notBuilt(),
  refreshInlineOptions: notBuilt(),
  annotateModelCards: notBuilt(),
  restoreModelGrouping: notBuilt(),
  watchModelCards: notBuilt(),
  refreshBatchProgressBox: notBuilt(),
  refreshVoiceDeepseekNote: notBuilt(),
  instructionsSummary: notBuilt(),
  refreshInstructionCarryover: notBuilt(),
  restoreCustomInstructions: notBuilt(),
  wireSavedInstructions: notBuilt(),
  wireInstructionCarryOver: notBuilt(),
  refreshReusedBookLocks: notBuilt(),
  openEstimateHelp: notAvailable('notBuilt.estimateHelp'),
  wireHelpPopovers: notBuilt(),
  wirePreviewControls: notBuilt(),
};

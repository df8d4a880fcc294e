// The update check, the news and status feed and the diagnostics report controls are
// not built.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  checkForUpdate: notBuilt(),
  loadNewsAndStatus: notBuilt(),
  wireUpdateAndNewsControls: notBuilt(),
  wireBugReportControls: notBuilt(),
};

// The diagnostics report controls are not built.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  wireBugReportControls: notBuilt(),
};

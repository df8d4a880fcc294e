// The batch console is not built.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  wireBatchConsole: notBuilt(),
};

// The reviewer's log, the model exchange log, the prompt viewer and the batch console
// are not built.
import { notAvailable, notBuilt } from '../shell/not_built.js';

export const provided = {
  openCriticLog: notAvailable('notBuilt.runLogs'),
  openExchangeLog: notAvailable('notBuilt.runLogs'),
  openPromptViewer: notAvailable('notBuilt.runLogs'),
  reviewerLogAvailable: notBuilt(false),
  wireCriticLogButtons: notBuilt(),
  wireBatchConsole: notBuilt(),
  startLastRequestPoll: notBuilt(),
  stopLastRequestPoll: notBuilt(),
};

// The run logs of the focused run: the quality report, the prompt dialog, the Model log
// and the progress screen's last-request line. They only read.
import { openCriticLog, reviewerLogAvailable, wireCriticLog } from './critic_log.js';
import { openExchangeModal, runLogContext, startLastRequestLine, stepText, stopLastRequestLine, wireExchangeModal } from './model_log.js';
import { openPromptModal, wirePromptModal } from './prompt_dialog.js';
import { reviewFigures } from './review_report.js';

function wireRunLogDialogs() {
  wireCriticLog();
  wirePromptModal();
  wireExchangeModal();
}

export const provided = {
  openCriticLog,
  openExchangeLog: openExchangeModal,
  openPromptViewer: openPromptModal,
  reviewerLogAvailable,
  wireCriticLogButtons: wireRunLogDialogs,
  startLastRequestPoll: startLastRequestLine,
  stopLastRequestPoll: stopLastRequestLine,
};

// For the page tests.
window.__TARNO_RUN_LOGS__ = Object.freeze({ runLogContext, reviewFigures, stepText });

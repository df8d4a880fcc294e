// The balances' page side: the functions the composition root wires.
import * as strip from './balance_strip.js';

export const provided = {
  initBalanceStrip: strip.initBalanceStrip,
  renderBalanceStrip: strip.renderBalanceStrip,
  currentBalance: strip.currentBalance,
  refreshCurrentBalance: strip.refreshCurrentBalance,
  setBalanceStripVisible: strip.setBalanceStripVisible,
};

// For the page and window tests.
window.__TARNO_BALANCES__ = Object.freeze({ ...strip });

// The balances' page side: registers its functions with the shell by name.
import { provideFeatures } from '../shell/features.js';
import * as strip from './balance_strip.js';

provideFeatures({
  initBalanceStrip: strip.initBalanceStrip,
  renderBalanceStrip: strip.renderBalanceStrip,
  fetchAccountBalances: strip.fetchAccountBalances,
  refreshCurrentBalance: strip.refreshCurrentBalance,
  refreshBalancesAfterRun: strip.refreshBalancesAfterRun,
  setBalanceStripVisible: strip.setBalanceStripVisible,
});

// For the page and window tests.
window.__TARNO_BALANCES__ = Object.freeze({ ...strip });

// The quiet line under the view tabs with the money left on the user's provider
// accounts: balances entered by hand less the application's own spending since, and
// the balances DeepSeek and OpenRouter report themselves. It also keeps the balance of
// the chosen translation model's provider for the Start panel.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { on } from '../shell/events.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { readNativeUiFlag, writeNativeUiFlag } from '../shell/ui_flags.js';
import { modelFamily } from '../translate/model_catalog.js';

export const MANUAL_BALANCE_PROVIDERS = Object.freeze(['anthropic', 'openai', 'gemini', 'mistral']);
export const ACCOUNT_BALANCE_PROVIDERS = Object.freeze(['deepseek', 'openrouter']);
const visibleFlag = 'balanceStripVisible';
const separator = '  ·  ';

const brandNames = {
  anthropic: 'Anthropic',
  openai: 'OpenAI',
  gemini: 'Google',
  mistral: 'Mistral',
  deepseek: 'DeepSeek',
  openrouter: 'OpenRouter',
};

export function providerBrandName(provider) {
  return brandNames[provider] ?? provider;
}

// Provider -> the remaining figure of its last account-balance answer, or null.
export const accountBalanceCache = new Map();
let accountBalancesFetched = false;
let stripVisible = false;

const figure = (answer) => (typeof answer?.remaining === 'number' && Number.isFinite(answer.remaining) ? answer.remaining : null);

export async function fetchAccountBalances(force = false) {
  if (accountBalancesFetched && !force) return;
  accountBalancesFetched = true;
  for (const provider of ACCOUNT_BALANCE_PROVIDERS) {
    let remaining = null;
    try {
      remaining = figure(await invoke('get_account_balance', { provider }));
    } catch {
      remaining = null;
    }
    accountBalanceCache.set(provider, remaining);
  }
}

// The settings dialog's Balance button feeds the same cache the strip draws from.
export function rememberAccountBalance(provider, answer) {
  accountBalanceCache.set(provider, figure(answer));
}

const piece = (provider, remaining) => `${providerBrandName(provider)} $${remaining.toFixed(2)}`;

export async function renderBalanceStrip() {
  const strip = byId('balance-strip');
  if (!strip) return;
  if (!stripVisible) {
    strip.hidden = true;
    strip.textContent = '';
    return;
  }
  await fetchAccountBalances(false);
  const pieces = [];
  for (const provider of MANUAL_BALANCE_PROVIDERS) {
    try {
      const remaining = figure(await invoke('get_manual_balance', { provider }));
      if (remaining !== null) pieces.push(piece(provider, remaining));
    } catch {
      // That provider is left out.
    }
  }
  for (const provider of ACCOUNT_BALANCE_PROVIDERS) {
    const remaining = accountBalanceCache.get(provider) ?? null;
    if (remaining !== null) pieces.push(piece(provider, remaining));
  }
  // The switch may have turned off while the answers came in.
  if (pieces.length === 0 || !stripVisible) {
    strip.hidden = true;
    strip.textContent = '';
    return;
  }
  strip.textContent = pieces.join(separator);
  strip.title = uiText('balanceStrip.title');
  strip.hidden = false;
}

export function setBalanceStripVisible(on) {
  stripVisible = on === true;
  const check = byId('balance-strip-check');
  if (check) check.checked = stripVisible;
}

export async function initBalanceStrip() {
  setBalanceStripVisible(await readNativeUiFlag(visibleFlag));
  byId('balance-strip-check')?.addEventListener('change', (event) => {
    stripVisible = event.target.checked === true;
    writeNativeUiFlag(visibleFlag, stripVisible);
    renderBalanceStrip();
  });
  await renderBalanceStrip();
}

// The chosen translation model's provider and its remaining figure, or null.
export function currentBalance() {
  return page.currentBalance;
}

export async function refreshCurrentBalance() {
  try {
    const model = app.currentTranslateModel() ?? '';
    const family = modelFamily(model);
    const provider = family === 'google' ? 'gemini' : family;
    let remaining = figure(await invoke('get_manual_balance', { provider }));
    if (remaining === null) remaining = figure(await invoke('get_account_balance', { provider }));
    page.currentBalance = remaining === null ? null : { provider, remaining };
  } catch {
    page.currentBalance = null;
  }
  app.updateStartGate();
}

// After a run: fresh account figures, the strip and the Start panel's balance.
export async function refreshBalancesAfterRun() {
  await fetchAccountBalances(true);
  await renderBalanceStrip();
  await refreshCurrentBalance();
}

// Every run that ended may have spent. One the page watched to its end is counted
// at once; the run list's poll can find several gone in one tick, so those are gathered
// and counted shortly after, when their costs are recorded.
const gatherEndedRunsMs = 2000;
let gatherTimer = null;
on('run-ended', ({ watched }) => {
  if (watched) return refreshBalancesAfterRun();
  clearTimeout(gatherTimer);
  gatherTimer = setTimeout(() => {
    gatherTimer = null;
    refreshBalancesAfterRun();
  }, gatherEndedRunsMs);
  return undefined;
});

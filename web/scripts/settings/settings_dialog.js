// The settings dialog's keys: six provider rows (status, key field, Save, Test, Clear,
// help, balances), the page's copy of the key status and Google tier, and the warning
// shown when the key store cannot be read. The page never holds a stored key.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { emit } from '../shell/events.js';
import { app } from '../shell/wiring.js';
import { applySpec, setI18nText, uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { keyProviderIds } from '../translate/cost_tables.js';
import { rememberAccountBalance } from './balance_strip.js';

// [provider, label, help suffix, placeholder key, balance: 'manual' | 'account']
export const providerRows = Object.freeze([
  ['anthropic', 'Anthropic', 'anthropic', 'settings.apiKey.placeholder.anthropic', 'manual'],
  ['openai', 'OpenAI', 'openai', 'settings.apiKey.placeholder.openai', 'manual'],
  ['mistral', 'Mistral', 'mistral', 'settings.apiKey.placeholder.generic', 'manual'],
  ['deepseek', 'DeepSeek', 'deepseek', 'settings.apiKey.placeholder.generic', 'account'],
  ['gemini', 'Google', 'google', 'settings.apiKey.placeholder.google', 'manual'],
  ['openrouter', 'OpenRouter', 'openrouter', 'settings.apiKey.placeholder.openrouter', 'account'],
]);

// Where each provider hands out keys.
export const keyPages = Object.freeze({
  anthropic: 'https://console.anthropic.com/settings/keys',
  openai: 'https://platform.openai.com/api-keys',
  mistral: 'https://console.mistral.ai/api-keys',
  deepseek: 'https://platform.deepseek.com/api_keys',
  google: 'https://aistudio.google.com/apikey',
  openrouter: 'https://openrouter.ai/settings/keys',
});

const brandNames = Object.freeze({
  anthropic: 'Anthropic',
  openai: 'OpenAI',
  mistral: 'Mistral',
  gemini: 'Google',
  google: 'Google',
  deepseek: 'DeepSeek',
  openrouter: 'OpenRouter',
});
export const providerBrandName = (provider) => brandNames[provider] ?? provider;

const badgeKeys = Object.freeze({ set: 'settings.keySet', unset: 'settings.keyNotSet', unreadable: 'settings.keyStatusUnreadable' });
const fadeMs = 3000;
const scrollDelayMs = 80;

function node(tag, className, key) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (key) setI18nText(element, key);
  return element;
}

function i18nAttr(element, attribute, key) {
  const spec = element.getAttribute('data-i18n');
  element.setAttribute('data-i18n', spec ? `${spec};[${attribute}]${key}` : `[${attribute}]${key}`);
  element.setAttribute(attribute, uiText(key));
}

function button(className, key, action) {
  const element = node('button', className, key);
  element.type = 'button';
  if (action) element.dataset.action = action;
  return element;
}

function buildRow([provider, label, help, placeholder, balance]) {
  const row = node('section', 'provider-row');
  row.dataset.provider = provider;
  const meta = node('div', 'provider-meta');
  const name = node('span', 'provider-name');
  name.textContent = label;
  if (provider === 'deepseek') {
    const beta = node('span', 'tab-badge', 'model.beta');
    i18nAttr(beta, 'title', 'model.beta.title');
    name.append(' ', beta);
  }
  const status = node('span', 'provider-status');
  status.dataset.status = 'unknown';
  status.textContent = '—';
  const info = node('button', 'provider-info-btn');
  info.type = 'button';
  info.textContent = '?';
  info.setAttribute('aria-expanded', 'false');
  i18nAttr(info, 'aria-label', `settings.apiKeyHelp.aria.${help}`);
  meta.append(name, status, info);

  const popover = node('div', 'provider-info-popover');
  popover.hidden = true;
  const close = node('button', 'info-popover-close');
  close.type = 'button';
  close.textContent = '×';
  i18nAttr(close, 'aria-label', 'common.close');
  const steps = node('p', 'provider-info-steps');
  steps.setAttribute('data-i18n-html', `prose.apiKeyHelp.steps.${help}`);
  steps.innerHTML = uiText(`prose.apiKeyHelp.steps.${help}`);
  const link = button('btn-secondary btn-small provider-key-link', `prose.apiKeyHelp.open.${help}`);
  link.dataset.url = keyPages[help];
  popover.append(close, node('h4', 'provider-info-heading', `prose.apiKeyHelp.heading.${help}`), steps, link);

  const input = node('input', 'provider-input');
  input.type = 'password';
  input.autocomplete = 'off';
  input.spellcheck = false;
  i18nAttr(input, 'placeholder', placeholder);
  i18nAttr(input, 'aria-label', `settings.apiKey.aria.${help}`);

  const actions = node('div', 'provider-actions');
  const test = button('btn-secondary btn-small', 'settings.test', 'test');
  i18nAttr(test, 'title', 'settings.test.title');
  actions.append(button('btn-primary btn-small', 'settings.save', 'save'), test);
  if (balance === 'account') {
    const check = button('btn-secondary btn-small', 'settings.balance', 'balance');
    i18nAttr(check, 'title', provider === 'openrouter' ? 'settings.balance.titleOpenrouter' : 'settings.balance.title');
    actions.append(check);
  }
  actions.append(button('btn-danger btn-small', 'settings.clear', 'clear'));

  const message = node('p', 'provider-msg');
  message.setAttribute('aria-live', 'polite');
  row.append(meta, popover, input, actions, message);

  if (balance === 'manual') {
    const manual = node('div', 'provider-balance-manual');
    const field = node('input', 'provider-balance-input');
    field.type = 'number';
    field.min = '0';
    field.step = '0.01';
    i18nAttr(field, 'aria-label', 'settings.balanceManual.aria');
    const dollar = node('span', 'provider-balance-currency');
    dollar.textContent = '$';
    manual.append(
      node('span', 'provider-balance-label', 'settings.balanceManual.label'),
      dollar,
      field,
      button('btn-secondary btn-small', 'settings.save', 'save-balance'),
      button('btn-link', 'settings.balanceManual.clear', 'clear-balance'),
    );
    row.append(manual);
  }
  const line = node('p', 'provider-balance');
  line.setAttribute('aria-live', 'polite');
  line.hidden = true;
  row.append(line);
  return row;
}

const rows = () => [...document.querySelectorAll('#settings-modal .provider-row')];

function renderBadges() {
  for (const row of rows()) {
    const badge = row.querySelector('.provider-status');
    if (!badge) continue;
    const set = page.providerKeyStatus?.[row.dataset.provider] === true;
    const status = page.keyStoreUnreadable != null ? 'unreadable' : set ? 'set' : 'unset';
    badge.dataset.status = status;
    setI18nText(badge, badgeKeys[status]);
  }
}

export async function refreshKeyStatuses() {
  const answer = await invoke('get_key_statuses');
  page.providerKeyStatus = answer?.statuses ?? {};
  page.keyStoreUnreadable = answer?.unreadable ?? null;
  try {
    page.geminiTier = (await invoke('get_gemini_tier')) ?? null;
  } catch {
    page.geminiTier = null;
  }
  const warning = byId('key-store-error');
  if (warning) warning.hidden = page.keyStoreUnreadable == null;
  const detail = byId('key-store-error-detail');
  if (detail) detail.textContent = page.keyStoreUnreadable ?? '';
  renderBadges();
  const stored = byId('ce-key-stored');
  if (stored) stored.hidden = page.providerKeyStatus?.custom !== true;
  emit('keys-changed');
}

// The boot's first reads of the key store and the Google tier are kept here.
export function takeKeyStatuses(answer) {
  page.providerKeyStatus = answer?.statuses ?? {};
  page.keyStoreUnreadable = answer?.unreadable ?? null;
}

export function takeGeminiTier(tier) {
  page.geminiTier = tier;
}

// What the boot's first status load leaves: the same repaint, without a new load.
export function applyKeyStatuses() {
  renderBadges();
  app.refreshKeyMarkers();
}

function rowMessenger(row) {
  const line = row.querySelector('.provider-msg');
  let timer = null;
  return (key, kind, { fade = false, text = null, values } = {}) => {
    clearTimeout(timer);
    line.textContent = text ?? (key ? uiText(key, values) : '');
    line.className = kind ? `provider-msg ${kind}` : 'provider-msg';
    if (fade) {
      timer = setTimeout(() => {
        line.textContent = '';
        line.className = 'provider-msg';
      }, fadeMs);
    }
  };
}

// Runs `work` with the button disabled and relabelled; the label comes back afterwards.
// Only the text entry of the button's catalogue spec changes; its title stays.
async function busy(control, key, work) {
  const spec = control.getAttribute('data-i18n') ?? '';
  const relabelled = spec.split(';').map((entry) => (entry.startsWith('[') ? entry : key)).join(';');
  const show = (value) => {
    control.setAttribute('data-i18n', value);
    applySpec(control, value, false);
  };
  control.disabled = true;
  show(relabelled);
  try {
    await work();
  } finally {
    control.disabled = false;
    show(spec);
  }
}

const money = (value) => Number(value).toFixed(2);

async function showManualBalance(row) {
  const provider = row.dataset.provider;
  const line = row.querySelector('.provider-balance');
  let record = null;
  try {
    record = await invoke('get_manual_balance', { provider });
  } catch (error) {
    debugLog(`[settings] get_manual_balance error: ${errorText(error)}`);
    return;
  }
  if (!record) {
    line.hidden = true;
    line.textContent = '';
    return;
  }
  let text = uiText('settings.balanceManual.remaining', {
    remaining: money(record.remaining),
    amount: money(record.amount),
    spent: money(record.spent_since),
    when: new Date(Number(record.entered_at) * 1000).toLocaleDateString(),
  });
  if (Number(record.unattributed_jobs) > 0) text += uiText('settings.balanceManual.gap', { jobs: record.unattributed_jobs });
  line.textContent = text;
  line.className = Number(record.remaining) <= 0 ? 'provider-balance warning' : 'provider-balance';
  line.hidden = false;
}

function balanceChanged() {
  app.refreshCurrentBalance();
  app.renderBalanceStrip();
}

async function checkAccountBalance(row, control) {
  const provider = row.dataset.provider;
  const line = row.querySelector('.provider-balance');
  await busy(control, 'settings.balanceChecking', async () => {
    let answer;
    try {
      answer = await invoke('get_account_balance', { provider });
    } catch (error) {
      debugLog(`[settings] get_account_balance error: ${errorText(error)}`);
      return;
    }
    let text;
    let kind = '';
    if (!answer) {
      text = uiText('settings.balanceUnknown');
      kind = 'muted';
    } else if (answer.remaining == null) {
      text = answer.used == null ? uiText('settings.balanceUncapped') : uiText('settings.balanceUncappedWithUsage', { used: money(answer.used) });
    } else {
      const amount = `${money(answer.remaining)} ${answer.currency}`;
      text = answer.used == null ? uiText('settings.balance.amount', { amount }) : uiText('settings.balanceWithUsage', { amount, used: money(answer.used) });
      if (answer.is_available === false) {
        kind = 'warning';
        text += uiText('settings.balanceUnusableSuffix');
      }
    }
    line.textContent = text;
    line.className = kind ? `provider-balance ${kind}` : 'provider-balance';
    line.hidden = false;
    rememberAccountBalance(provider, answer);
    app.renderBalanceStrip();
  });
}

export function wireProviderRow(row) {
  if (row.dataset.wired) return;
  row.dataset.wired = 'true';
  const provider = row.dataset.provider;
  const input = row.querySelector('.provider-input');
  const say = rowMessenger(row);
  const control = (action) => row.querySelector(`[data-action="${action}"]`);

  const toggle = button('btn-secondary btn-small btn-show-key', 'settings.show');
  input.after(toggle);
  toggle.addEventListener('click', () => {
    const showing = input.type === 'password';
    input.type = showing ? 'text' : 'password';
    setI18nText(toggle, showing ? 'settings.hide' : 'settings.show');
  });

  const info = row.querySelector('.provider-info-btn');
  const popover = row.querySelector('.provider-info-popover');
  info.addEventListener('click', (event) => {
    event.stopPropagation();
    popover.hidden = !popover.hidden;
    info.setAttribute('aria-expanded', String(!popover.hidden));
  });
  popover.querySelector('.info-popover-close').addEventListener('click', () => {
    popover.hidden = true;
    info.setAttribute('aria-expanded', 'false');
  });
  popover.querySelector('.provider-key-link').addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    shell.openUrl(event.currentTarget.dataset.url).catch(() => {});
  });

  const save = control('save');
  save.addEventListener('click', async () => {
    const key = input.value.trim();
    if (!key) {
      say('settings.enterKeyFirst', 'warning');
      return;
    }
    await busy(save, 'settings.saving', async () => {
      let answer;
      try {
        answer = await invoke('save_key', { provider, key });
      } catch (error) {
        say(null, 'error', { text: errorText(error) });
        return;
      }
      input.value = '';
      try {
        await refreshKeyStatuses();
      } catch (error) {
        say(null, 'error', { text: errorText(error) });
        return;
      }
      if (answer?.restarted) say('settings.savedSidecarRestarted', 'success', { fade: true });
      else if (answer?.job_running) say('settings.savedTakesEffectAfterJob', 'warning');
      else say('settings.saved', 'success', { fade: true });
    });
  });

  const test = control('test');
  test.addEventListener('click', async () => {
    const key = input.value.trim();
    if (!key) {
      say('settings.enterKeyToTest', 'warning');
      return;
    }
    await busy(test, 'settings.testing', async () => {
      say(null);
      try {
        await invoke('test_key', { provider, key });
        say('settings.validKey', 'success');
      } catch (error) {
        say(null, 'error', { text: errorText(error) });
      }
    });
  });

  const clear = control('clear');
  clear.addEventListener('click', async () => {
    const running = ['translating', 'cancelling'].includes(page.translateViewState?.kind);
    const message = running
      ? uiText('settings.clearKeyJobActiveConfirm', { provider: providerBrandName(provider) })
      : uiText('settings.clearKeyConfirm', { provider: providerBrandName(provider) });
    const confirmed = await shell.confirm(message, { title: uiText('settings.clearKeyTitle'), kind: 'warning' });
    if (!confirmed) return;
    await busy(clear, 'settings.clearing', async () => {
      try {
        await invoke('clear_key', { provider });
        await refreshKeyStatuses();
        say('settings.cleared', 'success', { fade: true });
      } catch (error) {
        say(null, 'error', { text: errorText(error) });
      }
    });
  });

  const account = control('balance');
  account?.addEventListener('click', () => checkAccountBalance(row, account));

  const field = row.querySelector('.provider-balance-input');
  if (field) {
    showManualBalance(row);
    const saveBalance = control('save-balance');
    saveBalance.addEventListener('click', async () => {
      const text = field.value.trim();
      if (!text) {
        say('settings.balanceManual.enterAmount', 'warning');
        return;
      }
      const amount = Number(text);
      if (!Number.isFinite(amount) || amount < 0) {
        say('settings.balanceManual.badAmount', 'warning');
        return;
      }
      saveBalance.disabled = true;
      try {
        await invoke('set_manual_balance', { provider, amount });
        field.value = '';
        await showManualBalance(row);
        balanceChanged();
        say('settings.balanceManual.saved', 'success', { fade: true });
      } catch (error) {
        say(null, 'error', { text: errorText(error) });
      } finally {
        saveBalance.disabled = false;
      }
    });
    control('clear-balance').addEventListener('click', async () => {
      try {
        await invoke('set_manual_balance', { provider, amount: null });
        field.value = '';
        await showManualBalance(row);
        balanceChanged();
      } catch (error) {
        say(null, 'error', { text: errorText(error) });
      }
    });
  }
}

// The key rows are built and wired when Settings first opens, not at start-up; the
// statuses the boot read are in `page` until then, and the markers elsewhere show them.
let rowsReady = false;
function readyProviderRows() {
  if (rowsReady) return;
  rowsReady = true;
  const host = byId('provider-rows');
  if (host && !host.children.length) host.append(...providerRows.map(buildRow));
  for (const row of rows()) wireProviderRow(row);
  renderBadges();
}

export async function openSettings(provider) {
  const dialog = byId('settings-modal');
  if (!dialog) return;
  readyProviderRows();
  for (const row of rows()) {
    const input = row.querySelector('.provider-input');
    input.value = '';
    input.type = 'password';
    const toggle = row.querySelector('.btn-show-key');
    if (toggle) setI18nText(toggle, 'settings.show');
  }
  for (const line of dialog.querySelectorAll('.provider-msg')) {
    line.textContent = '';
    line.className = 'provider-msg';
  }
  app.resetCustomEndpointForm();
  openModal(dialog);
  byId('settings-close')?.focus();
  if (typeof provider === 'string' && provider) {
    const target =
      provider === 'custom'
        ? byId('custom-endpoint-section')
        : dialog.querySelector(`.provider-row[data-provider="${keyProviderIds[provider] ?? provider}"]`);
    if (target) setTimeout(() => target.scrollIntoView({ behavior: 'smooth', block: 'nearest' }), scrollDelayMs);
  }
  try {
    await refreshKeyStatuses();
  } catch (error) {
    debugLog(`[settings] get_key_statuses error: ${errorText(error)}`);
  }
}

export function wireSettings() {
  const dialog = byId('settings-modal');
  byId('settings-close')?.addEventListener('click', () => dialog?.close());
  // Every "Add in Settings" note leads to its provider's row.
  document.addEventListener('click', (event) => {
    const opener = event.target instanceof Element ? event.target.closest('[data-open-provider]') : null;
    if (!opener) return;
    openSettings(opener.dataset.openProvider);
  });
}

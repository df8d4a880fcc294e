// "Your own endpoint: advanced" on the Translate tab: eight tuning tiles that save
// themselves a moment after the last change, so a run of changes is one save.
import { invoke } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { wireInfoPopover } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { endpointArgs, isCustomEndpointLocal, isCustomEndpointSet, loadCustomEndpoint } from './custom_endpoint.js';

export const CUSTOM_MAX_TOKENS_STOPS = Object.freeze([4000, 8000, 12000, 16000, 24000, 32000, 48000, 64000, 96000, 128000]);
export const CUSTOM_TIMEOUT_STOPS = Object.freeze([60, 120, 300, 600, 900, 1200, 1800, 2700, 3600, 5400, 7200]);
export const saveDelayMs = 600;
const messageMs = 4000;
const openKey = 'tarno.customTuningOpen';

// [control id, field, label key, tile hint key, long hint key, kind, choices]
export const tuningControls = Object.freeze([
  ['ce-reasoning-select', 'reasoning', 'settings.custom.reasoning', 'translate.customTuning.reasoningHint', 'settings.custom.reasoningHint', 'select', ['', 'none', 'low', 'medium', 'high']],
  ['ce-maxtokens-range', 'maxTokens', 'settings.custom.maxTokens', 'translate.customTuning.maxTokensHint', 'settings.custom.maxTokensHint', 'range', CUSTOM_MAX_TOKENS_STOPS],
  ['ce-timeout-range', 'timeoutS', 'settings.custom.timeout', 'translate.customTuning.timeoutHint', 'settings.custom.timeoutHint', 'range', CUSTOM_TIMEOUT_STOPS],
  ['ce-stream-select', 'stream', 'settings.custom.stream', 'translate.customTuning.streamHint', 'settings.custom.streamHint', 'select', ['', 'on']],
  ['ce-parallel-select', 'parallel', 'settings.custom.parallel', 'translate.customTuning.parallelHint', 'settings.custom.parallelHint', 'select', ['', '1', '2', '4', '6', '8']],
  ['ce-blocks-select', 'maxBlocks', 'settings.custom.blocks', 'translate.customTuning.blocksHint', 'settings.custom.blocksHint', 'select', ['', '4', '8', '16', '32']],
  ['ce-retries-select', 'retries', 'settings.custom.retries', 'translate.customTuning.retriesHint', 'settings.custom.retriesHint', 'select', ['', '0', '1', '2', '3']],
  ['ce-minwait-select', 'minWaitS', 'settings.custom.minWait', 'translate.customTuning.minWaitHint', 'settings.custom.minWaitHint', 'select', ['', '30', '60', '120']],
]);

// The clock the save waits on; tests replace it to step time themselves.
export const tuningClock = { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (id) => clearTimeout(id) };
const state = { timer: null, inFlight: false, again: false, messageTimer: null, dragging: null };

// ---- automatic values the page shows but never sends

const local = () => isCustomEndpointLocal();
export const automaticWait = () => (local() ? 1800 : 600);
function blocksNeed() {
  const base = local() ? 8000 : 12000;
  const defaultBlocks = local() ? 16 : 32;
  const set = Number(page.customEndpoint?.maxBlocks);
  const blocks = set > 0 ? set : defaultBlocks;
  return Math.ceil((blocks * base) / defaultBlocks);
}
export const automaticAnswer = () => Math.max(local() ? 8000 : 12000, blocksNeed());

// ---- formatting

const tokens = (value) => uiText('translate.customTuning.tokens', { value: Number(value).toLocaleString() });
const minutes = (seconds) => uiText('translate.customTuning.minutes', { count: Math.round(Number(seconds) / 60) });
const reasoningKeys = { none: 'settings.custom.reasoning.none', low: 'settings.custom.reasoning.low', medium: 'settings.custom.reasoning.medium', high: 'settings.custom.reasoning.high' };

export function formatTuning(field, value) {
  if (field === 'maxTokens') return tokens(value);
  if (field === 'timeoutS') return minutes(value);
  if (field === 'minWaitS') return `${value} s`;
  if (field === 'stream') return uiText('settings.custom.stream.on');
  if (field === 'reasoning') return reasoningKeys[value] ? uiText(reasoningKeys[value]) : value;
  return String(value);
}

function choiceText(field, value) {
  if (value === '') return uiText(field === 'stream' ? 'settings.custom.stream.off' : 'settings.custom.automatic');
  return formatTuning(field, value);
}

function nearestStop(stops, value) {
  let best = 0;
  for (let i = 1; i < stops.length; i++) if (Math.abs(stops[i] - value) < Math.abs(stops[best] - value)) best = i;
  return best;
}

// ---- markup

function el(tag, className, key) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (key) setI18nText(node, key);
  return node;
}

function buildTile([id, field, label, hint, , kind, choices]) {
  const tile = el('div', 'ce-tuning-tile');
  tile.dataset.field = field;
  const title = el('label', 'ce-tuning-label', label);
  title.htmlFor = id;
  tile.append(title);
  if (kind === 'range') {
    const slider = el('input', 'ce-tuning-range');
    slider.id = id;
    slider.type = 'range';
    slider.min = '0';
    slider.max = String(choices.length - 1);
    slider.step = '1';
    const readout = el('span', 'ce-tuning-readout');
    readout.id = id === 'ce-maxtokens-range' ? 'ce-maxtokens-value' : 'ce-timeout-value';
    const auto = el('button', 'btn-link ce-tuning-auto', 'translate.customTuning.useAuto');
    auto.type = 'button';
    auto.dataset.autoFor = id;
    tile.append(slider, readout, auto);
  } else {
    const select = el('select', 'sub-select');
    select.id = id;
    for (const value of choices) select.append(new Option(choiceText(field, value), value));
    tile.append(select);
  }
  tile.append(el('p', 'sub-hint', hint));
  return tile;
}

function buildSection() {
  const section = el('section', 'form-section custom-tuning-section is-collapsed');
  section.id = 'custom-tuning-section';
  section.hidden = true;
  const head = el('div', 'custom-tuning-head');
  head.append(el('h2', 'section-label', 'translate.customTuning.title'));
  const disclosure = el('button', 'btn-link');
  disclosure.type = 'button';
  disclosure.id = 'custom-tuning-disclosure-btn';
  disclosure.setAttribute('aria-expanded', 'false');
  const disclosureLabel = el('span', '', 'glossary.disclosure.show');
  disclosureLabel.id = 'custom-tuning-disclosure-label';
  disclosure.append(disclosureLabel);
  const info = el('button', 'info-btn');
  info.type = 'button';
  info.id = 'custom-tuning-info-btn';
  info.textContent = 'ⓘ';
  info.setAttribute('aria-expanded', 'false');
  head.append(info, disclosure);
  const popover = el('div', 'info-popover');
  popover.id = 'custom-tuning-info-popover';
  popover.hidden = true;
  const close = el('button', 'info-popover-close');
  close.type = 'button';
  close.id = 'custom-tuning-info-close';
  close.textContent = '×';
  popover.append(close, el('h4', '', 'translate.customTuning.infoHeading'), el('p', '', 'settings.custom.advancedHint'));
  for (const [, , label, , long] of tuningControls) {
    const item = el('p');
    item.append(el('strong', '', label), ' ', el('span', '', long));
    popover.append(item);
  }
  const summary = el('div', 'custom-tuning-summary');
  summary.id = 'custom-tuning-summary';
  const body = el('div', 'custom-tuning-body');
  const answerGroup = el('div', 'ce-tuning-group');
  answerGroup.append(el('h3', 'sub-label', 'translate.customTuning.groupAnswer'), ...tuningControls.slice(0, 4).map(buildTile));
  const note = el('p', 'custom-tuning-answer-note');
  note.id = 'custom-tuning-answer-note';
  const trafficGroup = el('div', 'ce-tuning-group');
  trafficGroup.append(el('h3', 'sub-label', 'translate.customTuning.groupTraffic'), ...tuningControls.slice(4).map(buildTile));
  const foot = el('div', 'custom-tuning-foot');
  const open = el('button', 'btn-link', 'translate.customTuning.openSettings');
  open.type = 'button';
  open.dataset.openProvider = 'custom';
  const message = el('span', 'custom-tuning-msg');
  message.id = 'custom-tuning-msg';
  message.setAttribute('aria-live', 'polite');
  const reset = el('button', 'btn-secondary btn-small', 'translate.customTuning.reset');
  reset.type = 'button';
  reset.id = 'custom-tuning-reset';
  reset.hidden = true;
  foot.append(open, message, reset);
  body.append(answerGroup, note, trafficGroup, foot);
  section.append(head, popover, summary, body);
  return section;
}

// ---- drawing

function answerNote(dragged) {
  const endpoint = { ...page.customEndpoint, ...dragged };
  const set = Number(endpoint.maxTokens);
  const answer = endpoint.maxTokens ? Math.max(set, blocksNeed()) : automaticAnswer();
  const wait = endpoint.timeoutS ? Number(endpoint.timeoutS) : automaticWait();
  const fast = Math.max(1, Math.round(answer / 100 / 60));
  const slow = Math.max(1, Math.round(answer / 20 / 60));
  let text = uiText('translate.customTuning.answerNote', { answer: tokens(answer), fast, slow });
  const warn = wait < answer / 40;
  if (warn) text += ` ${uiText('translate.customTuning.answerNoteWarn', { wait: minutes(wait) })}`;
  const note = byId('custom-tuning-answer-note');
  if (!note) return;
  note.textContent = text;
  note.classList.toggle('is-warn', warn);
}

function readout(id, field, value) {
  const target = byId(id === 'ce-maxtokens-range' ? 'ce-maxtokens-value' : 'ce-timeout-value');
  if (!target) return;
  const auto = value === '';
  const shown = auto ? (field === 'maxTokens' ? automaticAnswer() : automaticWait()) : value;
  target.textContent = auto ? uiText('translate.customTuning.autoValue', { value: formatTuning(field, shown) }) : formatTuning(field, shown);
  target.classList.toggle('is-auto', auto);
}

export function renderSummaryChips() {
  const summary = byId('custom-tuning-summary');
  if (!summary) return;
  const chips = [];
  for (const [, field, label] of tuningControls) {
    const value = page.customEndpoint?.[field] ?? '';
    if (value === '') continue;
    const chip = el('span', 'summary-chip');
    chip.textContent = `${uiText(label)}: ${formatTuning(field, value)}`;
    chips.push(chip);
  }
  if (!chips.length) chips.push(el('span', 'summary-chip', 'translate.customTuning.allAuto'));
  summary.replaceChildren(...chips);
}

export function renderCustomTuning() {
  const endpoint = page.customEndpoint ?? {};
  let anySet = false;
  for (const [id, field, , , , kind, choices] of tuningControls) {
    const control = byId(id);
    if (!control) continue;
    const value = endpoint[field] ?? '';
    if (value !== '') anySet = true;
    if (kind === 'range') {
      if (document.activeElement !== control) {
        const target = value === '' ? (field === 'maxTokens' ? automaticAnswer() : automaticWait()) : Number(value);
        control.value = String(nearestStop(choices, target));
      }
      readout(id, field, value);
      const auto = document.querySelector(`[data-auto-for="${id}"]`);
      if (auto) auto.hidden = value === '';
    } else {
      if (value !== '' && ![...control.options].some((option) => option.value === value)) {
        control.append(new Option(formatTuning(field, value), value));
      }
      if (document.activeElement !== control) control.value = value;
    }
    control.closest('.ce-tuning-tile')?.classList.toggle('is-set', value !== '');
  }
  const reset = byId('custom-tuning-reset');
  if (reset) reset.hidden = !anySet;
  answerNote({});
  renderSummaryChips();
}

export function syncCustomTuningSection() {
  const section = byId('custom-tuning-section');
  if (!section) return;
  const shown = page.translateProviderTab === 'custom' && isCustomEndpointSet();
  section.hidden = !shown;
  if (!shown) {
    const popover = byId('custom-tuning-info-popover');
    if (popover) popover.hidden = true;
    return;
  }
  renderCustomTuning();
}

// ---- saving

function showTuningMessage(text, isError) {
  const line = byId('custom-tuning-msg');
  if (!line) return;
  state.messageTimer && tuningClock.clearTimeout(state.messageTimer);
  state.messageTimer = null;
  line.textContent = text;
  line.classList.toggle('is-error', Boolean(isError));
  if (text && !isError) {
    state.messageTimer = tuningClock.setTimeout(() => {
      line.textContent = '';
      state.messageTimer = null;
    }, messageMs);
  }
}

export async function saveCustomTuning() {
  if (state.inFlight) {
    state.again = true;
    return;
  }
  state.inFlight = true;
  try {
    do {
      state.again = false;
      if (!isCustomEndpointSet()) return;
      const answer = await invoke('save_custom_endpoint', endpointArgs());
      showTuningMessage(uiText(answer?.job_running ? 'settings.custom.savedAfterJob' : 'settings.custom.saved'), false);
    } while (state.again);
  } catch (error) {
    showTuningMessage(errorText(error), true);
    await loadCustomEndpoint();
  } finally {
    state.inFlight = false;
  }
}

export function changeCustomTuning(changes) {
  if (!isCustomEndpointSet()) return;
  Object.assign(page.customEndpoint, changes);
  renderCustomTuning();
  app.refreshInlineOptions();
  showTuningMessage('', false);
  if (state.timer) tuningClock.clearTimeout(state.timer);
  state.timer = tuningClock.setTimeout(() => {
    state.timer = null;
    saveCustomTuning();
  }, saveDelayMs);
}

function setDisclosure(open, store) {
  const section = byId('custom-tuning-section');
  const button = byId('custom-tuning-disclosure-btn');
  section?.classList.toggle('is-collapsed', !open);
  button?.setAttribute('aria-expanded', String(open));
  setI18nText(byId('custom-tuning-disclosure-label'), open ? 'glossary.disclosure.hide' : 'glossary.disclosure.show');
  if (!store) return;
  try {
    localStorage.setItem(openKey, open ? '1' : '0');
  } catch {
    // The section stays as it is until the page is reloaded.
  }
}

export function wireCustomTuning() {
  if (!byId('custom-tuning-section')) {
    const anchor = byId('model-section');
    if (!anchor) return;
    anchor.after(buildSection());
  }
  let stored = null;
  try {
    stored = localStorage.getItem(openKey);
  } catch {
    stored = null;
  }
  setDisclosure(stored === '1', false);
  const disclosure = byId('custom-tuning-disclosure-btn');
  disclosure.addEventListener('click', () => setDisclosure(byId('custom-tuning-section').classList.contains('is-collapsed'), true));
  wireInfoPopover(byId('custom-tuning-info-btn'), byId('custom-tuning-info-popover'), byId('custom-tuning-info-close'));
  for (const [id, field, , , , kind, choices] of tuningControls) {
    const control = byId(id);
    if (kind === 'range') {
      control.addEventListener('input', () => {
        const value = String(choices[Number(control.value)]);
        readout(id, field, value);
        answerNote({ [field]: value });
      });
      control.addEventListener('change', () => changeCustomTuning({ [field]: String(choices[Number(control.value)]) }));
    } else {
      control.addEventListener('change', () => changeCustomTuning({ [field]: control.value.trim() }));
    }
  }
  for (const auto of document.querySelectorAll('[data-auto-for]')) {
    auto.addEventListener('click', () => {
      const id = auto.dataset.autoFor;
      changeCustomTuning({ [tuningControls.find((row) => row[0] === id)[1]]: '' });
      byId(id)?.focus();
    });
  }
  byId('custom-tuning-reset')?.addEventListener('click', () => {
    changeCustomTuning(Object.fromEntries(tuningControls.map(([, field]) => [field, ''])));
    disclosure.focus();
  });
}

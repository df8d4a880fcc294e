// What the Translate view says about money and whether a run may start: the start gate
// and its blockers, the row beside Start with its receipt, change marker, forecast and
// safety notes, the option badges, the speed card totals, the reasoning what-ifs, the
// preview price and the "Your selection" summary. Every figure is read from the one
// setup estimate.
import { invoke } from '../shell/bridge.js';
import { heldWhileBooting } from '../shell/boot_renders.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatDuration, forwardArrow, providerDisplayName } from '../shell/format.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { keyProviderIds } from './cost_tables.js';
import { estimateCeiling, estimateSetupCost, isFreeRun, reasoningSettings, reviewerModel } from './estimate.js';
import { glossaryBatchNote, glossaryExtractionModel, glossaryRunsQueued, renderGlossarySummary, willBuildGlossary } from './glossary_options.js';
import { clampTemperature, generation, isAnthropicThinkingModel, isGeminiThinkingModel, isOpenAiReasoningModel, temperatureInert, translateTemperatureFor } from './generation_rules.js';
import { sourceLanguage, targetLanguage } from './languages.js';
import { modelFamily } from './model_catalog.js';
import { showTruncationAdvisor } from './assessment.js';
import { currentTranslateModel, providerOfModel } from './models.js';
import { writeSetting } from './storage.js';

export const gateLimits = Object.freeze({
  smallestMove: 0.005,
  markerMs: 2400,
  flashMs: 1400,
  pastBooksNeeded: 3,
  previewChapterWords: 1500,
  longBookNouns: 40,
  longBookCoverage: 0.35,
});

const MINUS = '\u2212';
const two = (amount) => amount.toFixed(2);
const checked = (id) => Boolean(byId(id)?.checked);
const valueOf = (id) => byId(id)?.value ?? '';
const inFilePicked = () => page.translateViewState?.kind === 'file-picked';
const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

function setText(id, text) {
  const element = byId(id);
  if (element) element.textContent = text;
  return element;
}

function showText(id, text) {
  const element = setText(id, text ?? '');
  if (element) element.hidden = !text;
  return element;
}

// ---- The start gate ----

// The provider whose key the translation needs: the chosen model's family decides, so
// a tab browsed to without choosing a card never changes what is checked.
function translateFamily(model) {
  if (page.translateProviderTab === 'custom') return 'custom';
  return model ? modelFamily(model) : page.translateProviderTab;
}

function secondaryKeyMissing() {
  const chosen = [];
  if (checked('glossary-toggle') && valueOf('glossary-fast-model-select')) chosen.push(valueOf('glossary-fast-model-select'));
  if (checked('deep-analysis-toggle') && valueOf('glossary-style-model-select')) chosen.push(valueOf('glossary-style-model-select'));
  if (checked('polish-toggle') && valueOf('polish-model-select')) chosen.push(valueOf('polish-model-select'));
  for (const model of chosen) {
    const provider = providerOfModel(model);
    if (provider === 'unknown') continue;
    const missing = provider === 'custom' ? !page.customEndpoint?.baseUrl : page.providerKeyStatus?.[provider] !== true;
    if (missing) return provider;
  }
  return null;
}

export function startBlocker() {
  if (page.unreadableBook === true) return uiText('start.blocker.unreadableBook');
  const model = currentTranslateModel();
  const family = translateFamily(model);
  if (family === 'custom') {
    if (!page.customEndpoint?.baseUrl) return uiText('start.blocker.customNotConfigured');
    if (!model || model === 'custom/') return uiText('start.blocker.customNoModel');
    if (page.customEndpoint.mode === 'local' && !checked('ce-ack-check')) return uiText('start.blocker.customNeedsAck');
  } else {
    const provider = keyProviderIds[family];
    if (provider && page.providerKeyStatus?.[provider] !== true) return uiText('start.blocker.addApiKey');
    // An OpenRouter entry typed empty would launch "openrouter/" alone.
    if (family === 'openrouter' && (!model || model === 'openrouter/')) return uiText('start.blocker.customModelNameRequired');
  }
  const source = sourceLanguage();
  if (source !== '' && source === targetLanguage()) return uiText('start.blocker.sameLanguage');
  const secondary = secondaryKeyMissing();
  if (secondary === 'custom') return uiText('start.blocker.customNotConfigured');
  if (secondary) return uiText('start.blocker.missingSecondaryKey', { provider: providerDisplayName(secondary) });
  return '';
}

export const gateState = { startBlockerText: '', lastShownTotal: null, markerTimer: null, receiptOpen: false };

export function updateStartGate() {
  const row = document.querySelector('#translate-layout .start-row');
  if (!inFilePicked()) {
    renderStartHint(null);
    row?.classList.remove('is-committing');
    app.renderSimpleFlow();
    return;
  }
  row?.classList.add('is-committing');
  const blocker = startBlocker();
  gateState.startBlockerText = blocker;
  const start = byId('start-btn');
  if (start) {
    start.disabled = blocker !== '';
    start.title = blocker;
  }
  const preview = byId('preview-btn');
  if (preview) {
    preview.disabled = blocker !== '' || page.previewAllowed !== true;
    preview.title = blocker;
  }
  app.renderSimpleFlow();
  const build = byId('build-glossary-btn');
  if (build) {
    const nothing = !willBuildGlossary();
    build.disabled = blocker !== '' || nothing;
    build.title = blocker
      || (nothing ? uiText('start.blocker.nothingToBuild')
        : uiText(glossaryRunsQueued() ? 'actions.buildGlossary.title.queued' : 'actions.buildGlossary.title'));
  }
  if (blocker) {
    renderStartHint(`⚠ ${blocker}`, { warn: true });
    return;
  }
  const estimate = estimateSetupCost();
  if (estimate && isFreeRun()) {
    renderStartHint(uiText('start.hint.costFree'), { forecast: runForecast(false), safety: safetyNote() });
    return;
  }
  if (estimate && estimate.unpriced.length === 0) {
    const text = estimate.range
      ? uiText('start.hint.amountRange', { low: two(estimate.range.low), high: two(estimate.range.high) })
      : uiText('start.hint.amount', { total: two(estimate.total) });
    const balance = balanceSentence(estimateCeiling(estimate));
    renderStartHint(text, {
      figure: true,
      total: estimate.total,
      forecast: runForecast(true),
      safety: balance?.short ? balance.text.trim() : safetyNote(),
      safetyWarn: balance?.short === true,
    });
    renderReceipt(estimate, balance);
    return;
  }
  renderStartHint(uiText('estimate.costVariesByModel'), { forecast: runForecast(false), safety: safetyNote() });
}

// ---- The row beside Start ----

export function renderStartHint(text, { figure = false, warn = false, total = null, forecast = '', safety = '', safetyWarn = false } = {}) {
  const hint = byId('start-hint');
  if (!hint) return;
  if (text == null) {
    hint.hidden = true;
    closeReceipt();
    markChange(null);
    return;
  }
  hint.hidden = false;
  hint.classList.toggle('start-hint-warn', warn);
  const label = byId('start-hint-label');
  if (label) label.hidden = !figure;
  const shown = setText('start-hint-text', text);
  if (shown) {
    shown.classList.toggle('is-static', !figure);
    shown.disabled = !figure;
    shown.setAttribute('aria-expanded', String(figure && gateState.receiptOpen));
  }
  const link = byId('estimate-info-btn');
  if (link) link.hidden = !figure;
  if (!figure) closeReceipt();
  markChange(figure ? total : null);
  showText('start-hint-forecast', forecast);
  const safetyNode = showText('start-hint-safety', safety);
  safetyNode?.classList.toggle('is-warn', safetyWarn);
}

// The change marker: a move of at least half a cent shows its sign and size for a while.
export function markChange(total) {
  const marker = byId('start-hint-delta');
  const previous = gateState.lastShownTotal;
  gateState.lastShownTotal = total;
  if (!marker) return;
  if (total == null || previous == null) {
    hideMarker(marker);
    return;
  }
  const difference = total - previous;
  if (Math.abs(difference) < gateLimits.smallestMove) return;
  marker.textContent = `${difference < 0 ? MINUS : '+'}$${two(Math.abs(difference))}`;
  marker.classList.toggle('cost-delta--down', difference < 0);
  // Restart the fade: hidden, a forced layout, shown again.
  marker.hidden = true;
  void marker.offsetWidth;
  marker.hidden = false;
  marker.classList.toggle('no-motion', reducedMotion());
  clearTimeout(gateState.markerTimer);
  gateState.markerTimer = setTimeout(() => hideMarker(marker), gateLimits.markerMs);
}

function hideMarker(marker) {
  clearTimeout(gateState.markerTimer);
  gateState.markerTimer = null;
  marker.hidden = true;
  marker.textContent = '';
}

// ---- Forecast, safety and balance ----

let pastRunDurations = null;
let pastRunsAsked = false;

export function setPastRunDurations(rows) {
  pastRunDurations = rows;
}

export async function loadPastRunDurations() {
  if (pastRunsAsked) return;
  pastRunsAsked = true;
  try {
    const stats = await invoke('get_stats');
    pastRunDurations = { time_by_mode: stats?.time_by_mode ?? [], polish_time_by_mode: stats?.polish_time_by_mode ?? [] };
  } catch {
    pastRunDurations = null;
  }
  updateStartGate();
  app.refreshBatchProgressBox();
}

function averageOf(rows) {
  const books = rows.reduce((sum, row) => sum + (Number(row.books) || 0), 0);
  const seconds = rows.reduce((sum, row) => sum + (Number(row.total_seconds) || 0), 0);
  if (books < gateLimits.pastBooksNeeded || !(seconds > 0)) return null;
  return { count: books, time: formatDuration((seconds / books) * 1000) };
}

function pastDurationsSentence(batch) {
  const rows = (pastRunDurations?.time_by_mode ?? []).filter((row) => (row.mode === 'batch') === batch);
  const average = averageOf(rows);
  return average ? uiText(batch ? 'start.hint.pastBatch' : 'start.hint.pastRealtime', average) : '';
}

export function typicalBatchWait(kind) {
  const rows = kind === 'polish'
    ? (pastRunDurations?.polish_time_by_mode ?? []).filter((row) => row.mode === 'polish-batch')
    : (pastRunDurations?.time_by_mode ?? []).filter((row) => row.mode === 'batch');
  const average = averageOf(rows);
  return average ? ` ${uiText('batch.progress.typicalWait', average)}` : '';
}

export function runForecast(withSpread) {
  const batch = page.translateSpeed === 'batch';
  const parts = [];
  if (withSpread) parts.push(uiText('start.hint.spread'));
  if (batch) parts.push(uiText('start.hint.batchBound'));
  const past = pastDurationsSentence(batch);
  if (past) parts.push(past);
  return parts.join(' · ');
}

export function safetyNote() {
  return uiText(page.translateSpeed === 'batch' ? 'start.hint.safetyBatch' : 'start.hint.safetyRealtime');
}

// The balance of the translation model's provider: {provider, remaining}.
function currentBalance() {
  const balance = app.currentBalance();
  return balance && Number.isFinite(Number(balance.remaining)) ? balance : null;
}

export function balanceSentence(amount) {
  const balance = currentBalance();
  if (!balance || amount == null) return null;
  const left = Number(balance.remaining) - amount;
  if (left >= 0) return { short: false, text: uiText('start.hint.balanceAfter', { after: two(left) }) };
  return { short: true, text: uiText('start.hint.balanceShort', { balance: two(Number(balance.remaining)) }) };
}

// ---- The receipt ----

export function modelOptionLabel(id) {
  if (!id) return '—';
  for (const selectId of ['model-select', 'polish-sb-model-select', 'critic-model-select', 'review-model-select', 'glossary-fast-model-select', 'glossary-style-model-select']) {
    const option = [...(byId(selectId)?.options ?? [])].find((entry) => entry.value === id);
    if (option) return option.textContent.replace(/\s*\(same as translation model\)\s*/i, '').trim();
  }
  const last = id.slice(id.lastIndexOf('/') + 1);
  return last || id;
}

function receiptLine(name, label, value, { jump = null, indent = false, total = false } = {}) {
  const line = document.createElement('li');
  line.className = `cr-line${indent ? ' cr-line--sub' : ''}${total ? ' cr-line--total' : ''}`;
  const nameNode = document.createElement(jump ? 'button' : 'span');
  nameNode.className = 'cr-name';
  nameNode.textContent = name;
  if (jump) {
    nameNode.type = 'button';
    nameNode.addEventListener('click', () => jumpTo(jump));
  }
  const labelNode = document.createElement('span');
  labelNode.className = 'cr-model';
  labelNode.textContent = label ?? '';
  const valueNode = document.createElement('span');
  valueNode.className = 'cr-value';
  valueNode.textContent = value ?? '';
  line.append(nameNode, labelNode, valueNode);
  return line;
}

function reasoningExtra(estimate, model) {
  if (isOpenAiReasoningModel(model) && reasoningSettings().openaiReasoning === 'high') {
    const base = estimateSetupCost({ openaiHigh: false });
    return { amount: base ? estimate.translate - base.translate : 0, jump: 'openai-reasoning-inline-section' };
  }
  if (isGeminiThinkingModel(model) && generation.geminiThinkingLevel !== 'low') {
    const base = estimateSetupCost({ geminiThinking: 'low' });
    return { amount: base ? estimate.translate - base.translate : 0, jump: 'gemini-thinking-inline-section' };
  }
  return null;
}

export function renderReceipt(estimate, balance) {
  const list = byId('cr-lines');
  if (!list) return;
  const model = currentTranslateModel();
  const lines = [receiptLine(uiText('receipt.translation'), modelOptionLabel(model), `$${two(estimate.translate)}`, { jump: 'model-choice-chip' })];
  const extra = reasoningExtra(estimate, model);
  if (extra && extra.amount > gateLimits.smallestMove) {
    lines.push(receiptLine(uiText('receipt.reasoningHigh'), '', `+$${two(extra.amount)}`, { jump: extra.jump, indent: true }));
  }
  if (estimate.glossary > 0) {
    lines.push(receiptLine(uiText('receipt.glossary'), modelOptionLabel(glossaryExtractionModel()), `+$${two(estimate.glossary)}`, { jump: 'glossary-option-card' }));
  }
  if (estimate.voice > 0) {
    lines.push(receiptLine(uiText('receipt.voice'), modelOptionLabel(valueOf('glossary-style-model-select')), `+$${two(estimate.voice)}`, { jump: 'deep-analysis-option-card' }));
  }
  if (estimate.review > 0) lines.push(receiptLine(uiText('receipt.review'), modelOptionLabel(reviewerModel()), `+$${two(estimate.review)}`));
  if (page.translateSpeed === 'batch') lines.push(receiptLine(uiText('receipt.batch'), uiText('receipt.batchApplied'), '', { jump: 'mode-batch' }));
  const total = estimate.range ? `≈ $${two(estimate.range.low)}–$${two(estimate.range.high)}` : `≈ $${two(estimate.total)}`;
  lines.push(receiptLine(uiText('receipt.total'), '', total, { total: true }));
  list.replaceChildren(...lines);
  const foot = uiText('receipt.foot') + (balance && !balance.short ? balance.text : '');
  setText('cr-foot', foot);
}

function openReceipt() {
  const receipt = byId('start-hint-receipt');
  const figure = byId('start-hint-text');
  if (!receipt || !figure || figure.classList.contains('is-static')) return;
  gateState.receiptOpen = true;
  receipt.hidden = false;
  figure.setAttribute('aria-expanded', 'true');
}

export function closeReceipt() {
  gateState.receiptOpen = false;
  const receipt = byId('start-hint-receipt');
  if (receipt) receipt.hidden = true;
  byId('start-hint-text')?.setAttribute('aria-expanded', 'false');
}

function jumpTo(id) {
  closeReceipt();
  if (id === 'glossary-option-card' || id === 'deep-analysis-option-card') {
    const section = byId('glossary-section');
    if (section?.classList.contains('is-collapsed')) {
      app.setGlossaryCollapsed(false);
      writeSetting('glossaryCompact', '0');
    }
  }
  const target = byId(id);
  if (!target) return;
  target.scrollIntoView({ behavior: reducedMotion() ? 'auto' : 'smooth', block: 'center' });
  target.classList.add('jump-flash');
  setTimeout(() => target.classList.remove('jump-flash'), gateLimits.flashMs);
}

export function wireStartHint() {
  byId('start-hint-text')?.addEventListener('click', () => {
    if (gateState.receiptOpen) closeReceipt();
    else openReceipt();
  });
  byId('cr-close')?.addEventListener('click', closeReceipt);
  byId('estimate-info-btn')?.addEventListener('click', () => {
    closeReceipt();
    app.openEstimateHelp();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && gateState.receiptOpen) closeReceipt();
  });
  document.addEventListener('click', (event) => {
    if (!gateState.receiptOpen || !(event.target instanceof Element)) return;
    if (event.target.closest('#start-hint-receipt, #start-hint-text')) return;
    closeReceipt();
  });
}

// ---- Badges, speed totals, what-ifs and the preview price ----

function shownEstimate() {
  return inFilePicked() && !isFreeRun() ? estimateSetupCost() : null;
}

function badge(id, amount) {
  const element = byId(id);
  if (!element) return;
  const shown = amount > 0;
  element.hidden = !shown;
  element.textContent = shown ? uiText('optionCard.addsCost', { amount: two(amount) }) : '';
  element.title = shown ? uiText('optionCard.addsCost.title') : '';
}

export function renderOptionCostBadges() {
  const estimate = shownEstimate();
  badge('glossary-cost-badge', estimate?.glossary ?? 0);
  badge('voice-cost-badge', estimate?.voice ?? 0);
  const cost = byId('build-glossary-cost');
  if (cost) {
    const unpriced = !estimate || estimate.unpriced.includes('glossary') || estimate.unpriced.includes('voice');
    let amount = unpriced ? 0 : estimate.glossary + estimate.voice;
    if (glossaryRunsQueued()) amount /= 2;
    const note = glossaryBatchNote();
    cost.hidden = !(amount > 0);
    cost.textContent = amount > 0 ? uiText('actions.buildGlossary.cost', { amount: two(amount) }) + (note ? uiText('actions.buildGlossary.cost.realtimeSuffix') : '') : '';
  }
  const note = byId('glossary-batch-note');
  if (note) {
    const text = inFilePicked() ? glossaryBatchNote() : null;
    note.textContent = text ?? '';
    note.hidden = !text;
  }
  renderPreviewCost();
  renderSpeedCardTotals();
  renderReasoningWhatIfs();
  renderGlossarySummary();
}

const rangeText = (estimate) => (estimate.range ? `${two(estimate.range.low)}–$${two(estimate.range.high)}` : two(estimate.total));

// "This book: $…" of a speed card, the simple view's too.
export const thisBookText = (estimate) => uiText('speed.card.thisBook', { amount: rangeText(estimate) });

export function renderSpeedCardTotals() {
  const batchTotal = byId('speed-total-batch');
  const realtimeTotal = byId('speed-total-realtime');
  const hide = () => {
    for (const element of [batchTotal, realtimeTotal]) {
      if (!element) continue;
      element.hidden = true;
      element.textContent = '';
    }
  };
  if (!inFilePicked() || isFreeRun()) return hide();
  const batch = estimateSetupCost({ asSpeed: 'batch' });
  const realtime = estimateSetupCost({ asSpeed: 'realtime' });
  if (!batch || !realtime || batch.unpriced.length || realtime.unpriced.length) return hide();
  for (const [element, estimate] of [[batchTotal, batch], [realtimeTotal, realtime]]) {
    if (!element) continue;
    element.hidden = false;
    element.textContent = thisBookText(estimate);
  }
  if (batchTotal && byId('mode-batch')?.disabled) {
    batchTotal.hidden = true;
    batchTotal.textContent = '';
  }
}

function whatIf(id, shown, difference, textKey, titleKey) {
  const element = byId(id);
  if (!element) return;
  const visible = shown && difference > gateLimits.smallestMove;
  element.hidden = !visible;
  element.textContent = visible ? uiText(textKey, { amount: two(difference) }) : '';
  element.title = visible ? uiText(titleKey) : '';
}

function translatePartDifference(more, less) {
  const a = estimateSetupCost(more);
  const b = estimateSetupCost(less);
  return a && b && !a.unpriced.length && !b.unpriced.length ? a.translate - b.translate : 0;
}

export function renderReasoningWhatIfs() {
  const live = inFilePicked() && !isFreeRun();
  const model = currentTranslateModel();
  const openai = live && isOpenAiReasoningModel(model);
  whatIf('openai-reasoning-high-cost', openai, openai ? translatePartDifference({ openaiHigh: true }, { openaiHigh: false }) : 0,
    'adv.openaiReasoning.card.high.cost', 'adv.openaiReasoning.card.high.cost.title');
  const anthropic = live && isAnthropicThinkingModel(model);
  whatIf('anthropic-thinking-on-cost', anthropic, anthropic ? translatePartDifference({ anthropicThinking: true }, { anthropicThinking: false }) : 0,
    'adv.anthropicThinking.card.on.cost', 'adv.anthropicThinking.card.on.cost.title');
  const gemini = live && isGeminiThinkingModel(model);
  for (const level of ['medium', 'high']) {
    whatIf(`gemini-thinking-${level}-cost`, gemini, gemini ? translatePartDifference({ geminiThinking: level }, { geminiThinking: 'low' }) : 0,
      'adv.geminiThinking.card.cost', 'adv.geminiThinking.card.cost.title');
  }
}

// The chapter a preview translates: the first of enough words that is not skipped by
// default, else the longest.
export function previewChapter(report = page.assessmentReport) {
  const chapters = (report?.chapters ?? []).filter((chapter) => chapter && chapter.default_skip !== true);
  if (!chapters.length) return null;
  const words = (chapter) => Number(chapter.words) || 0;
  const long = chapters.find((chapter) => words(chapter) >= gateLimits.previewChapterWords);
  if (long) return long;
  return chapters.reduce((best, chapter) => (words(chapter) > words(best) ? chapter : best));
}

export function renderPreviewCost() {
  const element = byId('preview-cost');
  if (!element) return;
  const hide = () => {
    element.hidden = true;
    element.textContent = '';
  };
  if (!inFilePicked() || isFreeRun()) return hide();
  const estimate = estimateSetupCost({ forceRealtime: true });
  if (!estimate || ['translate', 'glossary', 'voice'].some((pass) => estimate.unpriced.includes(pass))) return hide();
  const chapter = previewChapter();
  if (!chapter) return hide();
  const toTranslate = Number(app.bookCharCount()) * (Number(app.translatedShare()) || 1);
  const share = toTranslate > 0 ? Math.min(1, (Number(chapter.chars) || 0) / toTranslate) : 1;
  const amount = estimate.translate * share + estimate.glossary + estimate.voice;
  if (!(amount > 0)) return hide();
  element.hidden = false;
  element.textContent = uiText('actions.preview.cost', { amount: two(amount) });
}

export function renderLongBookGlossaryTip() {
  const sub = byId('glossary-sub') ?? byId('glossary-section');
  sub?.querySelector('.long-book-cost-tip')?.remove();
  const report = page.assessmentReport;
  if (!sub || !inFilePicked() || !checked('glossary-toggle') || !report) return;
  if (!(Number(report.proper_noun_estimate) >= gateLimits.longBookNouns)) return;
  if (!(Number(report.glossary_coverage) < gateLimits.longBookCoverage)) return;
  const tip = document.createElement('p');
  tip.className = 'long-book-cost-tip sub-hint';
  tip.textContent = uiText('glossaryCoverage.longBookCostTip');
  sub.append(tip);
}

// ---- "Your selection" ----

function optionText(id) {
  const select = byId(id);
  return select?.selectedOptions?.[0]?.textContent ?? '';
}

function summaryRow(labelKey, value) {
  const row = document.createElement('div');
  row.className = 'summary-row';
  const label = document.createElement('dt');
  label.textContent = uiText(labelKey);
  const text = document.createElement('dd');
  text.textContent = value;
  row.append(label, text);
  return row;
}

function onOff(on, model) {
  if (!on) return uiText('summary.off');
  return model ? uiText('summary.onWithModel', { model: modelOptionLabel(model) }) : uiText('summary.onSameModel');
}

export function renderTranslateSummary() {
  const summary = byId('translate-summary');
  const list = byId('translate-summary-list');
  if (!summary || !list) return;
  if (!inFilePicked()) {
    summary.hidden = true;
    list.replaceChildren();
    return;
  }
  app.refreshInstructionCarryover();
  const model = currentTranslateModel();
  const rows = [
    summaryRow('summary.book', page.reusedBook?.name ?? page.pickedBook?.name ?? page.translateViewState.name ?? ''),
    summaryRow('summary.translate', `${optionText('source-language-select')} ${forwardArrow()} ${optionText('target-language-select')}`),
    summaryRow('summary.model', modelOptionLabel(model)),
  ];
  const chapters = page.assessmentReport?.chapters ?? [];
  if (chapters.length > 1) {
    const text = app.selectionSummary();
    if (text) rows.push(summaryRow('summary.chapters', text));
  }
  if (page.reusedEpubId != null) {
    // The book's glossary is taken over; the switch extends it to chapters it does not
    // cover, at the price the receipt shows.
    const extended = (shownEstimate()?.glossary ?? 0) > 0;
    rows.push(
      summaryRow('summary.glossary', extended ? onOff(true, valueOf('glossary-fast-model-select')) : uiText('summary.reusedFree')),
      summaryRow('summary.voiceStyle', uiText('summary.reusedFree')),
    );
  } else {
    rows.push(summaryRow('summary.glossary', onOff(checked('glossary-toggle'), valueOf('glossary-fast-model-select'))));
    rows.push(summaryRow('summary.voiceStyle', onOff(checked('deep-analysis-toggle'), valueOf('glossary-style-model-select'))));
  }
  const seed = app.selectedSeriesSeed();
  if (seed) rows.push(summaryRow('summary.series', seed.title || uiText('glossary.summary.seriesUntitled')));
  const policy = document.querySelector('input[name="name-policy"]:checked')?.value ?? '';
  const names = { domesticate: 'glossary.summary.namesTranslated', preserve: 'glossary.summary.namesKept' }[policy] ?? 'glossary.summary.namesAuto';
  rows.push(summaryRow('summary.names', uiText(names)));
  const reviewer = reviewerModel();
  if (reviewer) rows.push(summaryRow('summary.translationNotes', uiText('summary.onWithModel', { model: modelOptionLabel(reviewer) })));
  const instructions = valueOf('translate-custom-instructions').trim();
  if (instructions) rows.push(summaryRow('summary.customInstructions', app.instructionsSummary('translate') ?? instructions));
  rows.push(summaryRow('summary.temperature', temperatureInert(model)
    ? uiText('summary.modelDefault')
    : clampTemperature(translateTemperatureFor(model), model).toFixed(1)));
  rows.push(summaryRow('summary.speed', uiText(page.translateSpeed === 'batch' ? 'summary.batch' : 'summary.realtime')));
  list.replaceChildren(...rows);
  summary.hidden = false;
}

// ---- The refresh of the whole setup ----

export function refreshSetupPanel() {
  app.refreshVoiceDeepseekNote();
  if (!inFilePicked()) {
    renderTranslateSummary();
    app.renderModelCardPrices(null);
    renderLongBookGlossaryTip();
    renderOptionCostBadges();
    updateStartGate();
    return;
  }
  const report = page.assessmentReport ?? (page.pickedBookStats ? {} : null);
  const names = app.renderModelCardPrices(report);
  if (page.assessmentReport && Array.isArray(names)) showTruncationAdvisor(page.assessmentReport, names);
  renderLongBookGlossaryTip();
  renderOptionCostBadges();
  renderTranslateSummary();
  updateStartGate();
}

export const provided = {
  updateStartGate,
  refreshSetupPanel: heldWhileBooting(refreshSetupPanel),
  renderStartHint,
  renderOptionCostBadges,
  renderSpeedCardTotals,
  renderLongBookGlossaryTip,
  loadStatsTimeByModeOnce: loadPastRunDurations,
  loadPastRunDurations,
  typicalBatchWait,
  typicalWaitSentence: (kind) => typicalBatchWait(kind).trim(),
  loadTypicalWaits: loadPastRunDurations,
  startBlockerText: () => gateState.startBlockerText,
  willBuildGlossary,
  wireStartHint,
};

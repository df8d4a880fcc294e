// The polish view's money side and its start gate: the book's polishing facts from the
// engine's assessment, the estimate line, the card prices with their truncation marks,
// the recap and the blockers of Start and Preview. Every figure comes from the one
// cost model the translate estimates use.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { keyProviderIds } from './cost_tables.js';
import { renderTemperatureSlider } from './generation_controls.js';
import { clampTemperature, polishTemperatureFor, temperatureInert } from './generation_rules.js';
import { defaultOpenRouterModels, modelCards, modelFamily } from './model_catalog.js';
import { modelOptionLabel, setCardPrice } from './model_picker.js';
import { currentPolishModel, polishPickerCards } from './polish_picker.js';
import { estimatePolishCost, hasPrice, outputCapOf } from './prices.js';
import { missingKeyProvider } from './provider_status.js';

export const defaultReviewerModel = 'claude-haiku-4-5-20251001';

// A reviewer menu (the polish reviewer, the translation notes): every model, the
// default reviewer chosen. Filled once.
export function fillReviewerSelect(select) {
  if (!select || select.options.length > 0) return;
  for (const model of modelCards) select.append(new Option(model.name, model.id, false, model.id === defaultReviewerModel));
  for (const [id, name] of defaultOpenRouterModels) select.append(new Option(name, id));
}
// The polish slider's own range; each model's cap may be lower.
const polishSliderMax = 2;

// The newest assessment's figures; an answer to an older request is dropped.
const assessment = { seq: 0, requiredOutputTokens: 0, translatableChars: 0 };

const checked = (id) => Boolean(byId(id)?.checked);

// The reviewer menu starts on the default reviewer: left there, no model is sent and
// the engine picks the reviewer itself (below), so that choice needs no key of its own.
export function polishReviewerConfig() {
  if (!checked('translation-notes-enable')) return { criticDisable: true, criticModel: null, criticGuidanceOnly: false, includeAnalysis: false };
  const value = byId('critic-model-select')?.value || null;
  const chosen = value === defaultReviewerModel ? null : value;
  return { criticDisable: null, criticModel: chosen, criticGuidanceOnly: true, includeAnalysis: true };
}

// The reviewer that will run, as the engine decides it: the chosen one; without a
// choice the default one when its provider has a key, else the polish model itself;
// none with the reviewer off.
function reviewerInForce(model = currentPolishModel()) {
  const config = polishReviewerConfig();
  if (config.criticDisable) return null;
  if (config.criticModel) return config.criticModel;
  return missingKeyProvider([defaultReviewerModel]) ? model || null : defaultReviewerModel;
}

export function polishCharCount() {
  return assessment.translatableChars > 0 ? assessment.translatableChars : Number(page.polishBook?.total_chapter_chars) || 0;
}

const bookChapters = () => Number(page.polishBook?.chapter_count) || 0;
const polishBatch = () => page.polishSpeed === 'batch';

function polishEstimate(model = currentPolishModel()) {
  if (!page.polishBook || bookChapters() === 0) return null;
  return estimatePolishCost(model, reviewerInForce(model), polishCharCount(), bookChapters(), polishBatch(), page.polishBook.target_language ?? null);
}

// Every model of the run is Google's on its free tier: nothing is billed.
export function polishRunIsFree(model = currentPolishModel()) {
  if (page.geminiTier !== 'free') return false;
  const reviewer = reviewerInForce(model);
  return modelFamily(model) === 'google' && (!reviewer || modelFamily(reviewer) === 'google');
}

export function polishSetupEstimate() {
  const estimate = polishEstimate();
  if (!estimate || estimate.unpriced.length > 0) return null;
  return estimate.total;
}

export function resetPolishAssessment() {
  assessment.seq += 1;
  assessment.requiredOutputTokens = 0;
  assessment.translatableChars = 0;
}

export async function loadPolishAssessment(epubId) {
  resetPolishAssessment();
  const seq = assessment.seq;
  let reply;
  try {
    reply = await invoke('assess_polishable_book', { epubId });
  } catch {
    return;
  }
  if (seq !== assessment.seq || reply?.ok !== true || typeof reply.required_output_tokens !== 'number') return;
  assessment.requiredOutputTokens = reply.required_output_tokens;
  if (typeof reply.translatable_chars === 'number' && reply.translatable_chars > 0) assessment.translatableChars = reply.translatable_chars;
  renderPolishEstimate();
}

function renderCardPrices() {
  const marked = [];
  for (const card of polishPickerCards()) {
    card.querySelector('.tp-card-annot')?.remove();
    setCardPrice(card, null);
    const id = card.dataset.model;
    if (!page.polishBook || bookChapters() === 0 || !hasPrice(id)) continue;
    const estimate = polishEstimate(id);
    if (estimate.unpriced.length === 0) setCardPrice(card, estimate.total, null);
    if (polishBatch() && assessment.requiredOutputTokens > 0 && outputCapOf(id) < assessment.requiredOutputTokens) {
      const note = document.createElement('span');
      note.className = 'tp-card-annot';
      note.textContent = uiText('modelCard.mayTruncate');
      card.querySelector('.model-card-body')?.append(note);
      marked.push(id);
    }
  }
  const advisor = byId('polish-truncation-advisor');
  if (advisor) {
    const shown = marked.length > 0 && assessment.requiredOutputTokens > 0;
    advisor.textContent = shown ? uiText('polish.truncationAdvisor') : '';
    advisor.hidden = !shown;
  }
}

function estimateLine(line, labelKey, figure, tooltip) {
  const label = document.createElement('span');
  label.className = 'te-label';
  label.textContent = uiText(labelKey);
  const primary = document.createElement('span');
  primary.className = 'te-primary';
  primary.textContent = figure;
  line.replaceChildren(label, ' ', primary);
  if (tooltip) line.title = tooltip;
  else line.removeAttribute('title');
}

export function renderPolishEstimate() {
  renderCardPrices();
  syncPolishTemperatureControl();
  const line = byId('polish-time-estimate');
  if (!line) return;
  if (!page.polishBook || bookChapters() === 0) {
    line.hidden = true;
    byId('polish-summary').hidden = true;
    return;
  }
  const estimate = polishEstimate();
  if (estimate.unpriced.length > 0) {
    line.replaceChildren(document.createTextNode(uiText('estimate.costVariesByModelLine')));
    line.removeAttribute('title');
  } else if (polishRunIsFree()) {
    estimateLine(line, 'estimate.label', uiText('estimate.free'), uiText('estimate.freeOnGoogleFreeTierTooltip'));
  } else {
    let figure = `≈ $${estimate.total.toFixed(2)}`;
    if (estimate.critic > 0) figure += uiText('estimate.reviewSuffix', { review: estimate.critic.toFixed(2) });
    estimateLine(line, 'estimate.label', figure, uiText('estimate.polishTooltip'));
  }
  line.hidden = false;
  renderPolishSummary();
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

export function renderPolishSummary() {
  const summary = byId('polish-summary');
  const list = byId('polish-summary-list');
  if (!summary || !list) return;
  if (!page.polishBook || bookChapters() === 0) {
    summary.hidden = true;
    return;
  }
  app.refreshInstructionCarryover('polish');
  const model = currentPolishModel();
  const intensity = document.querySelector('input[name="polish-intensity"]:checked')?.value || 'standard';
  const rows = [
    summaryRow('summary.book', page.polishBook.title ?? ''),
    summaryRow('summary.model', modelOptionLabel(model)),
    summaryRow('summary.intensity', intensity.charAt(0).toUpperCase() + intensity.slice(1)),
  ];
  const style = app.polishStyleLabel();
  const instructions = byId('polish-custom-instructions')?.value.trim() ?? '';
  if (style) rows.push(summaryRow('summary.style', style));
  else if (instructions) rows.push(summaryRow('summary.customInstructions', app.instructionsSummary('polish')));
  const reviewer = reviewerInForce();
  if (reviewer) rows.push(summaryRow('summary.translationNotes', uiText('summary.onWithModel', { model: modelOptionLabel(reviewer) })));
  rows.push(summaryRow('summary.speed', uiText(polishBatch() ? 'summary.batch' : 'summary.realtime')));
  rows.push(summaryRow('summary.temperature', temperatureInert(model)
    ? uiText('summary.modelDefault')
    : clampTemperature(polishTemperatureFor(model), model).toFixed(1)));
  list.replaceChildren(...rows);
  summary.hidden = false;
}

// The first blocker of the polish start and how far it reaches: the preview is held
// back only by the first three.
export function polishStartBlocker() {
  const tab = page.polishProviderTab;
  const model = currentPolishModel();
  if (tab === 'custom') {
    if (!page.customEndpoint?.baseUrl) return { key: 'start.blocker.customNotConfigured', rank: 1 };
  } else {
    const provider = keyProviderIds[tab];
    if (provider && page.providerKeyStatus?.[provider] !== true) return { key: 'start.blocker.addApiKey', rank: 1 };
  }
  if (tab === 'openrouter' && byId('polish-or-model-select')?.value === 'custom' && (!model || model === 'openrouter/')) {
    return { key: 'start.blocker.customModelNameRequired', rank: 2 };
  }
  if (tab === 'custom' && (!model || model === 'custom/')) return { key: 'start.blocker.customNoModel', rank: 3 };
  if (tab === 'custom' && page.customEndpoint?.mode === 'local' && !checked('polish-ce-ack-check')) return { key: 'start.blocker.customNeedsAck', rank: 4 };
  const reviewer = polishReviewerConfig().criticModel;
  const missing = reviewer ? missingKeyProvider([reviewer]) : null;
  if (missing) return { key: 'start.blocker.criticMissingKey', rank: 5, values: { provider: missing } };
  return null;
}

export function updatePolishStartGate() {
  if (!page.polishBook) return;
  const blocker = polishStartBlocker();
  const text = blocker ? uiText(blocker.key, blocker.values) : '';
  const start = byId('polish-start-btn');
  if (start) {
    start.disabled = blocker !== null;
    start.title = text;
  }
  const preview = byId('polish-preview-btn');
  if (preview) preview.disabled = blocker !== null && blocker.rank <= 3;
  const hint = byId('polish-start-hint');
  if (hint) {
    hint.textContent = text ? `⚠ ${text}` : '';
    hint.hidden = !text;
  }
}

// The temperature section: hidden, not greyed, for a model that ignores temperature.
export function syncPolishTemperatureControl() {
  const section = byId('polish-temperature-section');
  const slider = byId('polish-temperature-slider');
  if (!section || !slider) return;
  const model = currentPolishModel();
  section.hidden = model === '' || temperatureInert(model);
  if (section.hidden) return;
  slider.max = String(polishSliderMax);
  slider.value = String(polishTemperatureFor(model));
  renderTemperatureSlider({
    slider, output: byId('polish-temperature-value'), band: byId('polish-temp-rec-strip'), scale: {}, model, kind: 'polish', rangeMax: polishSliderMax,
  });
}

export const provided = {
  updatePolishStartGate,
  renderPolishEstimate,
  loadPolishAssessment,
  resetPolishAssessment,
  polishSetupEstimate,
  polishRunIsFree,
  polishReviewerConfig,
  refreshPolishTemperature: syncPolishTemperatureControl,
};

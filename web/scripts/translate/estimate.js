// The estimate of the Translate setup: one set of estimator arguments read from the
// form, priced once for the figure beside Start and again by every surface that quotes
// a part of it, so that no two places disagree about what the run costs.
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { page } from '../shell/state.js';
import { estimateConstants } from './cost_tables.js';
import { glossaryExtractionModel } from './glossary_options.js';
import { generation, effectiveDeepseekLevel, effectiveOpenaiLevel } from './generation_rules.js';
import { targetLanguage } from './languages.js';
import { currentTranslateModel } from './models.js';
import { estimateTranslateCost, hasDeepseekRange, hasPrice, termPassSlices } from './prices.js';
import { collectFieldsValue } from './setup_form.js';

const checked = (id) => Boolean(byId(id)?.checked);
const valueOf = (id) => byId(id)?.value ?? '';

// The reasoning levels the estimator prices with.
export function reasoningSettings() {
  return {
    deepseekThinking: effectiveDeepseekLevel(),
    openaiReasoning: effectiveOpenaiLevel(),
    anthropicThinking: generation.anthropicThinkingOn,
    geminiThinking: generation.geminiThinkingLevel,
  };
}

export function bookCharCount() {
  const stats = Number(page.pickedBookStats?.total_chapter_chars) || 0;
  if (stats > 0) return stats;
  const chapters = page.assessmentReport?.chapters;
  const summed = Array.isArray(chapters) ? chapters.reduce((sum, chapter) => sum + (Number(chapter?.chars) || 0), 0) : 0;
  return summed > 0 ? summed : estimateConstants.defaultBookChars;
}

const isReused = () => page.reusedEpubId != null;
const inFilePicked = () => page.translateViewState?.kind === 'file-picked';
const shareOr1 = (answer) => {
  const share = Number(answer);
  return Number.isFinite(share) ? share : 1;
};

// A re-used book takes its glossary over; it is priced again only for chosen chapters it
// does not cover, and only while the switch asks for it: with the switch off the run
// builds none.
function reusedGlossaryPriced() {
  return isReused() && checked('glossary-toggle') && (app.chaptersOutsideGlossaryScope() ?? []).length > 0;
}

function glossaryPassesPriced() {
  return (checked('glossary-toggle') && !isReused()) || reusedGlossaryPriced();
}

function voicePassRuns() {
  return checked('deep-analysis-toggle') && !isReused() && app.seriesSeedCarriesVoice() !== true;
}

export function reviewerModel() {
  return checked('review-translation-toggle') ? valueOf('review-model-select') || null : null;
}

export function setupTermPassSlices() {
  const reported = Number(page.assessmentReport?.term_pass_slices);
  const slices = reported > 0 ? reported : termPassSlices(bookCharCount());
  const share = shareOr1(app.glossaryScopeShare());
  return share < 1 ? Math.max(1, Math.ceil(slices * share)) : slices;
}

// Everything the estimator takes except the model and the range point.
export function setupCostInputs({ forceRealtime = false, asSpeed = null } = {}) {
  const glossary = glossaryPassesPriced();
  const voiceOn = voicePassRuns();
  const fields = collectFieldsValue();
  return {
    glossaryModel: glossary ? glossaryExtractionModel() || null : null,
    voiceModel: voiceOn ? valueOf('glossary-style-model-select') || null : null,
    voiceOn,
    batch: asSpeed ? asSpeed === 'batch' : page.translateSpeed === 'batch' && !forceRealtime,
    chars: bookCharCount() * shareOr1(app.translatedShare()),
    reviewerModel: reviewerModel(),
    target: targetLanguage() || null,
    termPass: glossary,
    firstPass: !(Array.isArray(fields) && fields.length === 1 && fields[0] === 'terms'),
    slices: setupTermPassSlices(),
  };
}

export function estimateSetupCost(options = {}) {
  // A file that is no readable book has no size to price.
  if (!inFilePicked() || page.unreadableBook === true) return null;
  const model = currentTranslateModel();
  if (!hasPrice(model)) return null;
  const input = setupCostInputs(options);
  const price = (rangePoint) =>
    estimateTranslateCost(
      model, input.glossaryModel, input.voiceModel, input.voiceOn, input.batch, input.chars, input.reviewerModel,
      input.target, input.termPass, input.firstPass, input.slices, rangePoint,
      options.openaiHigh ?? null, options.anthropicThinking ?? null, options.geminiThinking ?? null,
    );
  const estimate = price('point');
  estimate.range = hasDeepseekRange(model) ? { low: price('low').total, high: price('high').total } : null;
  return estimate;
}

// Every model the run uses is a Google model and the Google plan is the free one.
export function isFreeRun() {
  if (page.geminiTier !== 'free') return false;
  const models = [currentTranslateModel()];
  if (checked('glossary-toggle') && !isReused()) models.push(glossaryExtractionModel());
  if (voicePassRuns() && valueOf('glossary-style-model-select')) models.push(valueOf('glossary-style-model-select'));
  const reviewer = reviewerModel();
  if (reviewer) models.push(reviewer);
  return models.every((model) => String(model ?? '').startsWith('gemini/'));
}

export function estimateCeiling(estimate) {
  return estimate.range ? estimate.range.high : estimate.total;
}

// The one figure a launch keeps and sends; none when any pass has no price.
export function launchCostEstimate() {
  const estimate = estimateSetupCost();
  if (!estimate || estimate.unpriced.length > 0) return null;
  return estimateCeiling(estimate);
}

export const provided = {
  reasoningSettings,
  setupCostInputs: () => setupCostInputs(),
  estimateSetupCost,
  isFreeRun,
  launchCostEstimate,
  bookCharCount,
};

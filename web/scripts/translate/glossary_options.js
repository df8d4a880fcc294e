// What the translate setup does with the glossary options: which models the glossary
// passes run on, the label of the inherit choice, the review-before card, the summary
// chips, and whether a batch run can queue its glossary passes.
import { heldWhileBooting } from '../shell/boot_renders.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { providerDisplayName } from '../shell/format.js';
import { onUiLanguageChange, setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { keyProviderIds } from './cost_tables.js';
import { modelFamily } from './model_catalog.js';

export const defaultGlossaryModels = Object.freeze({
  anthropic: 'claude-haiku-4-5-20251001',
  openai: 'gpt-5.4-mini',
  gemini: 'gemini/gemini-3.1-flash-lite',
  mistral: 'mistral/mistral-small-latest',
  deepseek: 'deepseek/deepseek-v4-flash',
});
// Providers whose batch service takes the glossary passes.
const queueingProviders = new Set(['anthropic', 'openai', 'gemini', 'mistral']);
const reviewPreferenceKey = 'tarno.reviewBeforeTranslate';

const checked = (id) => Boolean(byId(id)?.checked);
const valueOf = (id) => byId(id)?.value ?? '';

export function providerOf(model) {
  const family = modelFamily(model);
  return family === 'custom' ? 'custom' : keyProviderIds[family];
}

function translationModel() {
  const answer = app.currentTranslateModel();
  return typeof answer === 'string' ? answer : valueOf('model-select');
}

export function glossaryExtractionModel(select = valueOf('glossary-fast-model-select'), model = translationModel()) {
  if (select) return select;
  if (!model) return '';
  return defaultGlossaryModels[providerOf(model)] ?? model;
}

export function voiceStyleModel(select = valueOf('glossary-style-model-select'), model = translationModel()) {
  return select || model;
}

const seriesSeed = () => app.selectedSeriesSeed() ?? null;
const glossaryOn = () => checked('glossary-toggle');
const voiceOn = () => checked('deep-analysis-toggle');
const isBatch = () => page.translateSpeed === 'batch';

export function glossaryScopeInForce() {
  const card = byId('glossary-scope-card');
  return checked('glossary-scope-toggle') && !(card && card.hidden);
}

export function willBuildGlossary() {
  return glossaryOn() || Boolean(seriesSeed()) || voiceOn();
}

// The models of the ticked passes.
function tickedPassModels() {
  const models = [];
  if (glossaryOn()) models.push(glossaryExtractionModel());
  if (voiceOn()) models.push(voiceStyleModel());
  return models;
}

const onGoogleFreeTier = (model) => page.geminiTier === 'free' && modelFamily(model) === 'google';

export function glossaryRunsQueued() {
  if (!isBatch() || !(glossaryOn() || voiceOn()) || seriesSeed() || glossaryScopeInForce()) return false;
  return tickedPassModels().every((model) => queueingProviders.has(providerOf(model)) && !onGoogleFreeTier(model));
}

export function glossaryBatchNote() {
  if (!isBatch() || !willBuildGlossary() || glossaryRunsQueued()) return null;
  if (seriesSeed()) return uiText('glossary.batchNote.seed');
  const models = tickedPassModels();
  if (models.some(onGoogleFreeTier)) return uiText('glossary.batchNote.googleFreeTier');
  const outside = [...new Set(models.map(providerOf).filter((provider) => !queueingProviders.has(provider)))];
  if (!outside.length) return null;
  return uiText('glossary.batchNote.provider', { providers: outside.map(providerDisplayName).join(' + ') });
}

export function renderGlossaryBatchNote() {
  const note = byId('glossary-batch-note');
  if (!note) return;
  const text = glossaryBatchNote();
  note.textContent = text ?? '';
  note.hidden = !text;
}

export function glossaryStartPhaseLabel(withGlossary, withVoice, seed) {
  if (withGlossary) return 'glossary.extractingPhase';
  if (seed) return 'phase.carryingOverGlossary';
  if (withVoice) return 'phase.analyzingVoiceStyle';
  return 'phase.registeringBook';
}

function inheritLabel(model, select) {
  if (!model) return uiText('glossary.inheritPending');
  if (modelFamily(model) === 'custom') return uiText('glossary.inheritCustom');
  const label = app.modelOptionLabel(glossaryExtractionModel(select, model)) ?? model;
  return uiText('glossary.inheritNamed', { model: label });
}

export function refreshGlossaryInheritLabel() {
  const setup = byId('glossary-fast-model-select');
  const setupFirst = setup?.querySelector('option[value=""]');
  if (setupFirst) {
    delete setupFirst.dataset.i18n;
    setupFirst.textContent = inheritLabel(translationModel(), '');
  }
  const preview = byId('preview-glossary-model')?.querySelector('option[value=""]');
  if (preview) {
    const own = valueOf('preview-translate-model');
    delete preview.dataset.i18n;
    preview.textContent = inheritLabel(own || translationModel(), '');
  }
}

export function currentNamePolicy() {
  const value = document.querySelector('input[name="name-policy"]:checked')?.value;
  return value || null;
}

function chip(label, cost) {
  const node = document.createElement('span');
  node.className = 'summary-chip';
  node.textContent = label;
  if (cost) {
    const costNode = document.createElement('span');
    costNode.className = 'summary-chip-cost';
    costNode.textContent = cost;
    node.append(costNode);
  }
  return node;
}

const shownBadgeText = (id) => {
  const badge = byId(id);
  return badge && !badge.hidden ? badge.textContent : '';
};

export function renderGlossarySummary() {
  const summary = byId('glossary-summary');
  if (!summary) return;
  const chips = [];
  if (glossaryOn()) {
    chips.push(chip(uiText('glossary.summary.autoGlossary'), shownBadgeText('glossary-cost-badge')));
    const model = glossaryExtractionModel();
    if (model) chips.push(chip(app.modelOptionLabel(model) ?? model));
  }
  if (voiceOn()) chips.push(chip(uiText('glossary.summary.voiceStyle'), shownBadgeText('voice-cost-badge')));
  const seed = seriesSeed();
  if (seed) chips.push(chip(seed.title ? uiText('glossary.summary.series', { title: seed.title }) : uiText('glossary.summary.seriesUntitled')));
  const policy = currentNamePolicy();
  if (policy === 'domesticate') chips.push(chip(uiText('glossary.summary.namesTranslated')));
  if (policy === 'preserve') chips.push(chip(uiText('glossary.summary.namesKept')));
  if (checked('review-before-translate-toggle')) chips.push(chip(uiText('glossary.summary.review')));
  if (!chips.length) chips.push(chip(uiText('glossary.summary.off')), chip(uiText('glossary.summary.namesAuto')));
  summary.replaceChildren(...chips);
}

function readReviewPreference() {
  try {
    return localStorage.getItem(reviewPreferenceKey) !== '0';
  } catch {
    return true;
  }
}
export const glossaryOptionsState = { reviewBeforePreference: readReviewPreference() };

export function applyReviewBeforeState(willBuild, freshBook) {
  const toggle = byId('review-before-translate-toggle');
  if (toggle) {
    toggle.disabled = !(willBuild && freshBook);
    // A series carry-over is reviewed, so that the user sees what came over.
    toggle.checked = !toggle.disabled && (glossaryOptionsState.reviewBeforePreference || Boolean(seriesSeed()));
  }
  const scopeCard = byId('glossary-scope-card');
  if (scopeCard) scopeCard.hidden = !(freshBook && glossaryOn());
  const voiceOnly = voiceOn() && !glossaryOn() && !seriesSeed();
  const title = byId('review-before-translate-title');
  const desc = byId('review-before-translate-desc');
  if (title) setI18nText(title, voiceOnly ? 'glossary.review.title.voice' : 'glossary.review.title');
  if (desc) setI18nText(desc, voiceOnly ? 'glossary.review.desc.voice' : 'glossary.review.desc');
  const writeRow = byId('write-glossary-row');
  if (writeRow) writeRow.hidden = !(freshBook && !willBuild);
  const write = byId('write-glossary-btn');
  if (write) write.disabled = !(freshBook && !willBuild);
  const build = byId('build-glossary-cluster');
  if (build) build.hidden = !freshBook;
  if (!freshBook) {
    const note = byId('glossary-batch-note');
    if (note) {
      note.hidden = true;
      note.textContent = '';
    }
  }
  const reviewHint = byId('review-enable-hint');
  if (reviewHint) setI18nText(reviewHint, freshBook ? 'glossary.review.needs' : 'glossary.needsBook');
  byId('series-enable-hint')?.classList.toggle('is-duplicate-reason', !freshBook);
  // Through the wiring: while the page boots, the summary is drawn once at its end.
  app.renderGlossarySummary();
}

export function refreshReviewBeforeState() {
  const state = page.translateViewState;
  const freshBook = state?.kind === 'file-picked' && Boolean(state.path) && !page.reusedEpubId;
  applyReviewBeforeState(willBuildGlossary(), freshBook);
}

export function wireGlossaryOptions() {
  onUiLanguageChange(() => {
    refreshGlossaryInheritLabel();
    renderGlossarySummary();
    renderGlossaryBatchNote();
  });
  const after = (id, ...steps) => byId(id)?.addEventListener('change', () => steps.forEach((step) => step()));
  const panel = () => app.refreshSetupPanel();
  const gate = () => app.updateStartGate();
  after('glossary-toggle', panel, gate, refreshReviewBeforeState, renderGlossaryBatchNote);
  after('deep-analysis-toggle', panel, gate, refreshReviewBeforeState, renderGlossaryBatchNote);
  after('glossary-scope-toggle', panel, renderGlossaryBatchNote);
  after('glossary-fast-model-select', panel, gate, renderGlossarySummary, renderGlossaryBatchNote);
  after('glossary-style-model-select', panel, gate, renderGlossaryBatchNote);
  after('review-before-translate-toggle', () => {
    glossaryOptionsState.reviewBeforePreference = checked('review-before-translate-toggle');
    try {
      localStorage.setItem(reviewPreferenceKey, glossaryOptionsState.reviewBeforePreference ? '1' : '0');
    } catch {
      // The choice still holds for this page.
    }
  }, renderGlossarySummary);
  for (const radio of document.querySelectorAll('input[name="name-policy"]')) radio.addEventListener('change', renderGlossarySummary);
  for (const radio of document.querySelectorAll('input[name="translation-mode"]')) radio.addEventListener('change', renderGlossaryBatchNote);
  // Through the wiring, so that at start-up it joins the boot's one summary render.
  app.renderGlossarySummary();
}

export const provided = {
  glossaryScopeInForce,
  glossaryRunsQueued,
  glossaryBatchNote,
  refreshGlossaryInheritLabel: heldWhileBooting(refreshGlossaryInheritLabel),
  renderGlossarySummary: heldWhileBooting(renderGlossarySummary),
  refreshReviewBeforeState,
  applyReviewBeforeState,
  glossaryExtractionModel: () => glossaryExtractionModel(),
  voiceStyleModel: () => voiceStyleModel(),
};

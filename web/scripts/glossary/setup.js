// The setup's glossary section: its disclosure, the remembered toggles and models, the
// lock while a run reuses a saved glossary, and the glossary runs the page starts from
// it (review before translating, write it yourself, build it only), each ending in the
// glossary editor.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import {
  currentNamePolicy,
  glossaryExtractionModel,
  glossaryRunsQueued,
  glossaryScopeInForce,
  glossaryStartPhaseLabel,
  voiceStyleModel,
} from '../translate/glossary_options.js';
import {
  DEEP_TERMS_ALWAYS_ON,
  restoreGlossaryModelSelects,
  restoreGlossaryToggleBoxes,
  showVoiceModelRow,
  storeGlossaryModels,
  storeGlossaryToggles,
} from '../translate/setup_form.js';
import { generationLaunchArgs } from '../translate/generation_rules.js';
import { seriesSeedCarriesVoice, selectedSeriesSeed, wireSeriesPicker } from './series.js';

const checked = (id) => Boolean(byId(id)?.checked);
const valueOf = (id) => byId(id)?.value ?? '';

// ---- Remembered choices ----

// Back to the stored toggles: a run that was shown may have set the boxes to its own.
export function restoreGlossaryToggles() {
  restoreGlossaryToggleBoxes();
  app.refreshCollectFields();
  app.renderGlossarySummary();
}

// The model lists change when the own endpoint's models arrive: the stored choice is
// taken again once its option exists.
export function restoreGlossaryModelChoices() {
  restoreGlossaryModelSelects();
  app.refreshGlossaryInheritLabel();
  app.renderGlossarySummary();
}

// ---- The section ----

export function setGlossaryCollapsed(collapsed) {
  byId('glossary-section')?.classList.toggle('is-collapsed', collapsed);
  byId('glossary-disclosure-btn')?.setAttribute('aria-expanded', String(!collapsed));
  const label = byId('glossary-disclosure-label');
  if (label) setI18nText(label, collapsed ? 'glossary.disclosure.show' : 'glossary.disclosure.hide');
}

const lockedCards = ['glossary-option-card', 'deep-analysis-option-card', 'series-option-card', 'glossary-sub', 'deep-analysis-sub'];

// A run on a book's saved glossary builds nothing: its options do not apply.
export function lockGlossaryForReuse(reusing) {
  const note = byId('glossary-reuse-note');
  if (note) note.hidden = !reusing;
  for (const id of lockedCards) byId(id)?.classList.toggle('is-locked', reusing);
  const glossary = byId('glossary-toggle');
  const voice = byId('deep-analysis-toggle');
  const fast = byId('glossary-fast-model-select');
  const style = byId('glossary-style-model-select');
  if (reusing) {
    if (voice) voice.disabled = true;
    if (style) style.disabled = true;
    if (glossary?.checked) {
      glossary.disabled = true;
      if (fast) fast.disabled = true;
    }
  } else {
    for (const control of [glossary, fast, style]) if (control) control.disabled = false;
    // A Library book's voice option stays closed, saved profile or not.
    if (voice) voice.disabled = seriesSeedCarriesVoice() || page.reusedEpubId != null;
    app.syncTranslatePolishToggle();
  }
  app.refreshCollectFields();
}

// A Library book with a saved glossary runs on it: taking the book over ticks the
// switches for what it holds, and they stay so. A book with nothing saved keeps its
// options free, so Auto-glossary can still build one.
export function refreshReusedBookLocks() {
  const state = page.translateViewState;
  const reused = state?.kind === 'file-picked' && !state.path && page.reusedEpubId != null;
  lockGlossaryForReuse(reused && (checked('glossary-toggle') || checked('deep-analysis-toggle')));
}

// ---- Glossary runs ----

// A run that reads nothing has no steps to show: its phase line stands alone.
function stationsFor(glossary, voice, seed) {
  if (glossary || voice || seed) app.setLocalGlossaryStations({ namesTerms: glossary, series: Boolean(seed), voiceStyle: voice });
}

// One glossary job: the view and its steps first, then the engine's job, followed to
// its end. `run` holds the choices; `extra` the arguments only the setup's runs send.
async function launchGlossary(book, run, extra, logTail, failedKind) {
  const { model, glossary, voice, seed } = run;
  const reasoning = generationLaunchArgs(model, run.speed);
  app.setTranslateViewState({
    kind: 'glossary-generating', jobId: '', path: book.path, name: book.name, phaseLabel: uiText(glossaryStartPhaseLabel(glossary, voice, seed)),
  });
  stationsFor(glossary, voice && !seriesSeedCarriesVoice(), seed);
  let jobId;
  try {
    jobId = await invoke('start_glossary', {
      epubPath: book.path,
      target: valueOf('target-language-select'),
      glossaryFastModel: glossaryExtractionModel(run.fastModel, model) || null,
      glossaryStyleModel: voiceStyleModel(run.styleModel, model) || null,
      namePolicy: currentNamePolicy(),
      deepAnalysis: voice,
      deepTerms: DEEP_TERMS_ALWAYS_ON,
      anthropicThinking: reasoning.anthropicThinking,
      geminiThinking: reasoning.geminiThinking,
      deepseekThinking: reasoning.deepseekThinking,
      openaiReasoning: reasoning.openaiReasoning,
      seriesSeedEpubId: seed?.epub_id ?? null,
      autoGlossary: glossary,
      resplitBoundaries: app.resplitBoundariesFor(book.path) ?? null,
      collectFields: app.collectFieldsSelection(),
      ...extra,
    });
  } catch (error) {
    debugLog(`[error] ${errorText(error)}`);
    app.setTranslateViewState({ kind: failedKind, error: errorText(error) });
    return;
  }
  app.followJob(jobId);
  debugLog(`[start_glossary] job_id=${jobId} deep=${voice} auto=${glossary}${logTail}`);
  app.setTranslateViewState({ ...page.translateViewState, jobId });
  await app.subscribeJobProgress(jobId);
}

// A glossary job for the setup's choices, for `book` ({path, name}); `origin` says
// which flow it belongs to, and so where the editor leads afterwards.
export async function startGlossaryRun(book, origin = 'translate') {
  app.setGlossaryReviewOrigin(origin);
  const run = {
    model: app.currentTranslateModel() ?? '',
    speed: page.translateSpeed,
    glossary: checked('glossary-toggle'),
    voice: checked('deep-analysis-toggle'),
    seed: selectedSeriesSeed(),
    fastModel: valueOf('glossary-fast-model-select'),
    styleModel: valueOf('glossary-style-model-select'),
  };
  const batch = glossaryRunsQueued();
  const extra = { batch, chapterOverrides: app.chapterOverridesToSend() ?? null, glossaryScope: glossaryScopeInForce() ? true : null };
  await launchGlossary(book, run, extra, ` batch=${batch} (${origin})`, 'failed');
}

// Review before translating: the launcher's detour for a fresh book.
export const startGlossaryFirst = (book) => startGlossaryRun(book, 'translate');

// The preview's own glossary, built first when its review option is ticked: a realtime
// run over the whole book, on the preview's own models.
export async function startGlossaryBeforePreview({ book, model, glossary, voice, fastModel, styleModel }) {
  app.setGlossaryReviewOrigin('preview');
  const run = { model, speed: 'realtime', glossary, voice, seed: selectedSeriesSeed(), fastModel, styleModel };
  await launchGlossary(book, run, {}, ' (review-before-preview)', 'preview-failed');
}

// The two buttons act only on a picked file, and once: the run they start replaces the setup.
function onButton(id, origin) {
  const button = byId(id);
  button?.addEventListener('click', async () => {
    const state = page.translateViewState;
    if (button.disabled || state.kind !== 'file-picked' || !state.path) return;
    if ((await app.refuseIfSlotsFull(null)) === true) return;
    button.disabled = true;
    if (origin === 'library') {
      storeGlossaryToggles();
      storeGlossaryModels();
    }
    await startGlossaryRun({ path: state.path, name: state.name ?? '' }, origin);
  });
}

export function wireGlossaryDisclosure() {
  const section = byId('glossary-section');
  byId('glossary-disclosure-btn')?.addEventListener('click', () => setGlossaryCollapsed(!section?.classList.contains('is-collapsed')));
  setGlossaryCollapsed(section?.classList.contains('is-collapsed') !== false);
  onButton('write-glossary-btn', 'translate');
  onButton('build-glossary-btn', 'library');
  wireSeriesPicker();
}

export const provided = {
  startGlossaryFirst,
  startGlossaryBeforePreview,
  lockGlossaryForReuse,
  refreshReusedBookLocks,
  restoreGlossaryToggles,
  restoreGlossaryModelChoices,
  setGlossaryCollapsed,
  storeGlossaryModels,
  storeGlossaryToggles,
  wireGlossaryDisclosure,
  showVoiceModelRow,
};

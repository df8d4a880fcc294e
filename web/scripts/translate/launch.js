// The road from the Start button to a running job: admission, the remembered choices,
// the glossary-first branch, the save dialog with its default name, and the two start
// calls with every value of the setup; and the clear button that leaves the book.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { defaultSavePath } from '../shell/desktop.js';
import { byId } from '../shell/elements.js';
import { bookTitleOfFile } from '../shell/format.js';
import { app } from '../shell/wiring.js';
import { isBuilt } from '../shell/not_built.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { launchCostEstimate, isFreeRun, reviewerModel } from './estimate.js';
import { glossaryExtractionModel, voiceStyleModel, currentNamePolicy, willBuildGlossary } from './glossary_options.js';
import { clampTemperature, polishTemperatureFor } from './generation_rules.js';
import { providerOfModel } from './models.js';
import { readTranslateSetup, rememberSetupAtStart } from './setup_form.js';

export const stemLimit = 150;
const forbidden = /[<>:"/\\|?*\u0000-\u001f]/g;
const surrogates = /[\ud800-\udfff]/g;

// A file-name stem that every file system takes: the reserved characters, controls and
// characters outside the Basic Multilingual Plane removed, white space folded, dots
// trimmed, cut last.
export function sanitizeFileStem(name) {
  const cleaned = String(name ?? '')
    .replace(forbidden, '')
    .replace(surrogates, '')
    .replace(/\s+/g, ' ')
    .replace(/^ +| +$/g, '')
    .replace(/^\.+|\.+$/g, '')
    .slice(0, stemLimit);
  return cleaned === '' ? 'output' : cleaned;
}

export function defaultOutputName(bookName, reusedId = null) {
  const base = reusedId != null && page.reusedBook?.epubId === reusedId ? page.reusedBook.name : bookName;
  const stem = sanitizeFileStem(String(base ?? '').replace(/\.epub$/i, ''));
  const target = byId('target-language-select')?.selectedOptions?.[0]?.textContent ?? '';
  return `${stem} (${target}).epub`;
}

const checked = (id) => Boolean(byId(id)?.checked);
const valueOf = (id) => byId(id)?.value ?? '';

function bilingualOrder() {
  if (!checked('bilingual-toggle')) return null;
  return document.querySelector('input[name="bilingual-order"]:checked')?.value ?? 'translation_first';
}

// The request both start calls share, as the setup holds it now.
export function startRequest(book, reusedId, outputPath, { realtime }) {
  const setup = readTranslateSetup();
  const instructions = valueOf('translate-custom-instructions').trim();
  const free = isFreeRun();
  const request = {
    epubPath: reusedId != null ? null : book.path,
    epubId: reusedId ?? null,
    costEstimateUsd: free ? null : page.startEstimate ?? null,
    target: setup.target,
    model: setup.model,
    glossaryMode: setup.glossaryMode,
    deepAnalysis: setup.deepAnalysis,
    seriesSeedEpubId: app.selectedSeriesSeed()?.epub_id ?? null,
    translateCustomInstructions: realtime ? instructions : instructions || null,
    glossaryFastModel: glossaryExtractionModel() || null,
    glossaryStyleModel: voiceStyleModel() || null,
    namePolicy: currentNamePolicy(),
    deepTerms: setup.deepTerms,
    anthropicThinking: setup.anthropicThinking,
    geminiThinking: setup.geminiThinking,
    deepseekThinking: setup.deepseekThinking,
    openaiReasoning: setup.openaiReasoning,
    outputPath,
    bilingualMode: checked('bilingual-toggle') ? true : null,
    bilingualOrder: bilingualOrder(),
    translateTemperature: setup.translateTemperature,
    skipBoilerplate: null,
    includeColophon: setup.includeColophon,
    reviewTranslation: checked('review-translation-toggle'),
    reviewModel: reviewerModel(),
    chapterOverrides: app.chapterOverridesToSend() ?? null,
    retranslateChapterIds: app.retranslateIdsToSend() ?? null,
    glossaryScope: app.glossaryScopeInForce() === true ? true : null,
    resplitBoundaries: reusedId != null ? null : (app.resplitBoundariesFor(book.path) ?? null),
    collectFields: reusedId != null ? null : setup.collectFields,
  };
  if (realtime) {
    const polishOn = checked('polish-toggle');
    const polishModel = valueOf('polish-model-select') || null;
    Object.assign(request, {
      polishMode: polishOn ? 'auto' : 'off',
      polishIntensity: valueOf('intensity-select') || 'standard',
      polishCustomInstructions: app.polishInstructionsToSend() ?? '',
      polishModel,
      chapterConcurrency: setup.chapterConcurrency,
      polishTemperature: polishOn && polishModel ? clampTemperature(polishTemperatureFor(polishModel), polishModel) : null,
    });
  }
  return request;
}

function progressOptions(request, batch, fileName) {
  return {
    jobKind: 'translate',
    model: request.model,
    target: byId('target-language-select')?.selectedOptions?.[0]?.textContent ?? request.target,
    glossaryMode: request.glossaryMode,
    deepAnalysis: request.deepAnalysis && app.seriesSeedCarriesVoice() !== true,
    seriesSeed: request.seriesSeedEpubId != null,
    polishMode: batch ? 'off' : request.polishMode,
    bilingual: request.bilingualMode === true,
    batch,
    fileName,
    reviewerOn: request.reviewTranslation,
    epubId: request.epubId,
  };
}

// Admission through the run tracker when the page has one: a full set of runs or a busy
// book ends the road, as does declining to share a provider.
async function admitted(model) {
  if ((await app.refuseIfSlotsFull(page.reusedEpubId)) === true) return false;
  if ((await app.confirmSharedProvider(model)) === false) return false;
  await app.releaseFocusedRun();
  app.clearRunDoneNotice();
  return true;
}

export async function startTranslation() {
  const state = page.translateViewState;
  if (state.kind !== 'file-picked') return;
  const setup = readTranslateSetup();
  if (!(await admitted(setup.model))) return;
  const reusedId = page.reusedEpubId ?? null;
  const fresh = reusedId == null;
  rememberSetupAtStart({ freshBook: fresh, standardView: app.currentTranslateViewMode() !== 'simple' });
  const book = { path: state.path ?? page.pickedBook?.path ?? '', name: state.name ?? page.pickedBook?.name ?? '' };
  // The glossary review comes first when the page has it; without it the run builds
  // its glossary itself rather than leaving Start without an answer.
  if (fresh && book.path && willBuildGlossary() && checked('review-before-translate-toggle') && isBuilt(app.startGlossaryFirst)) {
    await app.startGlossaryFirst(book);
    return;
  }
  if (page.translateSpeed === 'batch') await submitBatchTranslation(book, reusedId);
  else await startRealtimeTranslation(book, reusedId);
}

async function chooseOutput(book, reusedId) {
  const path = await defaultSavePath(reusedId != null ? '' : book.path, defaultOutputName(book.name, reusedId));
  const chosen = await shell.saveDialog({
    title: uiText('start.saveDialogTitle'),
    defaultPath: path,
    filters: [{ name: 'EPUB', extensions: ['epub'] }],
  });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

// What both starts do first: the output file the user chooses, the estimate kept, the
// request, and the progress screen reset with its first log line. Null when the user
// chose no file or the choice failed.
async function prepareStart(book, reusedId, realtime) {
  page.pickedBook = { path: book.path, name: book.name };
  let outputPath;
  try {
    outputPath = await chooseOutput(book, reusedId);
  } catch (error) {
    debugLog(`[error] ${errorText(error)}`);
    return null;
  }
  if (!outputPath) return null;
  if (realtime) debugLog(`[output] ${outputPath}`);
  page.startEstimate = launchCostEstimate();
  const request = startRequest(book, reusedId, outputPath, { realtime });
  app.resetProgressView(progressOptions(request, !realtime, book.name));
  app.keepStartFigures({
    quoteUsd: page.startEstimate, freePlan: isFreeRun(), concurrency: request.chapterConcurrency, model: request.model,
  });
  app.clearJobLog();
  app.appendJobLog(uiText(realtime ? 'job.startingLog' : 'job.submittingBatchLog'));
  return request;
}

export async function startRealtimeTranslation(book, reusedId = null) {
  const request = await prepareStart(book, reusedId, true);
  if (!request) return;
  try {
    const jobId = await invoke('start_translation', request);
    app.followJob(jobId);
    debugLog(`[start] job_id=${jobId} model=${request.model} glossary=${request.glossaryMode} deep=${request.deepAnalysis} polish=${request.polishMode}`);
    app.setTranslateViewState({
      kind: 'translating', jobId, name: bookTitleOfFile(book.name), phase: null, phaseLabel: uiText('job.startingPhase'), current: null, total: null,
    });
    await app.subscribeJobProgress(jobId);
    app.startJobWatchdog(jobId);
  } catch (error) {
    debugLog(`[error] ${errorText(error)}`);
    app.setTranslateViewState({ kind: 'failed', error: errorText(error) });
  }
}

export async function submitBatchTranslation(book, reusedId = null) {
  const request = await prepareStart(book, reusedId, false);
  if (!request) return;
  debugLog(`[batch] submitting model=${request.model} glossary=${request.glossaryMode} deep=${request.deepAnalysis}`);
  try {
    const jobId = await invoke('start_batch_translation', request);
    app.followJob(jobId);
    app.markBatchStarted();
    app.startRunStatsTimer(providerOfModel(request.model));
    debugLog(`[start_batch] job_id=${jobId}`);
    app.setTranslateViewState({
      kind: 'translating', jobId, name: bookTitleOfFile(book.name), phase: 'batch_submitted', phaseLabel: null, current: null, total: null,
    });
    await app.subscribeJobProgress(jobId);
    app.startJobWatchdog(jobId);
  } catch (error) {
    debugLog(`[error] ${errorText(error)}`);
    app.setTranslateViewState({ kind: 'failed', error: errorText(error) });
  }
}

// ---- Leaving the book ----

let clearQuestionOpen = false;

export async function clearPickedBook() {
  if (clearQuestionOpen) return;
  const count = (page.chapterOverrideMap?.size ?? 0) + (page.redoChapterIds?.size ?? 0);
  if (count > 0) {
    clearQuestionOpen = true;
    let confirmed = false;
    try {
      confirmed = await shell.confirm(uiText('book.clearConfirm', { count }), { title: uiText('book.clearConfirmTitle'), kind: 'warning' });
    } catch {
      confirmed = false;
    } finally {
      clearQuestionOpen = false;
    }
    if (!confirmed) return;
  }
  app.startOver();
}

export const provided = {
  startTranslation,
  startRealtimeTranslation,
  submitBatchTranslation,
  clearPickedBook,
  defaultOutputName,
};

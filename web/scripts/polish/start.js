// The polish view's two paid buttons: a polish of the whole book (after admission, a
// warning about hand edits and the save dialog) and a polish of one chapter first.
// Both gather the view's choices and hand the new job to the shared run screens.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { defaultSavePath } from '../shell/desktop.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import {
  chapterConcurrencyToSend, generation, clampTemperature, effectiveDeepseekLevel, effectiveOpenaiLevel, isAnthropicThinkingModel, isGeminiThinkingModel,
  polishTemperatureFor,
} from '../translate/generation_rules.js';
import { currentPolishModel } from '../translate/polish_picker.js';
import { writeSetting } from '../translate/storage.js';

export function suggestedPolishFileName(book) {
  const title = book?.title ?? '';
  return `${book?.author ? `${book.author} - ${title}` : title} (Polished).epub`;
}

// The choices both starts read from the view.
function polishChoices() {
  const model = currentPolishModel();
  return {
    targetLanguage: byId('polish-target-language-select')?.value || 'Swedish',
    model,
    intensity: document.querySelector('input[name="polish-intensity"]:checked')?.value || 'standard',
    customInstructions: app.polishInstructionsToSend(),
    polishTemperature: clampTemperature(polishTemperatureFor(model), model),
    anthropicThinking: generation.anthropicThinkingOn && isAnthropicThinkingModel(model) ? 'on' : 'off',
    geminiThinking: isGeminiThinkingModel(model) ? generation.geminiThinkingLevel : 'low',
    deepseekThinking: effectiveDeepseekLevel(),
    openaiReasoning: effectiveOpenaiLevel(),
  };
}

// False when the reader would rather build the hand-edited book first.
export async function confirmPolishOverEdits(epubId) {
  let reply;
  try {
    reply = await invoke('count_book_edits', { epubId });
  } catch {
    return true;
  }
  if (!reply || reply.ok === false) return true;
  const translated = Number(reply.translate?.blocks) || 0;
  const polished = Number(reply.polish?.blocks) || 0;
  if (translated === 0 && polished === 0) return true;
  const paragraphs = [];
  if (translated > 0) paragraphs.push(uiText('polish.edits.draftWarning', { count: translated, chapters: Number(reply.translate?.chapters) || 0 }));
  if (polished > 0) paragraphs.push(uiText('polish.edits.polishedWarning', { count: polished, chapters: Number(reply.polish?.chapters) || 0 }));
  paragraphs.push(uiText('polish.edits.buildHint'));
  try {
    return (await shell.confirm(paragraphs.join('\n\n'), { title: uiText('polish.edits.title'), kind: 'warning' })) === true;
  } catch {
    return false;
  }
}

async function chooseOutput(book) {
  const chosen = await shell.saveDialog({
    title: uiText('polish.saveDialogTitle'),
    defaultPath: await defaultSavePath('', suggestedPolishFileName(book)),
    filters: [{ name: 'EPUB', extensions: ['epub'] }],
  });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

export async function startPolish() {
  const book = page.polishBook;
  if (!book) return;
  if ((await app.refuseIfSlotsFull(book.epub_id)) === true) return;
  if ((await app.confirmSharedProvider(byId('polish-sb-model-select')?.value ?? '')) === false) return;
  app.releaseFocusedRun();
  app.dismissRunDoneNotice();
  if (!(await confirmPolishOverEdits(book.epub_id))) return;
  const choices = polishChoices();
  let outputPath;
  try {
    outputPath = await chooseOutput(book);
  } catch (error) {
    debugLog(`[error] ${errorText(error)}`);
    return;
  }
  if (!outputPath) return;
  const batch = page.polishSpeed === 'batch';
  writeSetting('polishModel', choices.model);
  debugLog(`[polish] output=${outputPath} speed=${page.polishSpeed}`);
  const reviewer = app.polishReviewerConfig();
  app.resetProgressView({
    jobKind: 'polish', model: choices.model, target: choices.targetLanguage, glossaryMode: 'off', deepAnalysis: false, polishMode: 'auto',
    bilingual: false, batch, filename: book.title, epubId: book.epub_id, reviewerOn: !reviewer.criticDisable, intensity: choices.intensity,
  });
  const estimate = app.polishSetupEstimate();
  const free = app.polishRunIsFree();
  const chapterConcurrency = batch ? null : chapterConcurrencyToSend(choices.model, 'realtime');
  app.keepStartFigures({ quoteUsd: estimate, freePlan: free, concurrency: chapterConcurrency, model: choices.model });
  app.clearJobLog();
  app.appendJobLog(uiText(batch ? 'job.submittingPolishBatchLog' : 'job.startingPolishLog'));
  app.hostRunIn('polish');
  const request = {
    epubId: book.epub_id,
    costEstimateUsd: free ? null : estimate,
    ...choices,
    outputPath,
    criticModel: reviewer.criticModel,
    criticDisable: reviewer.criticDisable,
    forceFresh: byId('polish-force-fresh')?.checked ? true : null,
    includeColophon: generation.colophonOn ? true : null,
    criticGuidanceOnly: reviewer.criticGuidanceOnly,
    includeAnalysis: reviewer.includeAnalysis,
  };
  if (!batch) request.chapterConcurrency = chapterConcurrency;
  try {
    const jobId = await invoke(batch ? 'start_polish_batch' : 'start_polish', request);
    app.followJob(jobId);
    app.setRunBook(book.epub_id);
    if (batch) app.markBatchStarted();
    debugLog(`[polish] job_id=${jobId} model=${choices.model} intensity=${choices.intensity} speed=${page.polishSpeed}`);
    app.setTranslateViewState({
      kind: 'translating', jobId, name: book.title, phase: null, phaseLabel: uiText('job.startingPolishPhase'), current: null, total: null,
    });
    await app.subscribeJobProgress(jobId);
    app.startJobWatchdog(jobId);
  } catch (error) {
    debugLog(`[error] ${errorText(error)}`);
    app.setTranslateViewState({ kind: 'failed', error: errorText(error) });
  }
}

export async function startPolishPreview() {
  const book = page.polishBook;
  if (!book) return;
  let go = false;
  try {
    go = (await shell.confirm(uiText('polish.preview_confirm.message'), { title: uiText('polish.preview_confirm.title'), kind: 'info' })) === true;
  } catch {
    go = false;
  }
  if (!go) return;
  const { targetLanguage, model, intensity, customInstructions, polishTemperature, anthropicThinking, geminiThinking, deepseekThinking, openaiReasoning } = polishChoices();
  await app.startPolishPreviewRun({
    epubId: book.epub_id,
    title: book.title,
    request: {
      epubId: book.epub_id, targetLanguage, model, intensity, customInstructions, polishTemperature, anthropicThinking, geminiThinking, deepseekThinking, openaiReasoning,
    },
  });
}

export const provided = { startPolish, startPolishPreview, confirmPolishOverEdits };

// For the page tests.
window.__TARNO_POLISH__ = Object.freeze({
  suggestedPolishFileName,
  polishInstructionsToSend: () => app.polishInstructionsToSend(),
  updatePolishStartGate: () => app.updatePolishStartGate(),
});

// Recovery of a batch run that came back in part: the dialog says what will be reused
// and what will be paid for, offers the model for the re-translated paragraphs, and
// starts the recovery run on the progress screen.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { showTab } from '../shell/tabs.js';
import { providerOfModel } from '../translate/models.js';
import { startJobWatchdog, subscribeJobProgress } from './pipeline.js';
import { clearJobLog, resetProgressView, runViewTab } from './progress_view.js';
import { runDisplay } from './run_display.js';
import { startRunStatsTimer } from './run_hooks.js';
import { admitRunForBook } from './run_tracker.js';

let pending = null;

export function recoverSummary(entry) {
  if (entry.recover_kind === 'polish') return uiText('recover.summary.polish');
  const reuse = entry.reusable_chapters;
  const total = entry.total_chapters;
  if (Number.isFinite(reuse) && Number.isFinite(total) && total > 0) {
    const todo = Math.max(0, total - reuse);
    if (todo === 0) return uiText('recover.summary.allReusable', { total });
    return uiText('recover.summary.counted', { count: todo, reuse, total, todo });
  }
  return uiText('recover.summary');
}

// Google's account is "gemini" wherever providers are compared.
const providerKey = (provider) => {
  const lower = String(provider ?? '').toLowerCase();
  return lower === 'google' ? 'gemini' : lower;
};

// [{value, text}] of the model select for an entry.
export function recoverModelOptions(entry) {
  const picker = [...(byId('model-select')?.options ?? [])]
    .filter((option) => option.value !== '')
    .map((option) => ({ value: option.value, base: option.textContent.trim() || option.value }));
  if (entry.model && !picker.some((option) => option.value === entry.model)) picker.unshift({ value: entry.model, base: entry.model });
  if (picker.length === 0) return [{ value: '', text: uiText('polishLang.sameAsOriginal') }];
  const own = providerKey(entry.provider);
  return picker.map(({ value, base }) => {
    if (value === entry.model) return { value, text: uiText('polishLang.original', { base }) };
    if (providerKey(providerOfModel(value)) === own) return { value, text: base };
    return { value, text: uiText('polishLang.mixedVoice', { base }) };
  });
}

function fillModelSelect(entry) {
  const select = byId('recover-model-select');
  if (!select) return;
  select.replaceChildren(
    ...recoverModelOptions(entry).map(({ value, text }) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }),
  );
  if (entry.model) select.value = entry.model;
}

export async function openRecoverDialog(entry) {
  if (!(await admitRunForBook(entry.epub_id))) return;
  pending = entry;
  const summary = byId('recover-summary');
  if (summary) summary.textContent = recoverSummary(entry);
  const polish = entry.recover_kind === 'polish';
  const row = byId('recover-model-row');
  if (row) row.hidden = polish;
  if (!polish) fillModelSelect(entry);
  const dialog = byId('recover-modal');
  if (dialog) openModal(dialog);
}

function closeDialog() {
  const dialog = byId('recover-modal');
  if (dialog?.open) dialog.close();
}

function confirmRecovery() {
  const entry = pending;
  pending = null;
  closeDialog();
  if (!entry) return;
  const chosen = byId('recover-model-select')?.value ?? '';
  const model = chosen !== '' && chosen !== entry.model ? chosen : null;
  startRecovery(entry.epub_id, entry.title || entry.epub_id, model, entry.recover_kind, model ?? entry.model, entry.target_language);
}

export function wireRecoverDialog() {
  byId('recover-cancel')?.addEventListener('click', () => {
    pending = null;
    closeDialog();
  });
  byId('recover-confirm')?.addEventListener('click', confirmRecovery);
  byId('recover-modal')?.addEventListener('close', () => {
    pending = null;
  });
}

export async function startRecovery(epubId, name, model, recoverKind, shownModel, target) {
  const polish = recoverKind === 'polish';
  let jobId;
  try {
    jobId = await invoke('recover_batch', { epubId, model: polish ? null : model });
  } catch (error) {
    debugLog(`[library] recover_batch error: ${errorText(error)}`);
    app.setTranslateViewState({ kind: 'failed', error: errorText(error) });
    return;
  }
  page.focusedJobId = jobId;
  app.followRunSpeed('batch');
  page.runViewKind = polish ? 'polish' : 'translate';
  showTab(runViewTab());
  resetProgressView({
    jobKind: polish ? 'polish' : 'translate',
    model: shownModel ?? '',
    target: target ?? '',
    glossaryMode: 'off',
    deepAnalysis: false,
    polishMode: polish ? 'auto' : 'off',
    bilingual: false,
    batch: true,
    epubId,
  });
  runDisplay.batchStartedAt = Date.now();
  startRunStatsTimer(null);
  clearJobLog();
  debugLog(`[library] recover_batch job_id=${jobId} epub_id=${epubId}`);
  app.setTranslateViewState({
    kind: 'translating',
    jobId,
    name,
    phase: 'finalizing',
    phaseLabel: uiText('phase.recoveringChapters'),
    current: null,
    total: null,
  });
  try {
    await subscribeJobProgress(jobId);
    startJobWatchdog(jobId);
  } catch (error) {
    debugLog(`[library] subscribe error: ${errorText(error)}`);
  }
}

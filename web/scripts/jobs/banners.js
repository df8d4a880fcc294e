// What happened while the page was away: banners for provider batches that finished
// and for runs the engine's end cut off, and the batch run or glossary chain still in
// flight put back on screen, subscribed as if it had just been started.
// Every value from the state database reaches a banner as text, never as markup.
import { invoke, shell, withAnswer } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatDuration, providerDisplayName, uiMarkup } from '../shell/format.js';
import { revealButtonLabel, revealInFileManager } from '../shell/desktop.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { eventPhaseLabel } from './engine_messages.js';
import { startJobWatchdog, subscribeJobProgress } from './pipeline.js';
import { clearJobLog, resetProgressView } from './progress_view.js';
import { runDisplay } from './run_display.js';
import { startRunStatsTimer } from './run_hooks.js';
import { readJourney } from './journey.js';
import { runOptions } from './run_tracker.js';

const endedStatuses = new Set(['complete', 'failed', 'cancelled']);
const setView = (state) => app.setTranslateViewState(state);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function container() {
  return byId('batch-banners');
}

// ---- Finished batches ----

function agoText(finalizedAt) {
  if (finalizedAt == null) return '';
  return `${formatDuration((Date.now() / 1000 - finalizedAt) * 1000)}${uiText('batch.ago')}`;
}

function finishedBatchBanner(record) {
  const banner = element('div', 'batch-banner');
  banner.dataset.epubId = record.epub_id ?? '';
  const body = element('span', 'batch-banner-body');
  const ago = agoText(record.finalized_at);
  const values = { provider: providerDisplayName(record.provider), ago: ago ? ` · ${ago}` : '' };
  if (record.output_path) {
    // The catalogue text carries markup; uiMarkup escapes every value put into it.
    body.innerHTML = uiMarkup('batch.completedViaReveal', values);
    const link = element('a', 'batch-banner-reveal', revealButtonLabel());
    link.href = '#';
    link.addEventListener('click', (event) => {
      event.preventDefault();
      revealInFileManager(record.output_path);
    });
    body.append(link);
  } else {
    body.textContent = uiText('batch.completedUnknownLocation', values);
  }
  const dismiss = element('button', 'batch-banner-dismiss btn-gear', '×');
  dismiss.type = 'button';
  dismiss.setAttribute('aria-label', uiText('common.dismiss'));
  dismiss.addEventListener('click', async () => {
    try {
      await invoke('mark_batch_seen', { epubId: record.epub_id });
    } catch (error) {
      debugLog(`[banners] mark_batch_seen error: ${errorText(error)}`);
      return;
    }
    banner.remove();
  });
  banner.append(body, dismiss);
  return banner;
}

export async function renderFinalizedBatchBanners() {
  let records;
  try {
    records = await invoke('get_finalized_batches');
  } catch (error) {
    debugLog(`[banners] get_finalized_batches error: ${errorText(error)}`);
    return;
  }
  const holder = container();
  if (!holder) return;
  for (const old of holder.querySelectorAll('.batch-banner:not(.interrupted-banner)')) old.remove();
  for (const record of Array.isArray(records) ? records : []) holder.append(finishedBatchBanner(record));
}

// ---- Interrupted runs ----

export function interruptedText(record) {
  const kind = uiText(record.job_kind === 'polish' ? 'interruptedJob.kindPolish' : 'interruptedJob.kindTranslation');
  const book = record.title || record.epub_id || uiText('interruptedJob.aBook');
  const known = record.current_chapter != null && record.total_chapters != null && record.total_chapters > 0;
  const progress = known ? uiText('interruptedJob.atChapter', { current: record.current_chapter, total: record.total_chapters }) : '';
  return uiText('interruptedJob.wasInterrupted', { kind, book, progress });
}

async function deleteInterrupted(record, banner) {
  const book = record.title || record.epub_id || uiText('interruptedJob.aBook');
  let confirmed = false;
  try {
    confirmed =
      (await shell.confirm(uiText('interruptedJob.confirmDeleteBody', { book }), {
        title: uiText('interruptedJob.confirmDeleteTitle'),
        kind: 'warning',
      })) === true;
  } catch (error) {
    debugLog(`[banners] delete_book error: ${errorText(error)}`);
    return;
  }
  if (!confirmed) return;
  try {
    // A chapter preview's book is the user's own book: its run ends, the book stays.
    if (record.epub_id && record.job_kind !== 'polish_preview') await invoke('delete_book', { epubId: record.epub_id });
    await invoke('dismiss_interrupted_job', { jobId: record.job_id });
  } catch (error) {
    debugLog(`[banners] delete_book error: ${errorText(error)}`);
    return;
  }
  banner.remove();
}

function interruptedBanner(record) {
  const banner = element('div', 'batch-banner interrupted-banner');
  const body = element('span', 'batch-banner-body', interruptedText(record));
  if (record.error) body.append(document.createElement('br'), element('span', 'interrupted-banner-reason', record.error));
  banner.append(body);
  const button = (className, text, action) => {
    const node = element('button', className, text);
    node.type = 'button';
    node.addEventListener('click', action);
    banner.append(node);
  };
  if (record.epub_id) button('batch-banner-resume', uiText('common.resume'), () => resumeInterruptedJob(record, banner));
  button('batch-banner-dismiss btn-gear', uiText('common.hide'), async () => {
    try {
      await invoke('dismiss_interrupted_job', { jobId: record.job_id });
    } catch (error) {
      debugLog(`[banners] dismiss_interrupted_job error: ${errorText(error)}`);
      return;
    }
    banner.remove();
  });
  button('batch-banner-discard btn-danger', uiText('interruptedJob.deleteBookEllipsis'), () => deleteInterrupted(record, banner));
  return banner;
}

export async function renderInterruptedJobBanners() {
  let records;
  try {
    records = await invoke('get_interrupted_jobs');
  } catch (error) {
    debugLog(`[banners] get_interrupted_jobs error: ${errorText(error)}`);
    return;
  }
  const holder = container();
  if (!holder) return;
  for (const record of Array.isArray(records) ? records : []) holder.append(interruptedBanner(record));
}

export async function resumeInterruptedJob(record, banner) {
  if (!record.epub_id) return;
  try {
    await invoke('dismiss_interrupted_job', { jobId: record.job_id });
  } catch (error) {
    debugLog(`[banners] dismiss before resume failed: ${errorText(error)}`);
  }
  banner?.remove();
  const title = record.title || 'book';
  if (record.job_kind === 'polish') {
    await app.openPolishForBook(record.epub_id, title);
    return;
  }
  await app.reuseLibraryBook({ epubId: record.epub_id, sourceLang: null, targetLang: record.target_language ?? null, title });
}

// ---- Restores ----

async function jobRow(jobId) {
  try {
    return { row: await invoke('get_job_status', { jobId }) };
  } catch (error) {
    debugLog(`[boot] get_job_status error for ${jobId}: ${errorText(error)}`);
    return null;
  }
}

// Done at once when the boot read ahead that no batch runs; otherwise gives a promise.
export function restoreActiveBatchJob() {
  return withAnswer(
    'get_active_batch_job',
    {},
    (batch) => (batch?.job_id ? resumeBatchJob(batch) : undefined),
    (error) => debugLog(`[boot] get_active_batch_job error: ${errorText(error)}`),
  );
}

async function resumeBatchJob(batch) {
  const jobId = batch.job_id;
  const answer = await jobRow(jobId);
  const row = answer?.row;
  if (!row || endedStatuses.has(row.status)) return;
  const polish = batch.kind === 'polish';
  page.focusedJobId = jobId;
  app.followRunSpeed('batch');
  page.runViewKind = polish ? 'polish' : 'translate';
  const startedMs = batch.submitted_at != null ? batch.submitted_at * 1000 : Date.now();
  const name = batch.output_path ? batch.output_path.split('/').pop() : batch.epub_id;
  const journey = readJourney(row.extra);
  resetProgressView(
    runOptions(polish, { model: row.model ?? '', target: row.target_language ?? '', batch: true, epubId: batch.epub_id, journey }),
  );
  runDisplay.batchStartedAt = startedMs;
  runDisplay.batchSentAt = startedMs;
  runDisplay.startedAt = startedMs;
  startRunStatsTimer(batch.provider ?? null);
  clearJobLog();
  setView({
    kind: 'translating',
    jobId,
    name,
    phase: row.phase ?? 'batch_polling',
    phaseLabel: eventPhaseLabel(row),
    current: row.current_chapter ?? null,
    total: row.total_chapters ?? null,
  });
  debugLog(`[boot] restored batch UI for job_id=${jobId}`);
  try {
    await subscribeJobProgress(jobId);
  } catch (error) {
    debugLog(`[boot] subscribe_progress error: ${errorText(error)}`);
    return;
  }
  startJobWatchdog(jobId);
}

async function libraryTitle(epubId) {
  try {
    const entries = await invoke('list_library');
    const title = (Array.isArray(entries) ? entries : []).find((entry) => entry.epub_id === epubId)?.title;
    return title || epubId;
  } catch {
    return epubId;
  }
}

// Done at once when the boot read ahead that no chain runs; otherwise gives a promise.
export function restoreActiveGlossaryChain() {
  if (page.translateViewState.kind !== 'idle') return undefined;
  return withAnswer(
    'get_active_glossary_chain',
    {},
    (chain) => (chain?.job_id ? resumeGlossaryChain(chain) : undefined),
    (error) => debugLog(`[boot] get_active_glossary_chain error: ${errorText(error)}`),
  );
}

async function resumeGlossaryChain(chain) {
  const jobId = chain.job_id;
  const answer = await jobRow(jobId);
  if (!answer || (answer.row && endedStatuses.has(answer.row.status))) return;
  app.setGlossaryReviewOrigin('library');
  page.focusedJobId = jobId;
  page.currentEpubId = chain.epub_id;
  app.followRunSpeed('batch');
  const name = await libraryTitle(chain.epub_id);
  setView({ kind: 'glossary-generating', jobId, path: '', name, phaseLabel: null });
  app.markGlossaryChainKnown();
  debugLog(`[boot] restored glossary chain for job_id=${jobId} epub_id=${chain.epub_id} stage=${chain.stage}`);
  try {
    await subscribeJobProgress(jobId);
  } catch (error) {
    debugLog(`[boot] subscribe_progress error: ${errorText(error)}`);
  }
}

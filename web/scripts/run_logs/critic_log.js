// The quality report dialog: the reviewer's report on top and, folded below, one row
// per chapter reviewed.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { renderReviewReport } from './review_report.js';

const severityMarks = [
  ['critical', '✕C'],
  ['moderate', '✕M'],
  ['minor', '✕m'],
];

// Whether the run had its reviewer switched on.
export function reviewerLogAvailable() {
  const id = page.runJobKind === 'polish' ? 'translation-notes-enable' : 'review-translation-toggle';
  return byId(id)?.checked === true;
}

function bookName() {
  const name = page.pickedBook?.name;
  return typeof name === 'string' && name !== '' ? name : 'book';
}

function chapterRow(summary) {
  const row = document.createElement('tr');
  row.className = summary.decision === 'skip' ? 'critic-row-skip' : 'critic-row-polish';
  const chapter = document.createElement('td');
  chapter.className = 'critic-col-chapter';
  chapter.textContent = summary.chapter_id || '—';
  chapter.title = chapter.textContent;
  const decision = document.createElement('td');
  decision.className = `critic-col-decision critic-decision-${summary.decision}`;
  decision.textContent = `${summary.decision === 'skip' ? '✓' : '↻'} ${summary.decision}`;
  const reason = document.createElement('td');
  reason.className = 'critic-col-reason';
  reason.textContent = String(summary.decision_reason ?? '').replaceAll('_', ' ');
  const issues = document.createElement('td');
  issues.className = 'critic-col-issues';
  const marks = [];
  for (const [severity, sign] of severityMarks) {
    if (!(summary[severity] > 0)) continue;
    const span = document.createElement('span');
    span.className = `critic-sev-${severity}`;
    span.textContent = `${summary[severity]}${sign}`;
    marks.push(span);
  }
  if (marks.length === 0) {
    const clean = document.createElement('span');
    clean.className = 'critic-sev-clean';
    clean.textContent = '—';
    marks.push(clean);
  }
  marks.forEach((mark, i) => issues.append(...(i > 0 ? [' ', mark] : [mark])));
  row.append(chapter, decision, reason, issues);
  return row;
}

export async function openCriticLog() {
  const epubId = page.currentEpubId;
  const dialog = byId('critic-log-dialog');
  if (!epubId || !dialog) return;
  const summaryLine = byId('critic-log-summary');
  const report = byId('review-report');
  byId('critic-log-tbody').replaceChildren();
  report.replaceChildren();
  summaryLine.textContent = uiText('common.loading');
  openModal(dialog);
  let summaries;
  try {
    summaries = await invoke('get_critic_log', { epubId });
  } catch (error) {
    summaryLine.textContent = uiText('criticlog.error', { error: String(error?.message ?? error) });
    return;
  }
  if (!Array.isArray(summaries) || summaries.length === 0) {
    summaryLine.textContent = uiText('criticlog.not_enabled');
    return;
  }
  summaryLine.textContent = uiText('criticlog.summary', {
    total: summaries.length,
    polished: summaries.filter((s) => s.decision === 'polish').length,
    skipped: summaries.filter((s) => s.decision === 'skip').length,
  });
  // Every text from the summaries is escaped by the report's builder.
  report.innerHTML = renderReviewReport(summaries);
  byId('review-report-polish-btn')?.addEventListener('click', () => {
    dialog.close();
    app.openPolishForBook(epubId, bookName());
  });
  byId('critic-log-tbody').replaceChildren(...summaries.map(chapterRow));
}

export function wireCriticLog() {
  const dialog = byId('critic-log-dialog');
  byId('critic-log-close')?.addEventListener('click', () => dialog?.close());
}

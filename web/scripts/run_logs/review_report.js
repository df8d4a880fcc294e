// The quality report: the reviewer's verdict on a run, before and after polishing, and
// the findings that matter most, drawn from the per-chapter summaries of get_critic_log.
import { escapeHtml } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';

const categories = new Set([
  'cultural_miss', 'lost_subtext', 'register_mismatch', 'voice_drift', 'dialogue_flat', 'mistranslation', 'omission',
  'addition', 'literalism', 'awkward_prose', 'glossary_violation',
]);

// Colours live in the stylesheet, by class: review-sev-<severity>, review-verdict-<verdict>.
export const severities = { critical: 3, moderate: 2, minor: 1 };

export const exampleLimit = 25;

const esc = (value) => escapeHtml(String(value ?? ''));
const weightOf = (severity) => severities[severity] ?? 0;
// A severity outside the table is drawn as a minor one.
const severityClass = (severity) => `review-sev-${severities[severity] ? severity : 'minor'}`;
const sum = (list, pick) => list.reduce((total, item) => total + pick(item), 0);

export function categoryLabel(issueType) {
  return categories.has(issueType) ? uiText(`criticlog.category.${issueType}`) : String(issueType ?? '');
}

export function severityLabel(severity) {
  return severities[severity] ? uiText(`criticlog.severity.${severity}`) : String(severity ?? '');
}

export function verdictOf({ critical, moderate, minor }) {
  if (critical > 0) return 'needs_attention';
  if (moderate > 0) return 'mostly_solid';
  if (minor > 0) return 'light_polish_only';
  return 'solid';
}

// The counts, verdict, sentence and examples the report shows.
export function reviewFigures(summaries) {
  const list = Array.isArray(summaries) ? summaries : [];
  const afterMode = list.some((s) => s.after_critical != null || s.after_moderate != null || s.after_minor != null);
  const before = {
    critical: sum(list, (s) => s.critical ?? 0),
    moderate: sum(list, (s) => s.moderate ?? 0),
    minor: sum(list, (s) => s.minor ?? 0),
  };
  const after = {
    critical: sum(list, (s) => s.after_critical ?? s.critical ?? 0),
    moderate: sum(list, (s) => s.after_moderate ?? s.moderate ?? 0),
    minor: sum(list, (s) => s.after_minor ?? s.minor ?? 0),
  };
  const flagged = before.critical + before.moderate + before.minor;
  const afterFlagged = after.critical + after.moderate + after.minor;
  const chapters = { clean: 0, minorModerate: 0, needsAttention: 0 };
  for (const s of list) {
    if ((s.critical ?? 0) > 0) chapters.needsAttention += 1;
    else if ((s.moderate ?? 0) > 0 || (s.minor ?? 0) > 0) chapters.minorModerate += 1;
    else chapters.clean += 1;
  }
  const verdict = verdictOf(afterMode ? after : before);

  let sentence;
  if (afterMode) {
    const resolved = flagged - afterFlagged;
    if (resolved > 0) sentence = uiText('criticlog.summary.resolved', { resolved, flagged, afterFlagged, count: flagged });
    else if (resolved === 0 && flagged > 0) sentence = uiText('criticlog.summary.reworked', { afterFlagged });
    else if (resolved < 0) sentence = uiText('criticlog.summary.worse', { afterFlagged, count: afterFlagged, more: -resolved });
    else sentence = uiText('criticlog.summary.clean_after');
  } else if (flagged === 0) {
    sentence = uiText('criticlog.summary.clean', { total: list.length });
  } else {
    sentence = uiText('criticlog.summary.flagged', { total: list.length, flagged, count: flagged });
  }

  const examples = [];
  list.forEach((s, index) => {
    const issues = afterMode && Array.isArray(s.after_issues) ? s.after_issues : s.issues;
    for (const issue of Array.isArray(issues) ? issues : []) examples.push({ ...issue, chapter: index + 1 });
  });
  // A stable sort keeps the list's order among findings of one weight.
  examples.sort((a, b) => weightOf(b.severity) - weightOf(a.severity));
  return { afterMode, before, after, flagged, afterFlagged, chapters, verdict, sentence, examples };
}

function pill(text, classes) {
  return `<span class="review-pill ${classes}">${text}</span>`;
}

function tile(value, label, tone) {
  return `<div class="review-tile"><span class="review-tile-value review-tone-${tone}">${value}</span>` +
    `<span class="review-tile-label">${esc(label)}</span></div>`;
}

function arrowTile(before, after, label) {
  const [sign, tone] = after < before ? ['↓', 'good'] : after > before ? ['↑', 'bad'] : ['→', 'same'];
  return `<div class="review-tile"><span class="review-tile-value">${before} ` +
    `<span class="review-arrow review-tone-${tone}">${sign}</span> ${after}</span>` +
    `<span class="review-tile-label">${esc(label)}</span></div>`;
}

function exampleCard(example) {
  const span = typeof example.span === 'string' && example.span !== ''
    ? `<p class="review-example-span">«${esc(example.span)}»</p>` : '';
  return `<div class="review-example">` +
    `<div class="review-example-head">${pill(severityLabel(example.severity), `review-severity ${severityClass(example.severity)}`)}` +
    `<span class="review-example-category">${esc(categoryLabel(example.issue_type))}</span>` +
    `<span class="review-example-chapter">${esc(uiText('criticlog.example.chapter', { n: example.chapter }))}</span></div>` +
    span + `<p class="review-example-explanation">${esc(example.explanation)}</p></div>`;
}

// The report as markup; every text from the summaries is escaped.
export function renderReviewReport(summaries) {
  const f = reviewFigures(summaries);
  const parts = [];
  parts.push(`<div class="review-head"><h3 class="review-heading">${esc(uiText('criticlog.heading'))}</h3>` +
    pill(`● ${esc(uiText(`criticlog.verdict.${f.verdict}`))}`, `review-verdict review-verdict-${f.verdict}`) + '</div>');
  parts.push(`<p class="review-sentence">${esc(f.sentence)}</p>`);
  if (f.afterMode) {
    parts.push(`<p class="review-stats-label">${esc(uiText('criticlog.stats.before_after'))}</p>`);
    parts.push('<div class="review-tiles">' +
      arrowTile(f.before.critical, f.after.critical, uiText('criticlog.severity.critical')) +
      arrowTile(f.before.moderate, f.after.moderate, uiText('criticlog.severity.moderate')) +
      arrowTile(f.before.minor, f.after.minor, uiText('criticlog.severity.minor')) + '</div>');
  } else {
    parts.push('<div class="review-tiles">' +
      tile(f.chapters.clean, uiText('criticlog.stats.clean_chapters'), 'good') +
      tile(f.chapters.minorModerate, uiText('criticlog.stats.minor_moderate'), 'warn') +
      tile(f.chapters.needsAttention, uiText('criticlog.stats.needs_attention'), 'bad') + '</div>');
  }
  if (f.examples.length > 0) {
    const heading = uiText(f.afterMode ? 'criticlog.examples_heading.after' : 'criticlog.examples_heading.default');
    parts.push(`<h4 class="review-examples-heading">${heading}</h4>`);
    parts.push(f.examples.slice(0, exampleLimit).map(exampleCard).join(''));
    const rest = f.examples.length - exampleLimit;
    if (rest > 0) parts.push(`<p class="review-more">${esc(uiText('criticlog.example.more_note', { count: rest }))}</p>`);
  }
  if (!f.afterMode && f.flagged > 0) {
    const text = esc(uiText('criticlog.cta.text', { strong_open: '\u0001', strong_close: '\u0002' }))
      .replace('\u0001', '<strong>').replace('\u0002', '</strong>');
    parts.push(`<div class="review-cta"><p>${text}</p>` +
      `<button type="button" id="review-report-polish-btn" class="review-cta-btn">${esc(uiText('criticlog.cta.button'))}</button></div>`);
  }
  return parts.join('');
}

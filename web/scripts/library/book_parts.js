// The pieces of a book's entry that the list, the shelf and the side panel all draw.
import { formatDuration, formatMoney } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { ratingLabel, statusChip } from './records.js';

export const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

export const titleOf = (book) => book.title || uiText('library.untitled');

// A failed run's reason in a plain sentence when the classifier knows the error; the
// engine's own text stays on the tooltip.
export function failureNote(book, tag, className) {
  const sentence = app.classifyProviderError(book.error);
  const note = el(tag, className, sentence || book.error);
  if (sentence) note.title = book.error;
  return note;
}

// Formatters are costly to make, so one of each per page language is kept.
const formatters = new Map();
export function dateFormat(kind) {
  const lang = document.documentElement.lang || 'en';
  const key = `${kind}:${lang}`;
  if (!formatters.has(key)) {
    formatters.set(key, new Intl.DateTimeFormat(lang, kind === 'month' ? { month: 'long', year: 'numeric' } : undefined));
  }
  return formatters.get(key);
}

function shortDate(text) {
  const parsed = Date.parse(text ?? '');
  return Number.isFinite(parsed) ? dateFormat('short').format(parsed) : '';
}

export function uploadDate(book) {
  return shortDate(book.uploaded_at);
}

export function bookStatusChip(book) {
  const run = page.activeRuns.get(book.epub_id);
  const base = statusChip(book.status);
  if (book.status === 'in_progress' && run?.batch) return { text: uiText('library.chip.batch_running'), cls: base.cls, title: '' };
  if (book.recoverable && book.status !== 'completed_with_gaps' && book.status !== 'cancelled') {
    return { text: uiText('library.chip.ready_to_recover'), cls: base.cls, title: uiText('library.chip.ready_to_recover.title') };
  }
  let title = '';
  if (book.status === 'stopping') title = uiText('library.chip.stopping.title');
  else if (book.status === 'completed_with_gaps') title = uiText('library.chip.completed_with_gaps.title', { count: book.untranslated_blocks ?? 0 });
  else if (book.status === 'failed' && book.error) title = app.classifyProviderError(book.error) || book.error;
  return { text: uiText(base.key), cls: base.cls, title };
}

export function chipElement(book) {
  const chip = bookStatusChip(book);
  const node = el('span', `lib-chip ${chip.cls}`, chip.text);
  if (chip.title) node.title = chip.title;
  return node;
}

export function badges(book, withStatus) {
  const box = el('span', 'lib-badges');
  if (withStatus) box.append(chipElement(book));
  if (book.status === 'preview' || book.status === 'cancelled') {
    let key;
    let title;
    if (book.has_glossary) {
      key = book.glossary_terms && book.glossary_voice_style ? 'library.gchip.glossary_voice_style' : book.glossary_terms ? 'library.gchip.glossary' : 'library.gchip.voice_style';
      title = 'library.gchip.reused_free.title';
    } else {
      key = 'library.gchip.no_glossary';
      title = 'library.gchip.no_glossary.title';
    }
    const g = el('span', 'lib-chip lib-chip-gloss', uiText(key));
    g.title = uiText(title);
    box.append(g);
  }
  if (book.polished) {
    const text = book.polish_count > 1 ? uiText('library.pchip.polished_count', { count: book.polish_count }) : uiText('library.pchip.polished');
    box.append(el('span', 'lib-chip lib-chip-polished', text));
  }
  const rating = ratingLabel(book.rating);
  if (rating) box.append(el('span', `lib-chip rating-badge rating-${book.rating}`, uiText('library.rated_badge', { rating })));
  return box;
}

export function progressBlock(book) {
  const run = page.activeRuns.get(book.epub_id);
  if (book.status !== 'in_progress' || !run) return null;
  const block = el('div', 'lib-progress');
  const track = el('div', 'lib-progress-track');
  const fill = el('div', 'lib-progress-fill');
  if (typeof run.percent === 'number') fill.style.width = `${Math.round(run.percent)}%`;
  else track.classList.add('is-indeterminate');
  track.append(fill);
  const parts = [];
  if (typeof run.percent === 'number') parts.push(uiText('library.progress.percent', { percent: Math.round(run.percent) }));
  else if (run.phase_label || run.phase) parts.push(run.phase_label_key ? uiText(run.phase_label_key) : run.phase_label || run.phase);
  if (run.started_at > 0) parts.push(uiText('library.progress.elapsed', { time: formatElapsed(Date.now() / 1000 - run.started_at) }));
  if (run.cost_usd > 0) parts.push(uiText('library.progress.spent', { cost: formatMoney(run.cost_usd) }));
  block.append(track, el('div', 'lib-progress-line', parts.join(' · ')));
  return block;
}

function formatElapsed(seconds) {
  return formatDuration(Math.max(0, seconds) * 1000);
}

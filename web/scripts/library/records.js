// Small readers of library records shared by the list, the panel, the book details
// and the statistics: labels, money, times and the model names.
import { formatMoney } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { app } from '../shell/wiring.js';

const MINUS = '\u2212';
const NBSP = '\u00a0';

// Status word -> [catalogue key, chip class], in the chip bar's order.
export const statusChips = [
  ['completed', 'library.chip.completed', 'lib-chip-done'],
  ['completed_with_gaps', 'library.chip.completed_with_gaps', 'lib-chip-interrupted'],
  ['failed', 'library.chip.failed', 'lib-chip-failed'],
  ['cancelled', 'library.chip.cancelled', 'lib-chip-cancelled'],
  ['stopping', 'library.chip.stopping', 'lib-chip-progress'],
  ['interrupted', 'library.chip.interrupted', 'lib-chip-interrupted'],
  ['in_progress', 'library.chip.in_progress', 'lib-chip-progress'],
  ['draft', 'library.chip.draft', 'lib-chip-draft'],
  ['preview', 'library.chip.preview', 'lib-chip-preview'],
  ['glossary', 'library.chip.glossary_only', 'lib-chip-glossary'],
];

// An unknown status is shown as a draft.
export function statusChip(status) {
  const found = statusChips.find(([word]) => word === status) ?? statusChips.find(([word]) => word === 'draft');
  return { key: found[1], cls: found[2] };
}

const ratingKeys = { bad: 'library.rating.bad', good: 'library.rating.good', very_good: 'library.rating.very_good' };
export const ratingValues = Object.keys(ratingKeys);

export function ratingLabel(value) {
  return Object.hasOwn(ratingKeys, value) ? uiText(ratingKeys[value]) : null;
}

// The library's and the statistics' duration text.
export function secondsText(seconds) {
  if (!Number.isFinite(seconds) || !(seconds > 0)) return '—';
  const whole = Math.round(seconds);
  const two = (n) => String(n).padStart(2, '0');
  if (whole < 60) return `${whole}s`;
  if (whole < 3600) return `${Math.floor(whole / 60)}m${NBSP}${two(whole % 60)}s`;
  return `${Math.floor(whole / 3600)}h${NBSP}${two(Math.floor((whole % 3600) / 60))}m`;
}

export function capitalizeFirst(text) {
  if (!text) return text;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// A run's length in the book details: 45s, 3m 5s, 3m, 1h 0m.
export function runTimeText(startedAt, finishedAt) {
  if (typeof startedAt !== 'number' || typeof finishedAt !== 'number' || !(finishedAt > startedAt)) return null;
  const seconds = Math.round(finishedAt - startedAt);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return seconds % 60 ? `${minutes}m ${seconds % 60}s` : `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

// The rounded value as +25%, −3% or 0%.
export function signedPercent(value) {
  const rounded = Math.round(value);
  if (rounded === 0) return '0%';
  return `${rounded > 0 ? '+' : MINUS}${Math.abs(rounded)}%`;
}

const modelSelects = ['model-select', 'glossary-fast-model-select', 'glossary-style-model-select', 'polish-model-select'];

// The display name of a model id: the first option carrying it in the model selects.
export function modelLabel(id) {
  if (!id) return '';
  for (const selectId of modelSelects) {
    const select = document.getElementById(selectId);
    if (!select) continue;
    for (const option of select.options) {
      if (option.value === id) return option.textContent.trim() || id;
    }
  }
  return app.modelOptionLabel(id) ?? id;
}

export function summaryModel(summary) {
  const label = summary?.model_label;
  if (typeof label === 'string' && label.trim()) return label;
  return typeof summary?.model === 'string' ? modelLabel(summary.model) : '';
}

const num = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// The amounts of one book: {amount, currency} or null each.
export function bookAmounts(book) {
  const translateUsd = num(book.translate_cost_usd);
  const glossaryUsd = num(book.glossary_cost_usd) ?? 0;
  let translation = null;
  if (translateUsd !== null) translation = { amount: translateUsd + glossaryUsd, currency: 'USD' };
  else if (num(book.translate_cost_eur) !== null) translation = { amount: book.translate_cost_eur, currency: 'EUR' };
  let polish = null;
  if (num(book.polish_cost_usd) !== null) polish = { amount: book.polish_cost_usd, currency: 'USD' };
  else if (num(book.polish_cost_eur) !== null) polish = { amount: book.polish_cost_eur, currency: 'EUR' };
  const glossaryOnly = num(book.glossary_only_cost_usd) !== null ? { amount: book.glossary_only_cost_usd, currency: 'USD' } : null;
  const present = [translation, polish, glossaryOnly].filter(Boolean);
  let total = null;
  if (present.length && present.every((p) => p.currency === present[0].currency)) {
    total = { amount: present.reduce((sum, p) => sum + p.amount, 0), currency: present[0].currency };
  }
  return { translation, polish, glossaryOnly, total };
}

// The dollar cost that the summary line and the cost sort use.
export function bookDollarCost(book) {
  return ['translate_cost_usd', 'glossary_cost_usd', 'polish_cost_usd', 'glossary_only_cost_usd'].reduce(
    (sum, key) => sum + (num(book[key]) ?? 0),
    0,
  );
}

export const moneyText = (money) => (money ? formatMoney(money.amount, money.currency) : '');

// Milliseconds of the book's time: its last update, else its upload date.
export function bookTime(book) {
  if (book.updated_at > 0) return book.updated_at * 1000;
  const parsed = Date.parse(book.uploaded_at ?? '');
  return Number.isFinite(parsed) ? parsed : 0;
}

// The provider rule of the library's drill-down.
export function providerOfModelId(model) {
  const id = String(model ?? '').trim().toLowerCase();
  if (!id) return '';
  if (id.includes('/')) {
    const head = id.slice(0, id.indexOf('/'));
    return head === 'gemini' || head === 'google' ? 'google' : head;
  }
  if (id.startsWith('claude') || id.startsWith('anthropic')) return 'anthropic';
  if (id.startsWith('gpt') || /^o\d/.test(id)) return 'openai';
  return 'other';
}

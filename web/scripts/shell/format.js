// Formatting shared by every feature.
import { uiText } from './i18n.js';

const MINUS = '\u2212';

export function formatMoney(amount, currency = 'USD') {
  const sign = amount < 0 ? MINUS : '';
  const symbol = currency === 'USD' ? '$' : '€';
  const size = Math.abs(amount);
  const digits = size > 0 && size < 0.01 ? 4 : 2;
  return `${sign}${symbol}${size.toFixed(digits)}`;
}

export function formatDuration(ms) {
  const minutes = Math.floor(ms / 60000);
  const hours = Math.floor(minutes / 60);
  // The remainder keeps the sign of the duration: a negative one is under a minute.
  const minutePart = minutes % 60;
  if (hours > 0) return uiText('time.hoursMinutes', { hours, minutes: minutePart });
  if (minutePart > 0) return uiText('time.minutes', { minutes: minutePart });
  return uiText('time.lessThanMinute');
}

const providerKeys = {
  anthropic: 'provider.anthropic',
  openai: 'provider.openai',
  mistral: 'provider.mistral',
  deepseek: 'provider.deepseek',
  openrouter: 'provider.openrouter',
  gemini: 'provider.google',
  google: 'provider.google',
};

export function providerDisplayName(provider) {
  if (!provider) return uiText('provider.fallback');
  return Object.hasOwn(providerKeys, provider) ? uiText(providerKeys[provider]) : provider;
}

// A run shows its book by the title, as the Library and the run strip do: a picked
// file's name loses its extension.
export function bookTitleOfFile(name) {
  return String(name ?? '').replace(/\.epub$/i, '');
}

// The arrows of a step forward (from a source to its target) and back, pointing the
// way the interface reads.
export function forwardArrow() {
  return document.documentElement.dir === 'rtl' ? '←' : '→';
}

export function backArrow() {
  return document.documentElement.dir === 'rtl' ? '→' : '←';
}

export function languageDisplayName(name) {
  if (!name) return '';
  return uiText(`lang.name.${name}`, { defaultValue: name });
}

const htmlEntities = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// The apostrophe too, so that a value is safe in an attribute quoted either way.
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => htmlEntities[c]);
}

// A catalogue text that is set as markup: every interpolated text value is escaped
// first, so that a value can never add markup of its own. Numbers stay numbers, for plurals.
export function uiMarkup(key, values = {}) {
  const escaped = {};
  for (const [name, value] of Object.entries(values)) {
    escaped[name] = typeof value === 'string' ? escapeHtml(value) : value;
  }
  return uiText(key, escaped);
}

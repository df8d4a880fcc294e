// Number texts of the statistics tab.
import { formatMoney } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';

export function statsMoney(amount) {
  const size = Math.abs(amount);
  if (size > 0 && size < 0.01) return uiText(amount < 0 ? 'stats.money.overNegCent' : 'stats.money.underCent');
  return formatMoney(amount);
}

export function compactCount(n) {
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (n >= 1e4) return `${Math.round(n / 1e3)}k`;
  return n.toLocaleString();
}

const smallParts = new Set(['gpt', 'ai', 'llm', 'oss', 'vl', 'moe', 'r']);

export function prettyModelId(id) {
  const last = String(id).split('/').pop();
  return last
    .split(/[-_]/)
    .filter(Boolean)
    .map((part) => {
      if (smallParts.has(part.toLowerCase()) || /^\d+(\.\d+)?b$/i.test(part)) return part.toUpperCase();
      if (/^v\d/i.test(part)) return `V${part.slice(1)}`;
      if (/^\d/.test(part)) return part;
      return part.charAt(0).toUpperCase() + part.slice(1);
    })
    .join(' ');
}

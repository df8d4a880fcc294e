// The spend-per-month chart: every month from the first to the last, gaps as zero.
import { formatMoney } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { statsMoney } from './numbers.js';

const svgNs = 'http://www.w3.org/2000/svg';
const axisY = 94;
const barMax = 76;

const monthKey = (text) => /^(\d{4})-(\d{2})$/.exec(text ?? '');

export function fillMonths(rows) {
  const sorted = [...rows].sort((a, b) => (a.month < b.month ? -1 : a.month > b.month ? 1 : 0));
  if (!sorted.length) return sorted;
  const first = monthKey(sorted[0].month);
  const last = monthKey(sorted.at(-1).month);
  if (!first || !last) return sorted;
  const start = Number(first[1]) * 12 + Number(first[2]) - 1;
  const end = Number(last[1]) * 12 + Number(last[2]) - 1;
  if (end < start) return sorted;
  const byMonth = new Map(sorted.map((r) => [r.month, r]));
  const filled = [];
  for (let m = start; m <= end; m++) {
    const key = `${String(Math.floor(m / 12)).padStart(4, '0')}-${String((m % 12) + 1).padStart(2, '0')}`;
    filled.push(byMonth.get(key) ?? { month: key, cost_usd: 0, books: 0 });
  }
  return filled;
}

export function yearMeta(months) {
  const years = [...new Set(months.map((m) => String(m.month).slice(0, 4)))];
  return years.length > 1 ? `${years[0]}\u2013${years.at(-1)}` : (years[0] ?? '');
}

const svg = (tag, attrs) => {
  const node = document.createElementNS(svgNs, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
};

function monthName(key) {
  const m = monthKey(key);
  if (!m) return key;
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, 1));
  return date.toLocaleDateString(document.documentElement.lang || 'en', { month: 'short', timeZone: 'UTC' });
}

export function monthChart(months) {
  const box = document.createElement('div');
  box.className = 'stats-chart';
  const root = svg('svg', { class: 'stats-chart-svg', width: '100%', height: 120, role: 'img', 'aria-label': uiText('stats.chart.aria') });
  root.append(svg('line', { class: 'stats-chart-axis', x1: '0%', x2: '100%', y1: axisY, y2: axisY }));
  const n = months.length;
  const col = 100 / n;
  const largest = Math.max(...months.map((m) => m.cost_usd || 0), 0);
  const now = new Date();
  const nowKey = `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, '0')}`;
  months.forEach((month, i) => {
    const cost = month.cost_usd || 0;
    const x0 = i * col;
    const g = svg('g', { class: `stats-chart-col${month.month === nowKey ? ' is-now' : ''}` });
    const title = svg('title', {});
    title.textContent = uiText('stats.tip.month', {
      count: month.books || 0,
      total: formatMoney(cost),
      avg: formatMoney(month.books ? cost / month.books : 0),
    });
    const height = cost > 0 ? Math.max(largest > 0 ? Math.round((cost / largest) * barMax) : 0, 2) : 1;
    const width = Math.max(0.5, Math.min(12, col - Math.min(0.3 * col, 1.6)));
    const bar = svg('rect', { class: 'stats-chart-bar', x: `${x0 + (col - width) / 2}%`, y: axisY - height, width: `${width}%`, height, rx: 2 });
    let anchor = 'middle';
    let lx = x0 + col / 2;
    if (n > 1 && i === 0) {
      anchor = 'start';
      lx = x0 + 0.5;
    } else if (n > 1 && i === n - 1) {
      anchor = 'end';
      lx = x0 + col - 0.5;
    }
    const value = svg('text', { class: 'stats-chart-val', x: `${lx}%`, y: Math.max(axisY - height - 5, 11), 'text-anchor': anchor });
    value.textContent = statsMoney(cost);
    const label = svg('text', { class: 'stats-chart-label', x: `${lx}%`, y: axisY + 14, 'text-anchor': anchor });
    label.textContent = monthName(month.month);
    g.append(title, svg('rect', { class: 'stats-chart-hit', x: `${x0}%`, y: 0, width: `${col}%`, height: axisY, fill: 'transparent' }), bar, value, label);
    root.append(g);
  });
  box.append(root);
  return box;
}

// Section frames, bar lists and quality rows of the statistics tab.
import { uiText } from '../shell/i18n.js';
import { statsFlagValue, storeStatsFlag } from './flags.js';

export const statsRowCap = 8;

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

const caret = '<svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M2 3.5l3 3 3-3" stroke="currentColor" stroke-width="1.5" fill="none" stroke-linecap="round"/></svg>';

// options: {id, meta, foldedByDefault}
export function statsSection(title, { id = null, meta = null, foldedByDefault = false } = {}) {
  const box = el('section', 'stats-section');
  if (id) box.dataset.section = id;
  const heading = el('div', 'stats-section-heading');
  const fold = el('button', 'stats-section-fold');
  fold.type = 'button';
  fold.innerHTML = caret;
  fold.append(el('span', 'stats-section-title', title));
  heading.append(fold);
  if (meta !== null && meta !== '') heading.append(el('span', 'stats-section-meta', String(meta)));
  const body = el('div', 'stats-section-body');
  box.append(heading, body);
  let folded = id ? statsFlagValue(`statsFold.${id}`, foldedByDefault) : foldedByDefault;
  const paint = () => {
    box.classList.toggle('collapsed', folded);
    fold.setAttribute('aria-expanded', folded ? 'false' : 'true');
  };
  fold.addEventListener('click', () => {
    folded = !folded;
    paint();
    if (id) storeStatsFlag(`statsFold.${id}`, folded, foldedByDefault);
  });
  paint();
  return { box, heading, body };
}

function sortIcon(biggestFirst) {
  const lengths = biggestFirst ? [10, 6.5, 3] : [3, 6.5, 10];
  const lines = lengths.map((w, i) => `<path d="M1 ${3 + i * 4}h${w}" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>`).join('');
  return `<svg width="12" height="14" viewBox="0 0 12 14" aria-hidden="true">${lines}</svg>`;
}

// row: {label, sub, value, shown, title, dim, click}
export function barRow(row, tone) {
  const node = el('div', `stats-bar-row${row.dim ? ' stats-row-dim' : ''}`);
  if (row.title) node.title = row.title;
  const label = el('div', 'stats-bar-label', row.label);
  if (row.sub) label.append(el('div', 'stats-bar-sub', row.sub));
  const track = el('div', 'stats-bar-track');
  const fill = el('div', `stats-bar-fill${tone === 'cost' ? ' stats-fill-cost' : ''}`);
  fill.style.width = `${row.width}%`;
  track.append(fill);
  node.append(label, track, el('div', 'stats-bar-value', row.shown));
  if (row.click) {
    node.classList.add('stats-row-click');
    node.tabIndex = 0;
    node.setAttribute('role', 'button');
    node.addEventListener('click', row.click);
    node.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      row.click();
    });
  }
  return node;
}

// options: {id, tone, cap, biggestFirstByDefault}
export function barList(section, rows, { id, tone = '', cap = null, biggestFirstByDefault = true }) {
  const scale = Math.max(Number.MIN_VALUE, ...rows.map((r) => r.value));
  for (const r of rows) r.width = Math.round((r.value / scale) * 100);
  const list = el('div', 'stats-bar-list');
  const sortBtn = el('button', 'stats-section-sort');
  sortBtn.type = 'button';
  const meta = section.heading.querySelector('.stats-section-meta');
  section.heading.insertBefore(sortBtn, meta);
  const more = el('button', 'btn-link stats-more');
  more.type = 'button';
  let biggest = statsFlagValue(`statsSort.${id}`, biggestFirstByDefault);
  let all = statsFlagValue(`statsAll.${id}`, false);
  const capped = cap !== null && rows.length > cap;
  const draw = () => {
    // A stable sort keeps the first order among equal values.
    const ordered = [...rows].sort((a, b) => (biggest ? b.value - a.value : a.value - b.value));
    const shown = capped && !all ? ordered.slice(0, cap) : ordered;
    list.replaceChildren(...shown.map((r) => barRow(r, tone)));
    sortBtn.innerHTML = sortIcon(biggest);
    const label = uiText(biggest ? 'stats.sort.longestFirst' : 'stats.sort.shortestFirst');
    sortBtn.title = label;
    sortBtn.setAttribute('aria-label', label);
    more.textContent = all ? uiText('stats.showFewer') : uiText('stats.showAll', { count: rows.length });
  };
  sortBtn.addEventListener('click', () => {
    biggest = !biggest;
    draw();
    storeStatsFlag(`statsSort.${id}`, biggest, biggestFirstByDefault);
  });
  more.addEventListener('click', () => {
    all = !all;
    draw();
    storeStatsFlag(`statsAll.${id}`, all, false);
  });
  draw();
  section.body.append(list);
  if (capped) section.body.append(more);
}

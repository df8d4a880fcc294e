// The Stats tab: asks get_stats on every visit and rebuilds the whole view; only the
// user's section choices live between visits.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatMoney, forwardArrow, languageDisplayName } from '../shell/format.js';
import { onUiLanguageChange, uiText } from '../shell/i18n.js';
import { switchTab } from '../shell/tabs.js';
import { modeLabel } from '../library/details.js';
import { capitalizeFirst, modelLabel, ratingLabel, secondsText, signedPercent } from '../library/records.js';
import { fillMonths, monthChart, yearMeta } from './chart.js';
import { loadStatsFlags, statsFlagValue, statsFlags, storeStatsFlag } from './flags.js';
import { compactCount, prettyModelId, statsMoney } from './numbers.js';
import { barList, statsRowCap, statsSection } from './sections.js';

const qualityMinRated = 5;

const providerNames = {
  anthropic: 'Anthropic',
  openai: 'OpenAI',
  google: 'Google',
  mistral: 'Mistral',
  deepseek: 'DeepSeek',
  openrouter: 'OpenRouter',
};

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

const list = (value) => (Array.isArray(value) ? value : []);

function providerName(id) {
  if (id === 'other') return uiText('stats.provider.other');
  return providerNames[id] ?? capitalizeFirst(id);
}

function modelDisplayName(summary, id) {
  const norm = (t) => String(t).trim().toLowerCase();
  const label = list(summary.model_labels).find((m) => m.model === id)?.label;
  if (typeof label === 'string' && label.trim() && norm(label) !== norm(id) && norm(label) !== norm(String(id).split('/').pop())) return label;
  const option = modelLabel(id);
  if (option && option !== id) return option;
  return prettyModelId(id);
}

const viaOpenRouter = (id) => (String(id).trim().toLowerCase().startsWith('openrouter/') ? uiText('stats.label.via_openrouter') : '');
const withHint = (title, key = 'stats.tip.openLibrary') => `${title}\n${uiText(key)}`;
const drill = (kind, value, label) => () => app.drillDownToLibrary(kind, value, label);
const joinSub = (...parts) => parts.filter(Boolean).join(' · ');

// Once the tab has been drawn, a change of language draws it again.
let loadedOnce = false;
onUiLanguageChange(() => {
  if (loadedOnce) loadStats();
});

export async function loadStats() {
  loadedOnce = true;
  let summary;
  try {
    summary = await invoke('get_stats');
  } catch (error) {
    debugLog(`[stats] get_stats error: ${errorText(error)}`);
    byId('stats-body')?.replaceChildren();
    const empty = byId('stats-empty');
    if (empty) {
      empty.textContent = uiText('stats.load_error');
      empty.hidden = false;
    }
    const cta = byId('stats-empty-cta');
    if (cta) cta.hidden = true;
    return;
  }
  await loadStatsFlags();
  renderStats(summary);
  const stamp = byId('stats-computed-at');
  if (!stamp) return;
  if (summary.books_translated > 0) {
    let time;
    try {
      time = new Date().toLocaleTimeString(document.documentElement.lang || 'en', { hour: '2-digit', minute: '2-digit' });
    } catch {
      time = new Date().toTimeString().slice(0, 5);
    }
    stamp.textContent = uiText('stats.computedAt', { time });
    stamp.hidden = false;
  } else {
    stamp.hidden = true;
  }
}

function figure(value, label, title) {
  const node = el('div', 'stats-figure');
  node.append(el('span', 'stats-figure-value', value), el('span', 'stats-figure-label', label));
  if (title) node.title = title;
  return node;
}

function hero(s) {
  const box = el('div', 'stats-hero');
  const lead = el('div', 'stats-lead');
  let costLabel = uiText('stats.card.total_cost');
  if (s.books_unpriced > 0) costLabel = uiText('stats.card.total_cost_unpriced', { count: s.books_unpriced });
  else if (s.books_partly_unpriced > 0) costLabel = uiText('stats.card.total_cost_partly_unpriced', { count: s.books_partly_unpriced });
  lead.append(
    el('div', 'stats-lead-value', formatMoney(s.total_cost_usd ?? 0)),
    el('div', 'stats-lead-label', `${costLabel} · ${uiText('stats.label.books', { count: s.books_translated })}`),
  );
  const figures = el('div', 'stats-figures');
  figures.append(figure(formatMoney(s.avg_cost_usd ?? 0), uiText('stats.card.avg_per_book')));
  if (s.batch_books > 0 && s.batch_translate_cost_usd > 0) {
    figures.append(figure(formatMoney(s.batch_translate_cost_usd), uiText('stats.card.saved_by_batch', { count: s.batch_books }), uiText('stats.card.saved_by_batch.title')));
  }
  if (s.total_glossary_cost_usd > 0) {
    figures.append(figure(formatMoney(s.total_glossary_cost_usd), uiText('stats.card.of_which_glossary'), uiText('stats.card.of_which_glossary.title')));
  }
  const saved = s.total_cache_savings_usd ?? 0;
  if (saved !== 0) {
    const key = saved > 0 ? 'stats.card.saved_by_caching' : 'stats.card.caching_net_cost';
    figures.append(figure(formatMoney(saved), uiText(key), uiText(`${key}.title`)));
  }
  box.append(lead, figures);
  return box;
}

function contextLine(s) {
  const parts = [];
  const part = (text, title) => {
    const span = el('span', '', text);
    if (title) span.title = title;
    parts.push(span);
  };
  if (s.total_chapters > 0) part(uiText('stats.context.chapters', { count: s.total_chapters }));
  const tokens = (s.total_prompt_tokens ?? 0) + (s.total_completion_tokens ?? 0);
  if (tokens > 0) {
    part(uiText('stats.context.tokens', { tokens: compactCount(tokens) }), uiText('stats.card.tokens.title', { prompt: compactCount(s.total_prompt_tokens ?? 0), completion: compactCount(s.total_completion_tokens ?? 0) }));
  }
  if (s.total_translate_seconds > 0) part(uiText('stats.context.time', { time: secondsText(s.total_translate_seconds) }), uiText('stats.card.total_time.title'));
  if (s.books_polished > 0) part(uiText('stats.context.polished', { count: s.books_polished }));
  if (!parts.length) return null;
  const line = el('p', 'stats-context');
  parts.forEach((span, i) => {
    if (i) line.append(' · ');
    line.append(span);
  });
  return line;
}

function costSection(s, id, titleKey, rows) {
  if (!rows.length) return null;
  const section = statsSection(uiText(titleKey), { id, meta: rows.length });
  const ordered = [...rows].sort((a, b) => a.avg_usd - b.avg_usd);
  barList(
    section,
    ordered.map((r) => {
      const name = modelDisplayName(s, r.model);
      return {
        label: name,
        sub: joinSub(viaOpenRouter(r.model), uiText('stats.label.books', { count: r.books })),
        value: r.avg_usd,
        shown: statsMoney(r.avg_usd),
        title: withHint(uiText('stats.tip.modelCost', { count: r.books, avg: formatMoney(r.avg_usd), total: formatMoney(r.total_usd) })),
        click: drill('model', r.model, name),
      };
    }),
    { id, tone: 'cost', cap: statsRowCap, biggestFirstByDefault: false },
  );
  return section.box;
}

// kind: drill-down kind or null; name: key -> label.
function countSection(id, titleKey, rows, name, kind, sub = () => '', cap = statsRowCap) {
  if (!rows.length) return null;
  const total = rows.reduce((sum, r) => sum + r.count, 0);
  const section = statsSection(uiText(titleKey), { id, meta: rows.length });
  barList(
    section,
    rows.map((r) => {
      const pct = total ? Math.round((r.count / total) * 100) : 0;
      const share = uiText('stats.tip.share', { count: r.count, total, pct });
      return {
        label: name(r.key),
        sub: sub(r.key),
        value: r.count,
        shown: uiText('stats.value.countShare', { count: r.count, pct }),
        title: kind ? withHint(share) : share,
        click: kind ? drill(kind, r.key, name(r.key)) : null,
      };
    }),
    { id, cap },
  );
  return section.box;
}

function timeSection(id, titleKey, rows) {
  if (!rows.length) return null;
  const section = statsSection(uiText(titleKey), { id, meta: rows.length });
  const ordered = [...rows].sort((a, b) => b.avg_seconds - a.avg_seconds);
  barList(
    section,
    ordered.map((r) => ({
      label: uiText('stats.label.mode_avg_books', { mode: modeLabel(r.mode) ?? r.mode, books: uiText('stats.label.books', { count: r.books }) }),
      value: r.avg_seconds,
      shown: secondsText(r.avg_seconds),
      title: uiText('stats.tip.modeTime', { count: r.books, avg: secondsText(r.avg_seconds), total: secondsText(r.total_seconds) }),
    })),
    { id, cap: null },
  );
  return section.box;
}

function estimateSection(s, id, titleKey, rows) {
  if (!rows.length) return null;
  const section = statsSection(uiText(titleKey), { id, meta: rows.length });
  const ordered = [...rows].sort((a, b) => Math.abs(b.median_pct) - Math.abs(a.median_pct));
  barList(
    section,
    ordered.map((r) => {
      const name = modelDisplayName(s, r.model);
      const tip = uiText('stats.tip.estimateError', {
        count: r.books,
        pct: signedPercent(r.median_pct),
        direction: uiText(r.median_pct >= 0 ? 'stats.tip.over' : 'stats.tip.under'),
      });
      return {
        label: name,
        sub: joinSub(viaOpenRouter(r.model), uiText('stats.label.runs', { count: r.books })),
        value: Math.abs(r.median_pct),
        shown: signedPercent(r.median_pct),
        title: withHint(tip),
        dim: r.books < 3,
        click: drill('model', r.model, name),
      };
    }),
    { id, cap: statsRowCap },
  );
  return section.box;
}

function costRange(s) {
  const books = [
    ['cheapest', s.cheapest_book],
    ['priciest', s.priciest_book],
  ].filter(([, b]) => b);
  if (!books.length) return null;
  const section = statsSection(uiText('stats.section.cost_range'), { id: 'cost_range' });
  const box = el('div', 'stats-extremes');
  for (const [kind, book] of books) {
    const card = el('button', `stats-extreme stats-extreme-${kind}`);
    card.type = 'button';
    card.title = withHint(formatMoney(book.cost_usd), 'stats.tip.openLibraryBook');
    card.append(
      el('span', 'stats-extreme-kind', uiText(`stats.extreme.${kind}`)),
      el('span', 'stats-extreme-title', book.title),
      el('span', 'stats-extreme-value', formatMoney(book.cost_usd)),
    );
    card.addEventListener('click', drill('book', book.title, book.title));
    box.append(card);
  }
  section.body.append(box);
  return section.box;
}

function qualitySection(s, id, titleKey, rows) {
  if (!rows.length) return null;
  const section = statsSection(uiText(titleKey), { id, meta: rows.length, foldedByDefault: rows.length < 3 });
  const ordered = [...rows].sort((a, b) => b.avg - a.avg);
  const holder = el('div', 'stats-bar-list');
  for (const r of ordered) {
    const row = el('div', 'stats-bar-row');
    row.title = uiText('stats.quality.rowTitle', { avg: r.avg.toFixed(2), rated: r.rated, bad: r.bad, good: r.good, very_good: r.very_good });
    row.append(el('div', 'stats-bar-label stats-quality-label', `${modelDisplayName(s, r.model)} ${forwardArrow()} ${languageDisplayName(r.language)}`));
    const track = el('div', 'stats-bar-track stats-quality-track');
    for (const key of ['bad', 'good', 'very_good']) {
      if (!r[key]) continue;
      const seg = el('div', `stats-qual-seg qual-${key}`);
      seg.style.width = `${Math.round((r[key] / r.rated) * 100)}%`;
      seg.title = `${ratingLabel(key)}: ${r[key]}`;
      track.append(seg);
    }
    const value = el('div', 'stats-bar-value', `${r.avg.toFixed(1)} · ${r.rated}`);
    value.title = uiText('stats.avgTitle', { avg: r.avg.toFixed(2), rated: r.rated });
    row.append(track, value);
    holder.append(row);
  }
  section.body.append(holder);
  return section.box;
}

function quality(s) {
  const parts = [];
  if ((s.books_rated ?? 0) < qualityMinRated) {
    const section = statsSection(uiText('stats.section.quality'));
    section.body.append(el('p', 'stats-sparse-note', uiText('stats.quality.sparse', { rated: s.books_rated ?? 0, count: s.books_translated })));
    const cta = el('button', 'btn-link stats-sparse-cta', uiText('stats.quality.sparseCta'));
    cta.type = 'button';
    cta.addEventListener('click', () => switchTab('library'));
    section.body.append(cta);
    parts.push(section.box);
    return parts;
  }
  parts.push(el('p', 'stats-quality-intro', uiText('stats.quality.intro', { rated: s.books_rated, count: s.books_translated })));
  const legend = el('div', 'stats-quality-legend');
  for (const key of ['bad', 'good', 'very_good']) {
    const item = el('span', 'stats-legend-item');
    item.append(el('span', `stats-legend-swatch qual-${key}`), ratingLabel(key));
    legend.append(item);
  }
  parts.push(legend);
  parts.push(qualitySection(s, 'translate_quality', 'stats.section.translate_quality', list(s.translate_quality)));
  parts.push(qualitySection(s, 'polish_quality', 'stats.section.polish_quality', list(s.polish_quality)));
  return parts.filter(Boolean);
}

export function renderStats(s) {
  const body = byId('stats-body');
  if (!body) return;
  body.replaceChildren();
  const has = s.books_translated > 0;
  const empty = byId('stats-empty');
  if (empty) {
    empty.textContent = uiText('stats.empty');
    empty.hidden = has;
  }
  const cta = byId('stats-empty-cta');
  if (cta) cta.hidden = has;
  if (!has) return;
  body.append(hero(s));
  const context = contextLine(s);
  if (context) body.append(context);
  const months = fillMonths(list(s.cost_by_month));
  const sections = [];
  if (months.length) {
    const section = statsSection(uiText('stats.section.over_time'), { id: 'over_time', meta: yearMeta(months) });
    section.body.append(monthChart(months));
    sections.push(section.box);
  }
  const lang = (key) => languageDisplayName(key);
  const intensity = (key) => capitalizeFirst(key);
  sections.push(
    costSection(s, 'cost_by_model', 'stats.section.cost_per_book_by_model', list(s.cost_by_model)),
    costSection(s, 'polish_cost_by_model', 'stats.section.polish_cost_per_book_by_model', list(s.polish_cost_by_model)),
    countSection('by_model', 'stats.section.by_model', list(s.by_model), (k) => modelDisplayName(s, k), 'model', viaOpenRouter),
    countSection('by_provider', 'stats.section.by_provider', list(s.by_provider), providerName, 'provider'),
    countSection('by_language', 'stats.section.by_language', list(s.by_language), lang, 'language'),
    countSection('by_mode', 'stats.section.by_mode', list(s.by_mode), (k) => modeLabel(k) ?? k, null, () => '', null),
    countSection('by_intensity', 'stats.section.by_polish_intensity', list(s.by_intensity), intensity, null, () => '', null),
    timeSection('time_by_mode', 'stats.section.time_per_book_by_mode', list(s.time_by_mode)),
    timeSection('polish_time_by_mode', 'stats.section.polish_time_per_book_by_mode', list(s.polish_time_by_mode)),
    estimateSection(s, 'estimate_error', 'stats.section.estimate_error_by_model', list(s.estimate_error_by_model)),
    estimateSection(s, 'polish_estimate_error', 'stats.section.polish_estimate_error_by_model', list(s.polish_estimate_error_by_model)),
    costRange(s),
    ...quality(s),
  );
  body.append(...sections.filter(Boolean));
}

export const provided = { loadStats, renderStats };

// For the page tests, which check the stored flags and the number texts.
window.__TARNO_STATS__ = Object.freeze({ statsFlags, statsFlagValue, storeStatsFlag, fillMonths, compactCount, prettyModelId, statsMoney });

// The book details dialog, the run debrief of the result screen (both drawn by one
// section builder from the same record), the rating control and confirmed deletion.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { formatMoney } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { modelLabel, ratingValues, runTimeText, signedPercent, summaryModel } from './records.js';

const modeLabels = {
  standard: 'bookdetails.mode.realtime',
  batch: 'bookdetails.mode.batch',
  polish: 'bookdetails.mode.standalone_polish',
  'polish-source-aware': 'bookdetails.mode.source_aware_polish',
  'polish-batch': 'bookdetails.mode.batch_polish',
};
const glossaryModeLabels = {
  auto: 'bookdetails.glossary.auto',
  single: 'bookdetails.glossary.standard',
  deep: 'bookdetails.glossary.deep_analysis',
  'freeze-list': 'bookdetails.glossary.freeze_list',
  reused: 'bookdetails.glossary.reused',
  none: 'bookdetails.glossary.none',
  off: 'bookdetails.glossary.none',
};
const glossaryModeTitles = { deep: 'bookdetails.glossary.deep_analysis.title', 'freeze-list': 'bookdetails.glossary.freeze_list.title' };
const intensityLabels = { light: 'bookdetails.intensity.light', standard: 'bookdetails.intensity.standard', strong: 'bookdetails.intensity.strong' };
const fidelityOrder = ['lost_inline_markup', 'lost_link_text', 'lost_link_target', 'lost_anchor', 'lost_br_newline', 'lost_img'];
const causes = new Set(['input_tokens', 'output_tokens', 'cache_reads', 'cache_writes']);

export function modeLabel(mode) {
  return labelFrom(modeLabels, mode);
}

function labelFrom(table, value) {
  if (typeof value !== 'string' || !value) return null;
  return Object.hasOwn(table, value) ? uiText(table[value]) : value;
}

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const above0 = (v) => isNum(v) && v > 0;
const hasText = (key) => uiText(key, { defaultValue: '\u0000' }) !== '\u0000';

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

// rows: [label, value, hover?]; empty values (and "None" in run summaries) are skipped.
function section(title, rows, skipNone) {
  const box = el('div', 'bd-section');
  box.append(el('h3', '', title));
  const dl = el('dl', 'bd-dl');
  for (const [label, value, hover] of rows) {
    if (value === null || value === undefined || value === '' || (skipNone && value === 'None')) continue;
    const dt = el('dt', '', label);
    const dd = el('dd', '', String(value));
    if (hover) {
      dt.title = hover;
      dd.title = hover;
    }
    dl.append(dt, dd);
  }
  box.append(dl);
  return box;
}

const field = (key) => uiText(`bookdetails.field.${key}`);
const fieldTitle = (key) => uiText(`bookdetails.field.${key}.title`);

function wrongLanguageValue(record) {
  if (!above0(record.wrong_language_chapters)) return null;
  if (typeof record.wrong_language_detected === 'string') {
    return uiText('bookdetails.value.wrongLanguage', { count: record.wrong_language_chapters, detected: record.wrong_language_detected });
  }
  return record.wrong_language_chapters;
}

function waitRows(record) {
  return [
    [field('rateLimitWaits'), above0(record.rate_limit_waits) ? record.rate_limit_waits : null, fieldTitle('rateLimitWaits')],
    [field('providerRetries'), above0(record.provider_retry_waits) ? record.provider_retry_waits : null, fieldTitle('providerRetries')],
    [field('blocksRescued'), above0(record.blocks_rescued) ? record.blocks_rescued : null, fieldTitle('blocksRescued')],
  ];
}

function costOf(summary) {
  if (isNum(summary.cost_usd)) return { amount: summary.cost_usd + (isNum(summary.glossary_cost_usd) ? summary.glossary_cost_usd : 0), currency: 'USD' };
  if (isNum(summary.cost_eur)) return { amount: summary.cost_eur, currency: 'EUR' };
  return null;
}

function fidelityRows(part) {
  if (!part || !above0(part.blocks_compared)) return [];
  const rows = [];
  const findings = part.findings && typeof part.findings === 'object' ? part.findings : {};
  const kinds = Object.keys(findings);
  if (!kinds.length) {
    rows.push([field('fidelity'), uiText('bookdetails.value.fidelityClean', { blocks: part.blocks_compared }), fieldTitle('fidelity')]);
  } else {
    const ordered = [...fidelityOrder.filter((k) => kinds.includes(k)), ...kinds.filter((k) => !fidelityOrder.includes(k))];
    for (const kind of ordered) {
      const key = `bookdetails.field.fidelity.${kind}`;
      const finding = findings[kind] ?? {};
      rows.push([
        hasText(key) ? uiText(key) : kind,
        uiText('bookdetails.value.fidelityLoss', { blocks: finding.blocks ?? 0, chapters: finding.chapters ?? 0 }),
        hasText(`${key}.title`) ? uiText(`${key}.title`) : '',
      ]);
    }
  }
  if (above0(part.chapters_skipped)) rows.push([field('fidelitySkipped'), part.chapters_skipped, fieldTitle('fidelitySkipped')]);
  return rows;
}

export function renderRunSummary(title, summary, extraRows = [], fidelity = null) {
  if (!summary || typeof summary !== 'object') return null;
  const cost = costOf(summary);
  const rows = [
    [field('model'), summaryModel(summary)],
    [field('mode'), labelFrom(modeLabels, summary.mode)],
    [field('glossary'), labelFrom(glossaryModeLabels, summary.glossary_mode), glossaryModeTitles[summary.glossary_mode] ? uiText(glossaryModeTitles[summary.glossary_mode]) : ''],
    [field('intensity'), labelFrom(intensityLabels, summary.intensity)],
    ...extraRows,
    [field('chapters'), isNum(summary.translatable_chapters) ? summary.translatable_chapters : isNum(summary.total_chapters) ? summary.total_chapters : null],
    [field('time'), runTimeText(summary.started_at, summary.finished_at)],
    [field('cost'), cost ? formatMoney(cost.amount, cost.currency) : null],
  ];
  if (cost?.currency === 'USD' && above0(summary.glossary_cost_usd)) {
    rows.push([
      field('cost.split'),
      uiText('bookdetails.field.cost.splitValue', { translation: summary.cost_usd.toFixed(2), glossary: summary.glossary_cost_usd.toFixed(2) }),
    ]);
  }
  let savings = null;
  if (isNum(summary.cache_savings_usd)) savings = summary.cache_savings_usd > 0 ? `$${summary.cache_savings_usd.toFixed(2)}` : null;
  else if (above0(summary.cache_savings_eur)) savings = `€${summary.cache_savings_eur.toFixed(2)}`;
  rows.push([field('cache_savings'), savings]);
  rows.push([field('untranslated'), above0(summary.untranslated_blocks) ? summary.untranslated_blocks : null]);
  const residue = summary.source_script_residue;
  rows.push([field('sourceScriptResidue'), isNum(residue?.nodes) && residue.nodes >= 3 ? uiText('bookdetails.value.sourceScriptResidue', { nodes: residue.nodes, chars: residue.chars ?? 0 }) : null]);
  rows.push([field('wrongLanguage'), wrongLanguageValue(summary)]);
  rows.push(...waitRows(summary));
  rows.push([field('batchSplits'), above0(summary.split_fallback_events) ? summary.split_fallback_events : null, fieldTitle('batchSplits')]);
  rows.push([field('temperature'), isNum(summary.translate_temperature) ? summary.translate_temperature : null]);
  rows.push([field('critic_calls'), isNum(summary.critic_stats?.critic_calls) ? summary.critic_stats.critic_calls : null, fieldTitle('critic_calls')]);
  const realigned = summary.realign_stats?.polish_response_realigned;
  if (above0(realigned)) {
    rows.push([field('realigned'), realigned, fieldTitle('realigned')]);
    const rescued = summary.realign_stats.polish_blocks_rescued_after_realign;
    rows.push([field('realignRescued'), above0(rescued) ? rescued : null, fieldTitle('realignRescued')]);
  }
  const comparison = summary.comparison;
  if (comparison && isNum(comparison.delta_pct) && isNum(comparison.n)) {
    const pct = Math.round(comparison.delta_pct);
    const known = typeof comparison.cause === 'string' && causes.has(comparison.cause);
    const value = known
      ? uiText('debrief.value.vsUsualBecause', { pct, n: comparison.n, cause: uiText(`debrief.cause.${comparison.cause}`) })
      : uiText('debrief.value.vsUsual', { pct, n: comparison.n });
    rows.push([uiText('debrief.field.vsUsual'), value, uiText('debrief.field.vsUsual.title')]);
  }
  if (isNum(summary.cost_estimate_usd) && cost?.currency === 'USD') {
    const estimate = summary.cost_estimate_usd;
    let value = formatMoney(estimate);
    if (estimate > 0) {
      // The estimate priced the last run; the book's cost also holds its earlier runs.
      const spent = isNum(summary.run_cost_usd) ? summary.run_cost_usd + (isNum(summary.glossary_cost_usd) ? summary.glossary_cost_usd : 0) : cost.amount;
      const delta = Math.round(((spent - estimate) / estimate) * 100);
      value = uiText('bookdetails.value.estimate', { estimate: formatMoney(estimate), delta: delta === 0 ? uiText('bookdetails.value.estimate.onTarget') : signedPercent(delta) });
    }
    rows.push([field('estimate'), value, fieldTitle('estimate')]);
  }
  rows.push(...fidelityRows(fidelity));
  return section(title, rows, true);
}

export function renderFailedRunSummary(record) {
  if (!record || typeof record !== 'object') return null;
  let kept = null;
  if (above0(record.chapters_written)) {
    kept = isNum(record.total_chapters)
      ? uiText('debrief.value.chaptersKept', { done: record.chapters_written, total: record.total_chapters })
      : uiText('debrief.value.chaptersKeptNoTotal', { done: record.chapters_written });
  }
  let spent = null;
  if (isNum(record.cost_usd)) {
    spent = above0(record.cost_estimate_usd)
      ? uiText('debrief.value.spentOfQuote', { spent: formatMoney(record.cost_usd), quoted: formatMoney(record.cost_estimate_usd) })
      : formatMoney(record.cost_usd);
  }
  return section(
    uiText('debrief.section.failedRun'),
    [
      [field('model'), typeof record.model === 'string' ? modelLabel(record.model) : null],
      [uiText('debrief.field.gotThrough'), kept, uiText('debrief.field.gotThrough.title')],
      [uiText('debrief.field.spentBeforeStopping'), spent, uiText('debrief.field.spentBeforeStopping.title')],
      [field('wrongLanguage'), wrongLanguageValue(record)],
      [uiText('debrief.field.criticFailed'), above0(record.critic_failed) ? record.critic_failed : null],
      ...waitRows(record),
    ],
    false,
  );
}

export async function setRating(entry, phase, rating) {
  const field = phase === 'polish' ? 'polish_rating' : 'rating';
  const clearing = rating === null || entry[field] === rating;
  try {
    if (clearing) await invoke('clear_book_rating', { epubId: entry.epub_id, phase });
    else await invoke('set_book_rating', { epubId: entry.epub_id, phase, rating });
  } catch (error) {
    debugLog(`[rating] ${rating === null ? 'clear' : 'set'} error: ${errorText(error)}`);
    return false;
  }
  entry[field] = clearing ? null : rating;
  app.loadLibrary();
  return true;
}

export function renderRatingControl(entry, phase, heading, hint) {
  const box = el('div', 'bd-section bd-rating');
  box.dataset.phase = phase;
  box.append(el('h3', '', heading), el('p', 'modal-hint', hint));
  const control = el('div', 'rating-control');
  const current = () => (phase === 'polish' ? entry.polish_rating : entry.rating);
  const buttons = ratingValues.map((key) => {
    const button = el('button', `btn-secondary btn-small rating-btn rating-${key}`, uiText(`library.rating.${key}`));
    button.type = 'button';
    button.dataset.rating = key;
    return button;
  });
  const clear = el('button', 'btn-link rating-clear', uiText('bookdetails.rating.clear'));
  clear.type = 'button';
  const paint = () => {
    for (const button of buttons) {
      const on = button.dataset.rating === current();
      button.classList.toggle('rating-active', on);
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    clear.hidden = !current();
  };
  for (const button of buttons) {
    button.addEventListener('click', async () => {
      if (await setRating(entry, phase, button.dataset.rating)) paint();
    });
  }
  clear.addEventListener('click', async () => {
    if (await setRating(entry, phase, null)) paint();
  });
  control.append(...buttons, clear);
  box.append(control);
  paint();
  return box;
}

// Cap log members as entries, newest first.
export function capLogEntries(log) {
  if (!log || typeof log !== 'object' || Array.isArray(log)) return [];
  const entries = [];
  for (const [name, raw] of Object.entries(log)) {
    const value = typeof raw === 'number' ? { cap: raw } : raw && typeof raw === 'object' ? raw : {};
    if (!isNum(value.cap) || value.cap < 1) continue;
    entries.push({
      chapter: typeof value.chapter === 'string' && value.chapter.trim() ? value.chapter : name,
      cap: value.cap,
      blocks: above0(value.blocks) ? value.blocks : null,
      halvings: above0(value.halvings) ? value.halvings : 1,
      at: isNum(value.at) ? value.at : 0,
    });
  }
  return entries.sort((a, b) => b.at - a.at);
}

function capLogSection(log) {
  const entries = capLogEntries(log);
  if (!entries.length) return null;
  const box = el('div', 'bd-section');
  box.append(el('h3', '', uiText('bookdetails.capLog.heading', { count: entries.length })), el('p', 'modal-hint', uiText('bookdetails.capLog.hint')));
  const list = el('ul', 'bd-versions');
  for (const e of entries) {
    let text = e.blocks !== null
      ? uiText('bookdetails.capLog.entry', { chapter: e.chapter, blocks: e.blocks, cap: e.cap })
      : uiText('bookdetails.capLog.entryLegacy', { chapter: e.chapter, cap: e.cap });
    if (e.halvings > 1) text += ` ${uiText('bookdetails.capLog.repeats', { count: e.halvings })}`;
    list.append(el('li', '', text));
  }
  box.append(list);
  return box;
}

function fileName(path) {
  return String(path).split('/').pop();
}

// The book the dialog shows, so that a change of language can draw it again.
let shownEntry = null;

export function refreshBookDetails() {
  if (shownEntry && byId('book-details-modal')?.open) openBookDetails(shownEntry);
}

export async function openBookDetails(entry) {
  const dialog = byId('book-details-modal');
  const body = byId('book-details-body');
  if (!dialog || !body) return;
  shownEntry = entry;
  body.textContent = uiText('common.loading');
  if (!dialog.open) openModal(dialog);
  let details;
  try {
    details = await invoke('get_book_details', { epubId: entry.epub_id });
  } catch (error) {
    body.textContent = uiText('bookdetails.load_error', { error: errorText(error) });
    return;
  }
  body.replaceChildren();
  const head = [details.title, details.author, details.language].filter((v) => typeof v === 'string' && v);
  body.append(el('p', 'bd-head', head.length ? head.join(' · ') : entry.epub_id));
  if (details.translate) {
    body.append(renderRatingControl(entry, 'translate', uiText('bookdetails.rating.translate.heading'), uiText('bookdetails.rating.translate.hint')));
  }
  if (details.polish) {
    body.append(renderRatingControl(entry, 'polish', uiText('bookdetails.rating.polish.heading'), uiText('bookdetails.rating.polish.hint')));
  }
  const glossaryRows = [];
  if (details.glossary) {
    if (details.glossary.extract_model) glossaryRows.push([field('glossary_model'), modelLabel(details.glossary.extract_model)]);
    glossaryRows.push([
      field('voice_and_style'),
      details.glossary.voice_style
        ? uiText('bookdetails.field.voice_and_style.yes', { model: modelLabel(details.glossary.voice_style_model ?? '') })
        : uiText('bookdetails.field.voice_and_style.no'),
    ]);
  }
  const translation = renderRunSummary(uiText('bookdetails.section.translation'), details.translate, glossaryRows, details.fidelity?.translate);
  const polish = renderRunSummary(uiText('bookdetails.section.polish'), details.polish, [], details.fidelity?.polish);
  if (translation) body.append(translation);
  if (polish) body.append(polish);
  if (!translation && !polish) body.append(el('p', 'modal-hint', uiText('bookdetails.no_summary')));
  const caps = capLogSection(details.polish_cap_log);
  if (caps) body.append(caps);
  const versions = Array.isArray(details.polish_versions) ? details.polish_versions : [];
  if (versions.length >= 2) {
    const box = el('div', 'bd-section');
    box.append(el('h3', '', uiText('bookdetails.polished_versions_heading', { count: versions.length })));
    const list = el('ul', 'bd-versions');
    for (const v of versions) list.append(el('li', '', fileName(typeof v === 'string' ? v : v?.path ?? v?.name ?? '')));
    box.append(list);
    body.append(box);
  }
}

export async function renderRunDebrief(epubId, outcome, kind) {
  const box = byId('run-debrief');
  if (!box) return;
  box.replaceChildren();
  box.hidden = true;
  if (!epubId) return;
  let details;
  try {
    details = await invoke('get_book_details', { epubId });
  } catch {
    return;
  }
  // The result speaks of the run it ends, as its cost line does; the book's cost with its
  // earlier runs is in its details.
  const runOnly = (summary) => (isNum(summary?.run_cost_usd) ? { ...summary, cost_usd: summary.run_cost_usd } : summary);
  let part;
  if (outcome === 'failed') part = renderFailedRunSummary(details?.run_failure);
  else if (kind === 'polish') part = renderRunSummary(uiText('bookdetails.section.polish'), runOnly(details?.polish), [], details?.fidelity?.polish);
  else part = renderRunSummary(uiText('bookdetails.section.translation'), runOnly(details?.translate), [], details?.fidelity?.translate);
  if (!part) return;
  box.append(part);
  box.hidden = false;
}

export function clearRunDebrief() {
  const box = byId('run-debrief');
  if (!box) return;
  box.replaceChildren();
  box.hidden = true;
}

export async function confirmDeleteBook(epubId, title) {
  const name = title || epubId;
  let ok = false;
  try {
    ok = (await shell.confirm(uiText('library.delete_confirm.message', { name }), { title: uiText('library.delete_confirm.title'), kind: 'warning' })) === true;
  } catch (error) {
    debugLog(`[library] delete confirmation failed: ${errorText(error)}`);
    return;
  }
  if (!ok) return;
  try {
    await invoke('delete_book', { epubId });
  } catch (error) {
    debugLog(`[library] delete_book error: ${errorText(error)}`);
  }
  await app.loadLibrary();
}

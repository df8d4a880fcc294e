// Which chapters of the picked book are translated, and which translated ones are done
// anew. Only departures from the assessment's defaults are kept, for one book at a time;
// the strip, the summary card and the Choose chapters dialog show them, the estimates
// read the shares, and the launch sends them while they belong to the picked book.
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';

export const chapterStripMax = 72;

const sectionOrder = [
  ['front', 'section.frontMatter'],
  ['body', 'section.mainContent'],
  ['back', 'section.backMatter'],
];
const unchangedStates = new Set(['unchanged_skipped', 'unchanged_selected', 'unchanged_unknown']);
const noRedoStates = new Set(['missing', 'no_text']);
// Reason prefixes the assessment writes before the pattern that names the reason.
const reasonPrefixes = ['boilerplate:title-prefix:', 'boilerplate:title:', 'boilerplate:', 'filename:'];
const reasonPatterns = [
  [/cover/, 'reason.cover'],
  [/halftitle|titlepage|title page/, 'reason.titlePage'],
  [/copyright/, 'reason.copyright'],
  [/\btoc\b|contents/, 'reason.contents'],
  [/series/, 'reason.seriesPage'],
  [/dedication/, 'reason.dedication'],
  [/epigraph/, 'reason.epigraph'],
  [/image-only|image only/, 'reason.image'],
  [/endnotes|footnotes|rearnotes|\bnts\b|\bnotes\b/, 'reason.notes'],
  [/index/, 'reason.index'],
  [/biblio/, 'reason.bibliography'],
  [/afterword/, 'reason.afterword'],
  [/appendix/, 'reason.appendix'],
  [/colophon/, 'reason.colophon'],
  [/ackn/, 'reason.acknowledgements'],
  [/about the author/, 'reason.aboutTheAuthor'],
  [/also by/, 'reason.alsoBy'],
  [/user-skipped/, 'reason.skipped'],
];
const stateTexts = {
  missing: ['chapterState.missing', 'chapterState.missing.title'],
  unchanged_selected: ['chapterState.unchangedSelected', 'chapterState.unchangedSelected.title'],
  unchanged_skipped: ['chapterState.unchangedSkipped', 'chapterState.unchangedSkipped.title'],
  unchanged_unknown: ['chapterState.unchangedUnknown', 'chapterState.unchangedUnknown.title'],
  no_text: ['chapterState.noText', 'chapterState.noText.title'],
  unknown: ['chapterState.unknown', 'chapterState.unknown.title'],
  gaps: ['chapterState.gaps', 'chapterState.gaps.title'],
};

// The choices live in the page state with the book they belong to (`overridesPath` or
// `overridesEpubId`); they are never stored, a run carries them.
const overrides = () => (page.chapterOverrideMap ??= new Map()); // chapter id -> included, where it differs from the default
const redo = () => (page.redoChapterIds ??= new Set());
const chapterList = { report: null };

const entriesOf = () => (Array.isArray(chapterList.report?.chapters) ? chapterList.report.chapters : []);
const idsOf = (entry) => (Array.isArray(entry.ids) ? entry.ids : []);
const charsOf = (entry) => (Number.isFinite(entry.chars) ? entry.chars : 0);

export function isIncluded(entry) {
  const key = idsOf(entry)[0];
  if (key !== undefined && overrides().has(key)) return overrides().get(key);
  return !entry.default_skip;
}

export function setIncluded(entry, included) {
  for (const id of idsOf(entry)) {
    if (included === !entry.default_skip) overrides().delete(id);
    else overrides().set(id, included);
  }
}

const inRedo = (entry) => idsOf(entry).some((id) => redo().has(id));

export function willTranslate(entry) {
  if (!isIncluded(entry)) return false;
  return !entry.prior_state || entry.prior_state === 'missing' || inRedo(entry);
}

export function willDiscard(entry) {
  return (entry.prior_state === 'translated' || entry.prior_state === 'gaps') && !isIncluded(entry);
}

// The collections go to a launch only while they belong to the picked book.
function belongsToPickedBook() {
  const state = page.translateViewState;
  if (state?.kind !== 'file-picked') return false;
  if (state.path) return state.path === page.overridesPath;
  return Boolean(page.reusedEpubId) && page.reusedEpubId === page.overridesEpubId;
}

export function chapterOverridesToSend() {
  if (overrides().size === 0 || !belongsToPickedBook()) return null;
  return Object.fromEntries(overrides());
}

export function retranslateIdsToSend() {
  if (redo().size === 0 || !belongsToPickedBook()) return null;
  return [...redo()];
}

function shareOf(count) {
  const entries = entriesOf();
  const total = entries.reduce((sum, entry) => sum + charsOf(entry), 0);
  if (!entries.length || total <= 0) return 1;
  return entries.filter(count).reduce((sum, entry) => sum + charsOf(entry), 0) / total;
}

export function translatedShare() {
  return shareOf(willTranslate);
}

const isReusedBook = () => Boolean(page.overridesEpubId) && !page.overridesPath;
function outsideScope(entry) {
  const scope = new Set(chapterList.report?.glossary_scope ?? []);
  return !idsOf(entry).every((id) => scope.has(id));
}

export function chaptersOutsideGlossaryScope() {
  if (!isReusedBook()) return [];
  return entriesOf().filter((entry) => isIncluded(entry) && outsideScope(entry));
}

export function glossaryScopeShare() {
  if (isReusedBook()) return shareOf((entry) => isIncluded(entry) && outsideScope(entry));
  if (app.glossaryScopeInForce()) return shareOf(isIncluded);
  return 1;
}

export function reasonLabel(reason) {
  if (!reason) return uiText('reason.skipped');
  let text = String(reason).toLowerCase();
  for (const prefix of reasonPrefixes) if (text.startsWith(prefix)) text = text.slice(prefix.length);
  const match = reasonPatterns.find(([pattern]) => pattern.test(text));
  if (match) return uiText(match[1]);
  const rest = text.replace(/[-_]+/g, ' ').trim();
  return rest || uiText('reason.skipped');
}

function looksLikeFileName(label) {
  return !label || /\d{4}/.test(label) || /^[a-z][a-z0-9-]*$/.test(label);
}

const capitalised = (text) => text.charAt(0).toUpperCase() + text.slice(1);

export function displayLabel(entry) {
  const label = entry.label || idsOf(entry)[0] || '';
  if (entry.default_skip && looksLikeFileName(entry.label ?? '')) return capitalised(reasonLabel(entry.skip_reason));
  return label;
}

export function selectionSummary(entries = entriesOf()) {
  const total = entries.length;
  const included = entries.filter(isIncluded).length;
  if (entries.some((entry) => entry.prior_state)) {
    const translated = entries.filter(willTranslate).length;
    const reused = included - translated;
    const discarded = entries.filter(willDiscard).length;
    const suffix = discarded > 0 ? ` · ${uiText('chapterSelection.discarding', { count: discarded })}` : '';
    if (translated === 0) return uiText('chapterSelection.allReused', { count: reused }) + suffix;
    if (reused > 0) return uiText('chapterSelection.redoWithReuse', { count: translated, total, reused }) + suffix;
    return uiText('chapterSelection.redo', { count: translated, total }) + suffix;
  }
  const generic = uiText('reason.skipped');
  const reasons = [...new Set(entries.filter((entry) => !isIncluded(entry)).map((entry) => reasonLabel(entry.skip_reason)))].filter(
    (reason) => reason !== generic,
  );
  let suffix = '';
  if (reasons.length > 3) {
    suffix = ` · ${uiText('chapterSelection.skippingMore', { reasons: reasons.slice(0, 3).join(', '), count: reasons.length - 3 })}`;
  } else if (reasons.length) {
    suffix = ` · ${uiText('chapterSelection.skipping', { reasons: reasons.join(', ') })}`;
  }
  return uiText('chapterSelection.fresh', { count: included, total }) + suffix;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function tileTitle(entry, number) {
  const head = `${number}. ${displayLabel(entry)}`;
  if (isIncluded(entry)) return entry.words > 0 ? `${head} · ${uiText('chapterModal.words', { count: entry.words })}` : head;
  return `${head} · ${reasonLabel(entry.skip_reason)}`;
}

export function renderChapterStrip(entries = entriesOf()) {
  const strip = byId('chapter-strip');
  if (!strip) return;
  const overflow = entries.length > chapterStripMax;
  const shown = overflow ? entries.slice(0, chapterStripMax - 1) : entries;
  const tiles = shown.map((entry, index) => {
    const tile = element('span', 'chapter-tile', String(index + 1));
    if (willTranslate(entry)) tile.classList.add('cs-on');
    else if (isIncluded(entry)) tile.classList.add('cs-reused');
    else tile.classList.add('cs-skip');
    tile.title = tileTitle(entry, index + 1);
    tile.addEventListener('click', () => openChapterDialog(entry.order));
    return tile;
  });
  if (overflow) {
    const more = element('span', 'chapter-tile chapter-strip-more', uiText('chapterStrip.more', { count: entries.length - (chapterStripMax - 1) }));
    more.addEventListener('click', () => openChapterDialog(null));
    tiles.push(more);
  }
  strip.replaceChildren(...tiles);
}

function dialogSubtitle() {
  const estimate = app.estimateSetupCost();
  let cost = '';
  if (app.isFreeRun()) cost = ` · ${uiText('estimate.freeOnGoogleFreeTier')}`;
  else if (estimate?.unpriced?.length) cost = ` · ${uiText('estimate.costVariesByModel')}`;
  else if (estimate && Number.isFinite(estimate.total)) cost = ` · ≈ $${estimate.total.toFixed(2)}`;
  return uiText('chapterModal.translating', { summary: selectionSummary(), cost });
}

export function refreshChapterSelection() {
  const sub = byId('chapter-chip-sub');
  if (sub) sub.textContent = selectionSummary();
  renderChapterStrip();
  app.refreshSetupPanel();
  const modalSub = byId('chapter-modal-sub');
  if (modalSub) modalSub.textContent = dialogSubtitle();
}

function stateChip(entry) {
  if (willDiscard(entry)) {
    const chip = element('span', 'cm-state cm-state-discard', uiText('chapterState.discarding'));
    chip.title = uiText('chapterState.discarding.title');
    return chip;
  }
  const state = entry.prior_state;
  const count = Number(entry.unchanged_blocks) || 0;
  const total = Number(entry.total_blocks) || 0;
  let text;
  let title;
  if (stateTexts[state]) {
    text = uiText(stateTexts[state][0]);
    title = uiText(stateTexts[state][1], { count: state === 'unchanged_selected' ? total : count, total });
  } else if (count > 0 && total > 0) {
    text = uiText('chapterState.translatedPartial', { count });
    title = uiText('chapterState.translatedPartial.title', { count, total });
  } else {
    text = uiText('chapterState.translated');
    title = uiText('chapterState.translated.title');
  }
  const chip = element('span', `cm-state cm-state-${state}`, text);
  chip.title = title;
  return chip;
}

function redoToggle(entry) {
  const label = element('label', 'cm-redo');
  const box = element('input');
  box.type = 'checkbox';
  const sync = () => {
    const on = inRedo(entry);
    box.checked = on;
    label.classList.toggle('cm-redo-on', on);
    if (on) label.title = uiText('chapterRedo.on.title');
    else if (entry.prior_state === 'translated' || entry.prior_state === 'gaps') label.title = uiText('chapterRedo.off.replace.title');
    else label.title = uiText('chapterRedo.off.title');
  };
  box.addEventListener('change', () => {
    for (const id of idsOf(entry)) {
      if (box.checked) redo().add(id);
      else redo().delete(id);
    }
    sync();
    refreshChapterSelection();
  });
  label.append(box, element('span', '', uiText('chapterRedo.label')));
  sync();
  return label;
}

// The row's chips after the label: reason and words, or the state and Re-translate.
function rowExtras(entry) {
  if (!entry.prior_state) {
    const extras = [];
    const reason = reasonLabel(entry.skip_reason);
    if (entry.default_skip && !displayLabel(entry).toLowerCase().includes(reason.toLowerCase())) extras.push(element('span', 'cm-reason', reason));
    if (entry.words > 0) extras.push(element('span', 'cm-wc', uiText('chapterModal.words', { count: entry.words })));
    return extras;
  }
  const extras = [stateChip(entry)];
  const unchangedAndIncluded = unchangedStates.has(entry.prior_state) && isIncluded(entry);
  if (!noRedoStates.has(entry.prior_state) && !unchangedAndIncluded) extras.push(redoToggle(entry));
  return extras;
}

function renderRow(entry, row) {
  const box = element('input');
  box.type = 'checkbox';
  box.checked = isIncluded(entry);
  const text = element('span', 'cm-text');
  text.append(element('span', 'cm-label', displayLabel(entry)));
  if (entry.preview) text.append(element('span', 'cm-preview', entry.preview));
  const main = element('label', 'cm-main');
  main.append(box, text);
  const chips = element('span', 'cm-chips');
  chips.append(...rowExtras(entry));
  row.replaceChildren(main, chips);
  row.classList.toggle('cm-off', !box.checked);
  box.addEventListener('change', () => {
    setIncluded(entry, box.checked);
    if (unchangedStates.has(entry.prior_state)) {
      for (const id of idsOf(entry)) {
        if (box.checked) redo().add(id);
        else redo().delete(id);
      }
    }
    renderRow(entry, row);
    updateBulkButtons();
    refreshChapterSelection();
  });
}

const sectionOf = (entry) => (entry.section === 'front' || entry.section === 'back' ? entry.section : 'body');
const bulkGroups = [];

function updateBulkButtons() {
  for (const { entries, all, none } of bulkGroups) {
    all.disabled = entries.every(isIncluded);
    none.disabled = entries.every((entry) => !isIncluded(entry));
  }
}

export function renderChapterList() {
  const body = byId('chapter-modal-body');
  if (!body) return;
  bulkGroups.length = 0;
  const nodes = [];
  for (const [section, key] of sectionOrder) {
    const entries = entriesOf().filter((entry) => sectionOf(entry) === section);
    if (!entries.length) continue;
    const head = element('div', 'cm-section-head');
    const all = element('button', 'btn-link cm-bulk', uiText('chapterModal.translateAll'));
    const none = element('button', 'btn-link cm-bulk', uiText('chapterModal.skipAll'));
    all.type = none.type = 'button';
    head.append(element('span', 'cm-section-name', uiText(key)), element('span', 'cm-section-count', String(entries.length)), all, none);
    nodes.push(head);
    const rows = [];
    let part;
    for (const entry of entries) {
      if (section === 'body' && entry.part !== part) {
        part = entry.part;
        if (part) nodes.push(element('div', 'csp-part', part));
      }
      const row = element('div', 'cm-row');
      row.dataset.order = String(entry.order);
      renderRow(entry, row);
      rows.push([entry, row]);
      nodes.push(row);
    }
    // Bulk buttons change inclusion only; the redo set and state chips stay as they are.
    const bulk = (included) => {
      for (const [entry, row] of rows) {
        setIncluded(entry, included);
        row.querySelector('.cm-main input').checked = included;
        row.classList.toggle('cm-off', !included);
      }
      updateBulkButtons();
      refreshChapterSelection();
    };
    all.addEventListener('click', () => bulk(true));
    none.addEventListener('click', () => bulk(false));
    bulkGroups.push({ entries, all, none });
  }
  body.replaceChildren(...nodes);
  updateBulkButtons();
}

export function openChapterDialog(order) {
  const dialog = byId('chapter-modal');
  if (!dialog) return;
  renderChapterList();
  refreshChapterSelection();
  openModal(dialog);
  const body = byId('chapter-modal-body');
  const row = order === null || order === undefined ? null : body?.querySelector(`.cm-row[data-order="${CSS.escape(String(order))}"]`);
  if (row) row.scrollIntoView({ block: 'center' });
  else if (body) body.scrollTop = 0;
}

let dialogWired = false;
function wireChapterDialog() {
  if (dialogWired) return;
  const dialog = byId('chapter-modal');
  if (!dialog) return;
  dialogWired = true;
  const close = () => dialog.close();
  byId('chapter-modal-close')?.addEventListener('click', close);
  byId('chapter-modal-done')?.addEventListener('click', close);
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) close();
  });
  byId('chapter-modal-reset')?.addEventListener('click', () => {
    overrides().clear();
    redo().clear();
    renderChapterList();
    refreshChapterSelection();
  });
}

export function clearChapterChoices() {
  overrides().clear();
  redo().clear();
  page.overridesPath = null;
  page.overridesEpubId = null;
}

// A glossary-first run made the picked file a library book: the choices follow it.
export function moveChapterChoicesTo(epubId) {
  if (overrides().size === 0) return;
  page.overridesEpubId = epubId;
}

// Loads a library book's last choices, as its assessment reports them.
export function loadChapterOverrides(overrides) {
  overrides().clear();
  for (const [id, included] of Object.entries(overrides ?? {})) {
    if (typeof included === 'boolean') overrides().set(id, included);
  }
}

export function buildChapterPanel(report, { path = page.assessedPath ?? null, epubId = page.assessedEpubId ?? null } = {}) {
  const panel = byId('chapter-selection-panel');
  chapterList.report = report ?? null;
  if (!panel) return;
  if (entriesOf().length <= 1) {
    panel.hidden = true;
    panel.replaceChildren();
    return;
  }
  wireChapterDialog();
  panel.hidden = false;
  page.overridesPath = path;
  page.overridesEpubId = epubId;
  const strip = element('div', 'chapter-strip');
  strip.id = 'chapter-strip';
  strip.setAttribute('aria-hidden', 'true');
  const card = element('button', 'csp-summary-card');
  card.type = 'button';
  card.id = 'csp-summary-card';
  const sub = element('span', 'csp-summary-sub');
  sub.id = 'chapter-chip-sub';
  const text = element('span', 'csp-summary-text');
  text.append(element('span', 'csp-summary-title', uiText('chapterModal.chaptersChipTitle')), sub);
  card.append(element('span', 'csp-summary-icon', '☰'), text, element('span', 'csp-summary-cta', uiText('chapterModal.chooseCta')));
  card.addEventListener('click', () => openChapterDialog(null));
  panel.replaceChildren(strip, card);
  refreshChapterSelection();
}

// A bound pile's chapters from articles kept as they are ("a005_…") are not translated.
export function untickKeptChapters(prefixes) {
  if (prefixes.length === 0 || entriesOf().length === 0) return 0;
  let unticked = 0;
  for (const entry of entriesOf()) {
    const entryIds = idsOf(entry);
    if (entryIds.length > 0 && entryIds.every((id) => prefixes.some((p) => id.startsWith(p)))) {
      setIncluded(entry, false);
      unticked += 1;
    }
  }
  return unticked;
}

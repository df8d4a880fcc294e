// The glossary editor: opening a book's glossary, the screen around the lists, reading
// the screen back into a glossary, and saving it. The form elements are the one copy of
// the glossary being edited.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { wireInfoPopover } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { isBuilt } from '../shell/not_built.js';
import { showTab, switchTab } from '../shell/tabs.js';
import { app } from '../shell/wiring.js';
import { authoredKeys, emptyGlossary, isMissingGlossary, occurrenceLookup, rewriteGlossary } from './model.js';
import { ed, el, isReviewing, keyed, select, showStatus } from './parts.js';
import { listKeys, namesPanel, phrasesPanel, termsPanel } from './lists.js';
import {
  cancelUndo,
  refreshBlanksLabel,
  refreshSummary,
  removeWithUndo,
  runClashCheck,
  scheduleClashCheck,
  sizeAreas,
  sizeChip,
  sizeOneArea,
  summaryBar,
  tailItems,
} from './tools.js';
import { hasVoiceTab, readVoice, voicePanel } from './voice.js';

const setView = (state) => app.setTranslateViewState(state);
const body = () => byId('glossary-edit-body');
const parse = (text) => (typeof text === 'string' ? JSON.parse(text) : text);

// ---- Opening ----

export async function openGlossaryEditor(epubId, path, name, costUsd = null) {
  app.stopJobWatchdog();
  app.setRunBook(epubId);
  page.glossaryReviewBook = { epubId, path: path ?? '', name: name ?? '' };
  ed.compareEntry = null;
  page.glossaryReviewHasTranslation = false;
  setView({ kind: 'glossary-review', epubId, path: path ?? '', name: name ?? '' });
  checkCompare(epubId);
  showStatus('');
  const cost = byId('glossary-edit-cost');
  if (cost) {
    cost.hidden = !(typeof costUsd === 'number' && costUsd > 0);
    if (!cost.hidden) cost.textContent = uiText('glossaryEdit.cost', { cost: costUsd.toFixed(2) });
  }
  ed.glossaryLoadError = null;
  ed.loadedGlossary = emptyGlossary();
  ed.occurrenceCounts = null;
  ed.seriesMerge = null;
  ed.editorBaseline = null;
  cancelUndo();
  body().replaceChildren();
  try {
    const loaded = parse(await invoke('get_glossary', { epubId }));
    ed.loadedGlossary = loaded && typeof loaded === 'object' && !Array.isArray(loaded) ? loaded : emptyGlossary();
  } catch (error) {
    const text = errorText(error);
    if (!isMissingGlossary(text)) ed.glossaryLoadError = text;
  }
  if (!stillOpen(epubId)) return;
  if (ed.glossaryLoadError !== null) {
    const paragraph = el('p', 'ge-load-error', uiText('glossaryEdit.couldNotLoad', { error: ed.glossaryLoadError }));
    body().replaceChildren(paragraph);
    takeBaseline();
    return;
  }
  ed.occurrenceCounts = await readOccurrences(epubId);
  if (ed.occurrenceCounts === null) ed.occurrenceCounts = await countOccurrences(epubId);
  ed.seriesMerge = await readOptional('get_series_merge', epubId);
  if (!stillOpen(epubId)) return;
  renderGlossaryEditor(ed.loadedGlossary);
  takeBaseline();
}

const stillOpen = (epubId) => isReviewing() && page.glossaryReviewBook?.epubId === epubId;

async function readOptional(command, epubId) {
  try {
    const value = parse(await invoke(command, { epubId }));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const readOccurrences = (epubId) => readOptional('get_glossary_occurrences', epubId);

async function countOccurrences(epubId) {
  const progress = byId('glossary-edit-progress');
  body().hidden = true;
  if (progress) {
    progress.textContent = uiText('glossaryEdit.counting');
    progress.hidden = false;
  }
  let counts = null;
  try {
    const reply = await invoke('count_glossary_occurrences', { epubId });
    if (reply?.ok === true) counts = await readOccurrences(epubId);
  } catch {
    counts = null;
  }
  if (progress) progress.hidden = true;
  body().hidden = false;
  return counts;
}

// Compare & Edit is offered for a book with a translation to compare.
async function checkCompare(epubId) {
  byId('glossary-edit-compare-btn').hidden = true;
  // Compare & Edit comes with its own build; until then the button stays hidden.
  if (!isBuilt(app.openCompareForBook)) return;
  let entry = null;
  try {
    entry = (await app.findLibraryEntry(epubId)) ?? null;
  } catch {
    entry = null;
  }
  if (!entry) {
    try {
      const books = await invoke('list_library');
      entry = (Array.isArray(books) ? books : []).find((b) => b?.epub_id === epubId) ?? null;
    } catch (error) {
      debugLog(`[library] ${epubId}: ${errorText(error)}`);
    }
  }
  if (!entry || !stillOpen(epubId) || ['preview', 'glossary', 'draft', 'in_progress'].includes(entry.status)) return;
  ed.compareEntry = entry;
  page.glossaryReviewHasTranslation = true;
  byId('glossary-edit-compare-btn').hidden = false;
}

function takeBaseline() {
  try {
    ed.editorBaseline = JSON.stringify(collectGlossaryFromEditor());
  } catch {
    ed.editorBaseline = null;
  }
}

// ---- Rendering ----

const tabs = [
  ['names', 'glossaryEdit.tab.names'],
  ['terms', 'glossaryEdit.tab.terms'],
  ['phrases', 'glossaryEdit.tab.phrases'],
  ['voice', 'glossaryEdit.tab.voice'],
];

export function renderGlossaryEditor(glossary) {
  const root = body();
  root.replaceChildren();
  ed.refreshSummary = null;
  ed.panels = {};
  ed.nextOrd = 0;
  cancelUndo();
  ed.nameCount = occurrenceLookup(ed.occurrenceCounts?.names);
  ed.termCount = occurrenceLookup(ed.occurrenceCounts?.terms);
  ed.authored = authoredKeys(ed.loadedGlossary);
  ed.shown = { voiceTab: false, voiceSection: false, renderings: false, threshold: false };
  const fragment = document.createDocumentFragment();
  if (ed.seriesMerge) fragment.append(seriesPanel(ed.seriesMerge));
  fragment.append(settingsRow(glossary));
  const names = namesPanel(glossary);
  const terms = termsPanel(glossary);
  ed.panels.terms = terms.panel;
  const phrases = phrasesPanel(glossary);
  ed.shown.voiceTab = hasVoiceTab(glossary);
  const voice = ed.shown.voiceTab ? voicePanel(glossary) : null;
  const panels = { names: names.panel, terms: terms.panel, phrases: phrases.panel, voice: voice?.panel };
  ed.panels = { ...ed.panels, ...panels };
  const counts = { names: names.count, terms: terms.count, phrases: phrases.count };
  const strip = el('div', 'ge-tabs');
  strip.setAttribute('role', 'tablist');
  for (const [id, key] of tabs) {
    if (!panels[id]) continue;
    const tab = el('button', 'ge-tab');
    tab.type = 'button';
    tab.setAttribute('role', 'tab');
    tab.dataset.geTabBtn = id;
    tab.append(keyed('span', '', key));
    if (id in counts) tab.append(el('span', 'ge-tab-count', String(counts[id])));
    tab.addEventListener('click', () => showEditorTab(id));
    strip.append(tab);
    panels[id].setAttribute('role', 'tabpanel');
  }
  const empty = counts.names === 0 && listLength(glossary.names) === 0 && listLength(glossary.terms) === 0 && listLength(glossary.idiomatic_phrases) === 0;
  if (empty && !voice) fragment.append(keyed('p', 'ge-empty', 'glossaryEdit.emptyState'));
  fragment.append(summaryBar(summaryActions), strip);
  for (const [id] of tabs) if (panels[id]) fragment.append(panels[id]);
  root.append(fragment);
  const voiceOnly = voice && empty;
  setI18nText(byId('glossary-edit-title'), voiceOnly ? 'glossaryEdit.title.voice' : 'glossaryEdit.title');
  setI18nText(byId('glossary-edit-sub'), voiceOnly ? 'glossaryEdit.subtitle.voice' : 'glossaryEdit.subtitle');
  const first = ['names', 'terms', 'phrases'].find((id) => listLength(glossary[{ names: 'names', terms: 'terms', phrases: 'idiomatic_phrases' }[id]]) > 0) ?? (voice ? 'voice' : 'names');
  showEditorTab(first, false);
  refreshBlanksLabel();
  refreshSummary();
  runClashCheck();
  requestAnimationFrame(() => sizeAreas(panels[first]));
}

const listLength = (value) => (Array.isArray(value) ? value.length : 0);

export function showEditorTab(id, size = true) {
  for (const tab of body().querySelectorAll('[data-ge-tab-btn]')) {
    const chosen = tab.dataset.geTabBtn === id;
    tab.classList.toggle('is-active', chosen);
    tab.setAttribute('aria-selected', String(chosen));
  }
  for (const panel of body().querySelectorAll('.ge-panel')) panel.hidden = panel.dataset.geTab !== id;
  if (size) sizeAreas(ed.panels[id]);
}

const summaryActions = {
  toThreshold() {
    showEditorTab('terms');
    const select = byId('ge-min-term-occurrences');
    select?.scrollIntoView({ block: 'center' });
    select?.focus();
  },
  toBlanks() {
    showEditorTab('terms');
    const box = byId('ge-terms-blanks-only');
    if (!box) return;
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    box.scrollIntoView({ block: 'center' });
  },
  toFirstDup() {
    const first = body().querySelector('.ge-dup');
    if (!first) return;
    showEditorTab(first.closest('.ge-panel').dataset.geTab);
    const details = first.closest('.ge-tail');
    if (details) details.open = true;
    first.scrollIntoView({ block: 'center' });
    first.querySelector('input')?.focus();
  },
  openTails() {
    for (const details of body().querySelectorAll('.ge-tail')) {
      if (tailItems(details).length > 0) details.open = true;
    }
    sizeAreas(body());
    refreshSummary();
  },
};

function settingsRow(glossary) {
  const row = el('div', 'ge-settings');
  const formality = el('div', 'ge-setting');
  const formalitySelect = select('data-ge-setting', 'formality', [
    ['auto', uiText('glossaryEdit.formality.auto')],
    ['formal', uiText('glossaryEdit.formality.formal')],
    ['informal', uiText('glossaryEdit.formality.informal')],
    ['neutral', uiText('glossaryEdit.formality.neutral')],
  ], lowerOr(glossary.formality));
  formalitySelect.id = 'ge-formality';
  const formalityLabel = el('label', 'ge-field');
  formalityLabel.append(keyed('span', 'ge-field-label', 'glossaryEdit.formality.label'), formalitySelect);
  formality.append(keyed('h4', 'ge-subtitle', 'glossaryEdit.formality.title'), formalityLabel);
  const policy = el('div', 'ge-setting');
  const title = el('div', 'ge-title-row');
  const info = el('button', 'info-btn', '?');
  info.type = 'button';
  info.setAttribute('aria-label', uiText('glossaryEdit.namePolicy.info.aria'));
  info.setAttribute('aria-expanded', 'false');
  const popover = el('div', 'info-popover ge-popover');
  popover.hidden = true;
  popover.append(keyed('p', '', 'glossaryEdit.namePolicy.hint'));
  title.append(keyed('h4', 'ge-subtitle', 'glossaryEdit.namePolicy.title'), info, popover);
  wireInfoPopover(info, popover, null);
  const policySelect = select('data-ge-setting', 'name_policy', [
    ['auto', uiText('glossaryEdit.formality.auto')],
    ['domesticate', uiText('glossaryEdit.namePolicy.domesticate')],
    ['preserve', uiText('glossaryEdit.namePolicy.preserve')],
  ], lowerOr(glossary.name_policy));
  policySelect.id = 'ge-name-policy';
  const policyLabel = el('label', 'ge-field');
  policyLabel.append(keyed('span', 'ge-field-label', 'glossaryEdit.namePolicy.label'), policySelect);
  policy.append(title, policyLabel, keyed('p', 'ge-hint', 'glossaryEdit.namePolicy.hintShort'));
  row.append(formality, policy);
  return row;
}

const lowerOr = (value) => (typeof value === 'string' && value !== '' ? value.toLowerCase() : 'auto');

function seriesPanel(merge) {
  const panel = el('section', 'ge-series');
  const title = typeof merge.seed_title === 'string' ? merge.seed_title : String(merge.seed_epub_id ?? '');
  panel.append(
    el('h4', 'ge-subtitle', uiText('glossaryEdit.series.heading', { title })),
    el('p', 'ge-hint', uiText('glossaryEdit.series.counts', { carried: merge.total_carried ?? 0, added: merge.total_added ?? 0 })),
  );
  for (const o of Array.isArray(merge.overrides) ? merge.overrides : []) {
    const setting = uiText(`glossaryEdit.series.override.${o?.field}`, { defaultValue: String(o?.field ?? '') });
    const both = typeof o?.kept === 'string' && typeof o?.found === 'string';
    const key = both ? 'glossaryEdit.series.overrideKept' : 'glossaryEdit.series.overrideKeptPlain';
    panel.append(el('p', 'ge-series-override', uiText(key, { setting, kept: o?.kept, found: o?.found, title })));
  }
  const conflicts = Array.isArray(merge.conflicts) ? merge.conflicts : [];
  if (conflicts.length > 0) {
    panel.append(el('h5', 'ge-subtitle', uiText('glossaryEdit.series.conflictsHeading', { count: conflicts.length })));
    conflicts.forEach((c, at) => {
      const row = el('div', 'ge-conflict');
      row.dataset.geConflict = String(at);
      const choice = (value, wording, note, checked) => {
        const label = el('label', 'ge-check');
        const radio = el('input');
        radio.type = 'radio';
        radio.name = `ge-conflict-${at}`;
        radio.value = value;
        radio.checked = checked;
        label.append(radio, el('span', '', `${String(wording ?? '')} (${note})`));
        return label;
      };
      row.append(
        el('strong', 'ge-conflict-key', String(c?.key ?? '')),
        choice('kept', c?.kept, uiText('glossaryEdit.series.conflictKept', { title }), true),
        choice('found', c?.found, uiText('glossaryEdit.series.conflictFound'), false),
      );
      panel.append(row);
    });
    panel.append(keyed('p', 'ge-hint', 'glossaryEdit.series.conflictHint'));
  }
  return panel;
}

// ---- Reading the screen back ----

export function collectGlossaryFromEditor() {
  const root = body();
  const value = (node, selector) => node.querySelector(selector)?.value ?? '';
  const { voice, cultural } = readVoice(root);
  const conflicts = [];
  const merge = ed.seriesMerge;
  for (const row of root.querySelectorAll('[data-ge-conflict]')) {
    if (row.querySelector('input[value="found"]')?.checked) {
      const c = merge?.conflicts?.[Number(row.dataset.geConflict)];
      if (c) conflicts.push({ field: c.field, key: c.key, found: c.found });
    }
  }
  const thresholdSelect = byId('ge-min-term-occurrences');
  return rewriteGlossary(ed.loadedGlossary, {
    names: [...root.querySelectorAll('.ge-name-chip input[data-ge-name]')].map((f) => f.value),
    terms: [...root.querySelectorAll('[data-ge-term-row]')].map((row) => ({
      term: value(row, 'input[data-ge-term="term"]'),
      suggested_translation: value(row, 'input[data-ge-term="suggested_translation"]'),
      description: value(row, 'textarea[data-ge-term="description"]'),
    })),
    phrases: [...root.querySelectorAll('[data-ge-idiom-section] [data-ge-idiom-row]')].map((row) => ({
      phrase: value(row, '[data-ge-idiom="phrase"]'),
      suggested_translation: value(row, '[data-ge-idiom="suggested_translation"]'),
      frequency: value(row, '[data-ge-idiom="frequency"]'),
      context: value(row, '[data-ge-idiom="context"]'),
      ...(ed.phraseNotes.has(row) ? { notes: ed.phraseNotes.get(row) } : {}),
    })),
    renderings: ed.shown.renderings
      ? [...root.querySelectorAll('[data-ge-nr-section] [data-ge-nr-card]')].map((card) => ({
          source: value(card, '[data-ge-nr="source"]'),
          target_rendering: value(card, '[data-ge-nr="target_rendering"]'),
          notes: value(card, '[data-ge-nr="notes"]'),
          keep_latin: card.querySelector('[data-ge-nr-check="keep_latin"]')?.checked === true,
          translate_meaning: card.querySelector('[data-ge-nr-check="translate_meaning"]')?.checked === true,
        }))
      : null,
    cultural: ed.shown.voiceTab ? cultural ?? [] : null,
    voice: ed.shown.voiceSection ? voice : null,
    formality: byId('ge-formality')?.value ?? lowerOr(ed.loadedGlossary.formality),
    namePolicy: byId('ge-name-policy')?.value ?? lowerOr(ed.loadedGlossary.name_policy),
    threshold: ed.shown.threshold && thresholdSelect ? Number(thresholdSelect.value) : undefined,
    conflicts,
  });
}

export function hasUnsavedGlossaryEdits() {
  if (ed.editorBaseline === null) return false;
  try {
    return JSON.stringify(collectGlossaryFromEditor()) !== ed.editorBaseline;
  } catch {
    return false;
  }
}

let confirming = false;

export async function confirmLeaveGlossaryEditor() {
  if (!hasUnsavedGlossaryEdits()) return true;
  if (confirming) return false;
  confirming = true;
  try {
    return (await shell.confirm(uiText('glossaryEdit.leaveMessage'), { title: uiText('glossaryEdit.leaveTitle'), kind: 'warning' })) === true;
  } catch {
    return true;
  } finally {
    confirming = false;
  }
}

// ---- Saving ----

export async function saveGlossaryFromEditor() {
  if (!isReviewing()) return false;
  if (ed.glossaryLoadError !== null) {
    showStatus(uiText('glossaryEdit.saveBlockedUnreadable', { error: ed.glossaryLoadError }), 'err');
    return false;
  }
  const epubId = page.glossaryReviewBook?.epubId;
  const glossary = collectGlossaryFromEditor();
  const save = byId('glossary-edit-save-btn');
  save.disabled = true;
  try {
    const reply = await invoke('save_glossary', { epubId, glossaryJson: JSON.stringify(glossary) });
    if (reply?.ok === true) {
      ed.loadedGlossary = glossary;
      ed.authored = authoredKeys(glossary);
      takeBaseline();
      showStatus(uiText('glossaryEdit.saveOk'));
      return true;
    }
    showStatus(uiText('glossaryEdit.saveErrorResult', { error: reply?.error || uiText('common.unknownError') }), 'err');
    return false;
  } catch (error) {
    showStatus(uiText('glossaryEdit.saveErrorException', { error: errorText(error) }), 'err');
    return false;
  } finally {
    save.disabled = false;
  }
}

// ---- The buttons ----

// The book goes back to the translate setup as a registered book.
function handBackToSetup(path) {
  const book = page.glossaryReviewBook;
  app.setReusedBook(book.epubId);
  app.nameReusedBook(book.epubId, book.name);
  setView({ kind: 'file-picked', path, name: book.name });
}

function toLibrary() {
  setView({ kind: 'idle' });
  switchTab('library');
}

async function back() {
  if (!isReviewing() || !(await confirmLeaveGlossaryEditor())) return;
  const book = page.glossaryReviewBook;
  if (!book?.path) toLibrary();
  else handBackToSetup(book.path);
}

async function saveAndLibrary() {
  if (await saveGlossaryFromEditor()) toLibrary();
}

async function startFromEditor() {
  const book = page.glossaryReviewBook;
  if (!book?.epubId || !(await saveGlossaryFromEditor())) return;
  if (page.glossaryReviewFrom === 'preview') {
    app.startPreviewRun({ reuseEpubId: book.epubId, glossaryPrebuilt: true });
    return;
  }
  handBackToSetup('');
  await app.startTranslation();
}

function openCompareOverEditor() {
  if (ed.compareEntry) app.openCompareForBook(ed.compareEntry.epub_id, ed.compareEntry.title ?? '');
}

// The editor's own events: removals, sizing, the summary and the clash check follow
// the lists as the user types.
function onBodyInput(event) {
  const target = event.target;
  if (target.matches('textarea.ge-area')) sizeOneArea(target);
  if (target.matches('input[data-ge-name]')) sizeChip(target);
  if (target.matches('[data-ge-term="term"], [data-ge-term="suggested_translation"]')) {
    refreshBlanksLabel();
    refreshSummary();
  }
  if (target.matches('[data-ge-term], [data-ge-nr], [data-ge-idiom]')) scheduleClashCheck();
}

function onBodyClick(event) {
  const x = event.target.closest?.('[data-ge-remove]');
  if (!x) return;
  const kind = x.dataset.geRemove;
  const holder = x.closest({ name: '.ge-name-chip', term: '[data-ge-term-row]', idiom: '[data-ge-idiom-row]', line: '.ge-line' }[kind]);
  if (!holder) return;
  const label = holder.querySelector('input, textarea')?.value.trim() ?? '';
  removeWithUndo(holder, label);
  if (kind !== 'line') scheduleClashCheck();
}

export function wireGlossaryReviewActions() {
  byId('glossary-edit-back-btn')?.addEventListener('click', back);
  byId('glossary-edit-save-btn')?.addEventListener('click', saveGlossaryFromEditor);
  byId('glossary-edit-start-btn')?.addEventListener('click', saveAndLibrary);
  byId('glossary-edit-translate-btn')?.addEventListener('click', startFromEditor);
  byId('glossary-edit-compare-btn')?.addEventListener('click', openCompareOverEditor);
  const root = body();
  root?.addEventListener('input', onBodyInput);
  root?.addEventListener('click', onBodyClick);
  root?.addEventListener('keydown', listKeys);
}

// The Library's edit-glossary action (run admission is the Library's).
export async function openGlossaryEditorForBook(book) {
  if (!book?.epub_id) return;
  page.glossaryReviewFrom = 'library';
  showTab('translate');
  await openGlossaryEditor(book.epub_id, '', book.title || 'book', null);
}

export function setGlossaryReviewOrigin(from) {
  page.glossaryReviewFrom = from;
}


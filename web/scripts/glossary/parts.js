// What the editor's modules share: the editor's own state and small element builders.
import { byId } from '../shell/elements.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { emptyGlossary } from './model.js';

// One editor per page. The form elements hold the glossary being edited; this holds
// only what the screen cannot: the file as loaded, its companions and the choices made
// while rendering.
export const ed = {
  loadedGlossary: emptyGlossary(),
  occurrenceCounts: null,
  seriesMerge: null,
  glossaryLoadError: null,
  editorBaseline: null,
  compareEntry: null,
  // Lookups of the counts and of the authored keys of the loaded glossary.
  nameCount: () => null,
  termCount: () => null,
  authored: { names: new Set(), terms: new Set(), renderings: new Set() },
  // What this rendering showed, which decides what a save replaces.
  shown: { voiceTab: false, voiceSection: false, renderings: false, threshold: false },
  refreshSummary: null,
  nextOrd: 0,
  // The notes of a loaded phrase, which no field shows but a save keeps.
  phraseNotes: new WeakMap(),
  // Set by each rendering, for the tools to find the lists.
  panels: {},
};

export const withCounts = () => ed.occurrenceCounts !== null;

export function el(tag, className, textContent) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (textContent !== undefined) node.textContent = textContent;
  return node;
}

// An element whose text follows the interface language.
export function keyed(tag, className, key) {
  const node = el(tag, className);
  setI18nText(node, key);
  return node;
}

export function input(attr, field, value, placeholderKey) {
  const node = el('input');
  node.type = 'text';
  node.setAttribute(attr, field);
  node.value = typeof value === 'string' ? value : '';
  if (placeholderKey) node.placeholder = uiText(placeholderKey);
  return node;
}

export function area(attr, field, value, placeholderKey) {
  const node = el('textarea', 'ge-area');
  node.rows = 1;
  node.setAttribute(attr, field);
  node.value = typeof value === 'string' ? value : '';
  if (placeholderKey) node.placeholder = uiText(placeholderKey);
  return node;
}

export function button(className, key, onClick, ariaKey) {
  const node = el('button', className);
  node.type = 'button';
  if (key) setI18nText(node, key);
  if (ariaKey) node.setAttribute('aria-label', uiText(ariaKey));
  node.addEventListener('click', onClick);
  return node;
}

export function select(attr, field, options, chosen) {
  const node = el('select');
  node.setAttribute(attr, field);
  for (const [value, label] of options) {
    const option = el('option', '', label);
    option.value = value;
    node.append(option);
  }
  node.value = options.some(([value]) => value === chosen) ? chosen : options[0][0];
  return node;
}

export function labelled(labelKey, control) {
  const label = el('label', 'ge-field');
  label.append(keyed('span', 'ge-field-label', labelKey), control);
  return label;
}

// The one status line: text in the ok or error style, or hidden when empty.
export function showStatus(text, style = 'ok', extra = null) {
  const line = byId('glossary-edit-status');
  if (!line) return;
  line.classList.toggle('ok', style === 'ok');
  line.classList.toggle('err', style !== 'ok');
  line.replaceChildren();
  if (text) line.append(text);
  if (extra) line.append(' ', extra);
  line.hidden = !text;
}

export const isReviewing = () => page.translateViewState.kind === 'glossary-review';

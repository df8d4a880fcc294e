// The two instruction boxes (translate and polish): remembered across launches, named
// saved sets, the notice when remembered text would silently reach another book, and
// the polish style presets that fill the polish box. A preset untouched is sent in
// English whatever the interface language; an edited one as typed.
import { byId } from '../shell/elements.js';
import { shell } from '../shell/bridge.js';
import { englishCatalogue } from '../shell/catalogues.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';

export const maxSavedInstructionSets = 30;
export const maxInstructionSetName = 40;
export const maxInstructionChars = 2000;
const snippetChars = 90;
// Text typed before any book was chosen belongs to the next book.
const nextBook = '\0next';
export const polishStyles = Object.freeze(['natural', 'close', 'localize', 'foreign', 'modernize']);

const kinds = ['translate', 'polish'];
const confirmedInstructionsFor = { translate: null, polish: null };
let activePolishStyle = null;

const box = (kind) => byId(`${kind}-custom-instructions`);
const textKey = (kind) => `tarno.customInstructions.${kind}`;
const savedKey = (kind) => `tarno.savedInstructions.${kind}`;
const confirmedKey = (kind) => `tarno.customInstructions.${kind}.confirmedFor`;

function read(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage refused: the choice holds until the page is reloaded.
  }
}

// ---- Style presets ----

const presetText = (key) => uiText(`polishStyle.preset.${key}`);
const presetEnglish = (key) => englishCatalogue[`polishStyle.preset.${key}`];
const boxText = (kind) => (box(kind)?.value ?? '').trim();

export function setPolishStyle(key) {
  activePolishStyle = polishStyles.includes(key) ? key : null;
  for (const card of document.querySelectorAll('.polish-style-card')) card.classList.toggle('is-active', card.dataset.style === activePolishStyle);
  const hint = byId('polish-style-hint');
  if (hint) {
    hint.textContent = activePolishStyle
      ? uiText('polishStyle.hint.filled', { snippet: presetText(activePolishStyle).slice(0, snippetChars) })
      : uiText('polishStyle.hint.default');
  }
  app.refreshPolishSetup();
}

function syncPolishStyleFromText() {
  const text = boxText('polish');
  const match = polishStyles.find((key) => presetText(key) === text) ?? null;
  if (match !== activePolishStyle) setPolishStyle(match);
}

function clickStyle(key) {
  const polish = box('polish');
  if (!polish) return;
  if (activePolishStyle === key) {
    if (boxText('polish') === presetText(key)) polish.value = '';
    setPolishStyle(null);
  } else {
    polish.value = presetText(key);
    setPolishStyle(key);
  }
  polish.dispatchEvent(new Event('input', { bubbles: true }));
}

export function polishInstructionsToSend() {
  const text = boxText('polish');
  if (activePolishStyle && text === presetText(activePolishStyle)) return presetEnglish(activePolishStyle);
  return text;
}

export function polishStyleLabel() {
  return activePolishStyle ? uiText(`polishStyle.label.${activePolishStyle}`) : null;
}

// ---- Remembered text and saved sets ----

export function savedSets(kind) {
  let list;
  try {
    list = JSON.parse(read(savedKey(kind)) ?? '[]');
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((set) => typeof set?.name === 'string' && typeof set?.text === 'string' && set.name.trim() && set.text.trim());
}

function storeSets(kind, sets) {
  write(savedKey(kind), JSON.stringify(sets.slice(0, maxSavedInstructionSets)));
}

const matchingSet = (kind) => savedSets(kind).find((set) => set.text.trim() === boxText(kind)) ?? null;
const isPreset = (text) => polishStyles.some((key) => presetText(key) === text);
// Text the reader would lose by replacing or clearing it: not blank, not a saved set, not a preset.
const textKeptNowhere = (kind) => boxText(kind) !== '' && !matchingSet(kind) && !(kind === 'polish' && isPreset(boxText(kind)));

export function restoreCustomInstructions() {
  for (const kind of kinds) {
    const element = box(kind);
    const text = read(textKey(kind));
    if (element && text) element.value = text.slice(0, maxInstructionChars);
  }
  syncPolishStyleFromText();
}

function renderSaved(kind) {
  const select = byId(`${kind}-instr-select`);
  if (!select) return;
  const sets = savedSets(kind);
  const placeholder = new Option(uiText('adv.instrSaved.placeholder'), '');
  select.replaceChildren(placeholder, ...sets.map((set) => new Option(set.name, set.name)));
  select.value = matchingSet(kind)?.name ?? '';
  select.hidden = sets.length === 0;
  byId(`${kind}-instr-delete-btn`).hidden = select.value === '';
  byId(`${kind}-instr-save-btn`).disabled = boxText(kind) === '';
}

const redrawRecap = (kind) => (kind === 'polish' ? app.refreshPolishSetup() : app.refreshSetupPanel());

function boxChanged(kind) {
  confirmFor(kind, bookKey(kind));
  const text = box(kind).value;
  write(textKey(kind), text.trim() === '' ? null : text);
  if (kind === 'polish') syncPolishStyleFromText();
  renderSaved(kind);
  redrawRecap(kind);
}

async function ask(messageKey, titleKey, values) {
  try {
    return (await shell.confirm(uiText(messageKey, values), { title: uiText(titleKey), kind: 'warning' })) === true;
  } catch {
    return false;
  }
}

export function wireSavedInstructions(kind) {
  const element = box(kind);
  const select = byId(`${kind}-instr-select`);
  const save = byId(`${kind}-instr-save-btn`);
  const remove = byId(`${kind}-instr-delete-btn`);
  const row = byId(`${kind}-instr-name-row`);
  const name = byId(`${kind}-instr-name-input`);
  const confirm = byId(`${kind}-instr-name-confirm`);
  const cancel = byId(`${kind}-instr-name-cancel`);
  if (![element, select, save, remove, row, name, confirm, cancel].every(Boolean)) return;
  element.addEventListener('input', () => {
    // Typing away from a preset's text leaves the preset.
    if (kind === 'polish' && activePolishStyle && boxText('polish') !== presetText(activePolishStyle)) setPolishStyle(null);
    boxChanged(kind);
  });
  select.addEventListener('change', async () => {
    const set = savedSets(kind).find((entry) => entry.name === select.value);
    if (!set) return renderSaved(kind);
    if (textKeptNowhere(kind) && !(await ask('adv.instrSaved.replace.message', 'adv.instrSaved.replace.title', { name: set.name }))) return renderSaved(kind);
    element.value = set.text.slice(0, maxInstructionChars);
    boxChanged(kind);
  });
  const hideRow = () => {
    row.hidden = true;
    name.value = '';
    renderSaved(kind);
  };
  save.addEventListener('click', () => {
    if (boxText(kind) === '') return;
    row.hidden = false;
    name.value = matchingSet(kind)?.name ?? '';
    name.focus();
    name.select();
  });
  const confirmName = () => {
    const title = name.value.trim().slice(0, maxInstructionSetName);
    const text = boxText(kind);
    if (!title || !text) return;
    const sets = savedSets(kind);
    const at = sets.findIndex((set) => set.name === title);
    if (at >= 0) sets[at] = { name: title, text };
    else sets.unshift({ name: title, text });
    storeSets(kind, sets);
    row.hidden = true;
    name.value = '';
    boxChanged(kind);
  };
  confirm.addEventListener('click', confirmName);
  cancel.addEventListener('click', hideRow);
  name.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Enter') confirmName();
    else hideRow();
  });
  remove.addEventListener('click', async () => {
    const chosen = select.value;
    if (!chosen || !(await ask('adv.instrSaved.delete.message', 'adv.instrSaved.delete.title', { name: chosen }))) return;
    storeSets(kind, savedSets(kind).filter((set) => set.name !== chosen));
    boxChanged(kind);
  });
  renderSaved(kind);
}

export function instructionsSummary(kind) {
  const set = matchingSet(kind);
  return set ? uiText('summary.customInstructions.named', { name: set.name }) : uiText('summary.customInstructions.on');
}

// ---- The carry-over notice ----

function bookKey(kind) {
  if (kind === 'translate') return page.pickedBook?.path || null;
  return page.polishBook?.epub_id ?? null;
}

function confirmFor(kind, key) {
  confirmedInstructionsFor[kind] = key ?? nextBook;
  if (key) write(confirmedKey(kind), key);
}

function carryoverShown(kind) {
  const key = bookKey(kind);
  if (boxText(kind) === '' || !key) return false;
  if (confirmedInstructionsFor[kind] === nextBook) {
    confirmFor(kind, key);
    return false;
  }
  if (confirmedInstructionsFor[kind] === key) return false;
  return read(confirmedKey(kind)) !== key;
}

function snippet(kind) {
  const set = matchingSet(kind);
  if (set) return set.name;
  if (kind === 'polish' && activePolishStyle) return uiText(`polishStyle.label.${activePolishStyle}`);
  const text = boxText(kind).replace(/\s+/g, ' ');
  return text.length > snippetChars ? `${text.slice(0, snippetChars).trimEnd()}…` : text;
}

export function refreshInstructionCarryover(kind = 'translate') {
  const notice = byId(`${kind}-instr-carryover`);
  if (!notice) return;
  const shown = carryoverShown(kind);
  notice.hidden = !shown;
  if (shown) byId(`${kind}-instr-carryover-snippet`).textContent = uiText('adv.instrCarry.snippet', { text: snippet(kind) });
}

export function wireInstructionCarryOver(kind) {
  const on = (suffix, handler) => byId(`${kind}-instr-carryover-${suffix}`)?.addEventListener('click', handler);
  on('keep', () => {
    confirmFor(kind, bookKey(kind));
    redrawRecap(kind);
  });
  on('review', () => {
    app.openAdvancedOptions(kind);
    const element = box(kind);
    element?.scrollIntoView({ block: 'center' });
    element?.focus();
  });
  on('off', async () => {
    if (textKeptNowhere(kind) && !(await ask('adv.instrCarry.off.message', 'adv.instrCarry.off.title'))) return;
    const element = box(kind);
    element.value = '';
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function wirePolishStyles() {
  for (const card of document.querySelectorAll('.polish-style-card')) {
    card.addEventListener('click', () => {
      if (polishStyles.includes(card.dataset.style)) clickStyle(card.dataset.style);
    });
  }
}

export const provided = {
  restoreCustomInstructions,
  wireSavedInstructions,
  wireInstructionCarryOver,
  refreshInstructionCarryover,
  instructionsSummary,
  polishInstructionsToSend,
  polishStyleLabel,
  setPolishStyle,
  wirePolishStyles,
};

// The languages section: the two language selects, the guess of the target from the
// browser's language, its restore and the one-sentence summary with the "(detected)" mark.
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { languageDisplayName } from '../shell/format.js';
import { currentUiLanguage, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { readSetting, writeSetting } from './storage.js';

// Base language code -> target option. English has no entry: it is rarely the target.
export const languageByCode = Object.freeze({
  sq: 'Albanian', ar: 'Arabic', be: 'Belarusian', bn: 'Bengali', bs: 'Bosnian', bg: 'Bulgarian', ca: 'Catalan',
  hr: 'Croatian', cs: 'Czech', da: 'Danish', nl: 'Dutch', et: 'Estonian', fil: 'Filipino', tl: 'Filipino',
  fi: 'Finnish', fr: 'French', gl: 'Galician', de: 'German', el: 'Greek', he: 'Hebrew', iw: 'Hebrew', hi: 'Hindi',
  hu: 'Hungarian', is: 'Icelandic', id: 'Indonesian', in: 'Indonesian', it: 'Italian', ja: 'Japanese', ko: 'Korean',
  lv: 'Latvian', lt: 'Lithuanian', mk: 'Macedonian', ms: 'Malay', ml: 'Malayalam', zh: 'Mandarin (Simplified)',
  mr: 'Marathi', nb: 'Norwegian (Bokmål)', no: 'Norwegian (Bokmål)', nn: 'Norwegian (Nynorsk)', fa: 'Persian',
  pl: 'Polish', pt: 'Portuguese (Portugal)', ro: 'Romanian', ru: 'Russian', sr: 'Serbian (Cyrillic)', sk: 'Slovak',
  sl: 'Slovenian', es: 'Spanish', sw: 'Swahili', sv: 'Swedish', ta: 'Tamil', te: 'Telugu', th: 'Thai', tr: 'Turkish',
  uk: 'Ukrainian', ur: 'Urdu', vi: 'Vietnamese',
});

// Whole locale tags, looked up before the base code.
export const languageByLocale = Object.freeze({
  'pt-br': 'Portuguese (Brazil)',
  'pt-pt': 'Portuguese (Portugal)',
  'zh-hant': 'Mandarin (Traditional)',
  'zh-tw': 'Mandarin (Traditional)',
  'zh-hk': 'Mandarin (Traditional)',
  'zh-mo': 'Mandarin (Traditional)',
  'zh-hans': 'Mandarin (Simplified)',
  'sr-latn': 'Serbian (Latin)',
  'sr-cyrl': 'Serbian (Cyrillic)',
});

const legacyPortuguese = 'Portuguese';

// The page's language for the guess; the tests give their own.
let browserLanguage = () => navigator.language ?? '';

export function setBrowserLanguageSource(source) {
  browserLanguage = source;
}

export function guessTargetLanguage() {
  const tag = String(browserLanguage() ?? '').toLowerCase();
  if (tag === '') return null;
  if (Object.hasOwn(languageByLocale, tag)) return languageByLocale[tag];
  const base = tag.split('-')[0];
  return Object.hasOwn(languageByCode, base) ? languageByCode[base] : null;
}

function hasOption(select, value) {
  return [...(select?.options ?? [])].some((option) => option.value === value);
}

export function restoreTargetLanguage() {
  const select = byId('target-language-select');
  if (!select) return;
  const guess = guessTargetLanguage();
  let value = readSetting('targetLanguage') ?? guess;
  if (value === legacyPortuguese) value = guess?.startsWith('Portuguese (') ? guess : 'Portuguese (Portugal)';
  if (value != null && hasOption(select, value)) select.value = value;
}

export function storeTargetLanguage(name) {
  writeSetting('targetLanguage', name);
}

// The book's detected language, when the book says one the source select offers.
export function applyDetectedSourceLanguage(name) {
  page.detectedSourceLanguage = null;
  const select = byId('source-language-select');
  if (!select || !name) return false;
  const wanted = name.toLowerCase();
  const option = [...select.options].find(
    (candidate) => candidate.value.toLowerCase() === wanted || candidate.textContent.toLowerCase() === wanted,
  );
  if (!option) return false;
  select.value = option.value;
  page.detectedSourceLanguage = option.value;
  return true;
}

export function sourceLanguage() {
  return byId('source-language-select')?.value ?? '';
}

export function targetLanguage() {
  return byId('target-language-select')?.value ?? '';
}

// The collapsed sentence, the edit row and the same-language note.
export function updateLangSummary() {
  const source = sourceLanguage();
  const target = targetLanguage();
  const sourceText = byId('lang-summary-source');
  if (sourceText) {
    const detected = source !== '' && source === page.detectedSourceLanguage;
    sourceText.textContent = languageDisplayName(source) + (detected ? uiText('languages.detected') : '');
  }
  const targetText = byId('lang-summary-target');
  if (targetText) targetText.textContent = languageDisplayName(target);
  const conflict = byId('lang-conflict-note');
  if (conflict) {
    const same = source !== '' && source === target;
    conflict.hidden = !same;
    conflict.textContent = same ? `⚠ ${uiText('languages.sameWarning', { language: languageDisplayName(target) })}` : '';
  }
}

function setEditing(editing) {
  const row = byId('lang-edit');
  const summary = byId('lang-summary');
  if (row) row.hidden = !editing;
  if (summary) summary.hidden = editing;
  if (editing) byId('target-language-select')?.focus();
  else byId('lang-change-btn')?.focus();
}

export function wireLanguageSummary() {
  byId('lang-change-btn')?.addEventListener('click', () => setEditing(true));
  byId('lang-done-btn')?.addEventListener('click', () => setEditing(false));
}

export function wireLanguageSelects() {
  byId('target-language-select')?.addEventListener('change', (event) => {
    storeTargetLanguage(event.target.value);
    updateLangSummary();
    app.refreshSetupPanel();
    app.refreshSeriesSeeds();
    app.refreshCollectFieldLocks();
    app.rerenderCollectList();
  });
  byId('source-language-select')?.addEventListener('change', () => {
    updateLangSummary();
    app.updateStartGate();
  });
}

// A language that writes its names of languages in lowercase inside sentences still
// starts a menu entry with a capital.
function menuName(name) {
  const [first = '', ...rest] = name;
  return first.toLocaleUpperCase(currentUiLanguage()) + rest.join('');
}

// Option texts in the interface language; the values stay the English names.
export function localizeLanguageOptions() {
  for (const id of ['source-language-select', 'target-language-select']) {
    for (const option of byId(id)?.options ?? []) option.textContent = menuName(languageDisplayName(option.value));
  }
  updateLangSummary();
}


// The page's text machinery: the stored interface language, its catalogue, the one
// lookup every feature calls, and the data-i18n / data-i18n-html attributes.
import i18next from 'i18next';

import { catalogueUrl, englishCatalogue } from './catalogues.js';
import { isKnownUiLanguage, normaliseLanguageCode, textDirection, uiLanguages } from './languages.js';

export { isKnownUiLanguage, normaliseLanguageCode, uiLanguages } from './languages.js';

const storageKey = 'tarno.uiLanguage';
const pickerId = 'ui-lang-select';
const notBuiltReason = 'not in this build';

// Failures are not kept, so a later request tries again.
const catalogueCache = new Map([['en', englishCatalogue]]);

// The interface language, once initI18n has chosen it. Most texts are read straight
// from the catalogues; i18next (some milliseconds to start) is started on the first
// text that needs it (plurals, nesting, formats) or on a switch of language.
let uiLanguage = null;
let i18nextOptions = null;

function startedI18next() {
  if (i18nextOptions) {
    // Inline resources make this synchronous: the caller's lookup already gets texts.
    i18next.init(i18nextOptions);
    i18nextOptions = null;
  }
  return i18next;
}

function catalogueWarning(code, reason) {
  return `[i18n] catalog for "${code}" did not load (${reason}) — falling back to English`;
}

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

// The text of `key` as i18next would pick it: the active catalogue first, then English,
// an empty text counting as missing. undefined when neither catalogue holds the key at
// all; null when the full lookup must decide.
function catalogueText(key) {
  if (uiLanguage === null || typeof key !== 'string' || key === '') return null;
  let held = false;
  for (const catalogue of [catalogueCache.get(uiLanguage), englishCatalogue]) {
    const text = catalogue?.[key];
    held ||= text !== undefined;
    if (typeof text === 'string' && text !== '') return text;
  }
  return held ? null : undefined;
}

const placeholder = /\{\{\s*([A-Za-z_$][\w$]*)\s*\}\}/g;
// Names i18next reads as options of the call (plural, context, language...).
const optionNames = new Set(['count', 'context', 'lng', 'lngs', 'ns', 'ordinal', 'replace', 'postProcess', 'interpolation']);

// The text with its placeholders filled in as i18next fills them with escaping off:
// a name the values lack stays as written, one held empty becomes empty, inserted
// values are not read again. null when the full lookup must decide: a nested text, a
// format, an option, or a value that is neither a string nor a number. The boot looks
// up some 800 texts, and the full call costs many times more than this.
function filledText(text, values) {
  if (text.includes('$t(')) return null;
  const names = [...text.matchAll(placeholder)].map((match) => match[1]);
  if (names.length !== text.split('{{').length - 1) return null;
  for (const name in values) {
    if (name !== 'defaultValue' && (optionNames.has(name) || !names.includes(name))) return null;
  }
  for (const name of names) {
    const value = Object.hasOwn(values, name) ? values[name] : '';
    if (value !== null && value !== undefined && typeof value !== 'string' && typeof value !== 'number') return null;
  }
  return text.replace(placeholder, (written, name) => {
    if (!Object.hasOwn(values, name)) return written;
    const value = values[name];
    return value === null || value === undefined ? '' : String(value);
  });
}

const plainDefault = (value) => typeof value === 'string' && !value.includes('{{') && !value.includes('$t(');

export function uiText(key, values) {
  const given = values ?? {};
  const text = catalogueText(key);
  if (typeof text === 'string') {
    const filled = filledText(text, given);
    if (filled !== null) return filled;
  } else if (text === undefined && Object.keys(given).every((name) => name === 'defaultValue')) {
    // A key no catalogue holds reads as its default, else as the key, as i18next
    // answers it; the language names alone ask for over a hundred such texts at start.
    if (given.defaultValue === undefined) return key;
    if (plainDefault(given.defaultValue)) return given.defaultValue;
  }
  return startedI18next().t(key, given);
}

export function savedUiLanguage() {
  let stored;
  try {
    stored = localStorage.getItem(storageKey);
  } catch {
    return 'en';
  }
  return normaliseLanguageCode(stored || 'en');
}

// Synchronous on purpose: every text computed while the page script starts must
// already be in the chosen language.
function requestCatalogue(url) {
  const request = new XMLHttpRequest();
  request.open('GET', url, false);
  request.send();
  // The app's own scheme may answer without any status code.
  if (request.status !== 0 && (request.status < 200 || request.status > 299)) {
    throw new Error(`HTTP ${request.status}`);
  }
  const parsed = JSON.parse(request.responseText);
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('not a JSON object');
  return parsed;
}

export function loadCatalogue(code) {
  if (catalogueCache.has(code)) return catalogueCache.get(code);
  const url = catalogueUrl(code);
  if (url === null) {
    // A listed language whose catalogue is not built yet fails like one that does not load.
    if (isKnownUiLanguage(code)) console.warn(catalogueWarning(code, notBuiltReason));
    return null;
  }
  let catalogue;
  try {
    catalogue = requestCatalogue(url);
  } catch (error) {
    console.warn(catalogueWarning(code, errorText(error)));
    return null;
  }
  catalogueCache.set(code, catalogue);
  return catalogue;
}

function setRootLanguage(lang, direction) {
  document.documentElement.lang = lang;
  document.documentElement.dir = direction;
}

export function currentUiLanguage() {
  return uiLanguage ?? 'en';
}

export function fillUiLanguageSelect(select, selectedCode) {
  const options = uiLanguages.map(({ code, name }) => {
    const option = document.createElement('option');
    option.value = code;
    option.textContent = name;
    option.selected = code === selectedCode;
    return option;
  });
  select.replaceChildren(...options);
}

export function applySpec(element, spec, asMarkup) {
  if (spec == null) return;
  for (const raw of spec.split(';')) {
    const entry = raw.trim();
    if (!entry) continue;
    // An unchanged text is not written again: the markup already holds the English
    // texts, and each write would make the browser redo the node's style and layout.
    const attribute = /^\[([^\]]+)\](.+)$/.exec(entry);
    if (attribute) {
      const text = uiText(attribute[2]);
      if (element.getAttribute(attribute[1]) !== text) element.setAttribute(attribute[1], text);
    } else if (asMarkup) {
      const markup = uiText(entry);
      if (element.innerHTML !== markup) element.innerHTML = markup;
    } else {
      const text = uiText(entry);
      if (element.textContent !== text) element.textContent = text;
    }
  }
}

export function translateDOM(root = document) {
  for (const element of root.querySelectorAll('[data-i18n], [data-i18n-html]')) {
    applySpec(element, element.getAttribute('data-i18n'), false);
    // Catalogue markup is the program's own text; the book sanitiser is not for it.
    applySpec(element, element.getAttribute('data-i18n-html'), true);
  }
}

// Keeps the attribute so that an in-place switch writes the text again.
export function setI18nText(element, key) {
  if (!element) return;
  element.setAttribute('data-i18n', key);
  element.textContent = uiText(key);
}

// The same for one attribute: its entry joins the element's others, replacing an
// earlier key for that attribute.
export function setI18nAttribute(element, attribute, key) {
  if (!element) return;
  const entry = `[${attribute}]`;
  const kept = (element.getAttribute('data-i18n') ?? '')
    .split(';')
    .map((part) => part.trim())
    .filter((part) => part && !part.startsWith(entry));
  element.setAttribute('data-i18n', [...kept, entry + key].join(';'));
  element.setAttribute(attribute, uiText(key));
}

// Texts that code fills in (counts, names, sentences built from parts) are written
// again by their owners when the language changes without a reload.
const languageListeners = [];

export function onUiLanguageChange(listener) {
  languageListeners.push(listener);
}

function tellLanguageListeners() {
  for (const listener of languageListeners) {
    try {
      listener();
    } catch (error) {
      console.error('[i18n] a text refresh failed after the language change:', error);
    }
  }
}

export async function changeUiLanguageInPlace(requested) {
  let code = normaliseLanguageCode(requested);
  const i18n = startedI18next();
  if (code !== 'en' && !i18n.hasResourceBundle(code, 'translation')) {
    const catalogue = loadCatalogue(code);
    if (catalogue) i18n.addResourceBundle(code, 'translation', catalogue);
    else code = 'en';
  }
  await i18n.changeLanguage(code);
  uiLanguage = code;
  setRootLanguage(code, textDirection(code));
  try {
    localStorage.setItem(storageKey, code);
  } catch {
    // The switch still holds until the page reloads.
  }
  translateDOM();
  tellLanguageListeners();
}

// A reload also renews the texts that code computed once when the script started.
export function switchUiLanguage(code) {
  try {
    localStorage.setItem(storageKey, code);
  } catch {
    return changeUiLanguageInPlace(code);
  }
  location.reload();
}

export function initI18n() {
  const stored = savedUiLanguage();
  const chosen = isKnownUiLanguage(stored) ? stored : 'en';
  let active = chosen;
  const resources = { en: { translation: englishCatalogue } };
  if (active !== 'en') {
    const catalogue = loadCatalogue(active);
    if (catalogue) resources[active] = { translation: catalogue };
    else active = 'en';
  }
  i18nextOptions = {
    lng: active,
    fallbackLng: 'en',
    resources,
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false },
  };
  uiLanguage = active;
  setRootLanguage(active, textDirection(active));
  const picker = document.getElementById(pickerId);
  if (picker) {
    fillUiLanguageSelect(picker, stored);
    picker.addEventListener('change', () => switchUiLanguage(picker.value));
  }
  // The build wrote the English texts into the markup.
  if (active !== 'en') translateDOM();
}

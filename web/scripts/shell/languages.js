// The interface languages, in the order of the language pickers. English comes first
// and is the only one compiled into the script.
export const uiLanguages = Object.freeze([
  { code: 'en', name: 'English' },
  { code: 'sq', name: 'Shqip' },
  { code: 'ar', name: 'العربية' },
  { code: 'be', name: 'Беларуская' },
  { code: 'bn', name: 'বাংলা' },
  { code: 'bs', name: 'Bosanski' },
  { code: 'bg', name: 'Български' },
  { code: 'ca', name: 'Català' },
  { code: 'hr', name: 'Hrvatski' },
  { code: 'cs', name: 'Čeština' },
  { code: 'da', name: 'Dansk' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'et', name: 'Eesti' },
  { code: 'fil', name: 'Filipino' },
  { code: 'fi', name: 'Suomi' },
  { code: 'fr', name: 'Français' },
  { code: 'gl', name: 'Galego' },
  { code: 'de', name: 'Deutsch' },
  { code: 'el', name: 'Ελληνικά' },
  { code: 'he', name: 'עברית' },
  { code: 'hi', name: 'हिन्दी' },
  { code: 'hu', name: 'Magyar' },
  { code: 'is', name: 'Íslenska' },
  { code: 'id', name: 'Indonesia' },
  { code: 'it', name: 'Italiano' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'lv', name: 'Latviešu' },
  { code: 'lt', name: 'Lietuvių' },
  { code: 'mk', name: 'Македонски' },
  { code: 'ms', name: 'Melayu' },
  { code: 'ml', name: 'മലയാളം' },
  { code: 'zh-Hans', name: '中文（简体）' },
  { code: 'zh-Hant', name: '中文（繁體）' },
  { code: 'mr', name: 'मराठी' },
  { code: 'nb', name: 'Norsk (bokmål)' },
  { code: 'nn', name: 'Norsk (nynorsk)' },
  { code: 'fa', name: 'فارسی' },
  { code: 'pl', name: 'Polski' },
  { code: 'pt', name: 'Português' },
  { code: 'ro', name: 'Română' },
  { code: 'ru', name: 'Русский' },
  { code: 'sr-Cyrl', name: 'Српски (ћирилица)' },
  { code: 'sr-Latn', name: 'Srpski (latinica)' },
  { code: 'sk', name: 'Slovenčina' },
  { code: 'sl', name: 'Slovenščina' },
  { code: 'es', name: 'Español' },
  { code: 'sw', name: 'Kiswahili' },
  { code: 'sv', name: 'Svenska' },
  { code: 'ta', name: 'தமிழ்' },
  { code: 'te', name: 'తెలుగు' },
  { code: 'th', name: 'ไทย' },
  { code: 'tr', name: 'Türkçe' },
  { code: 'uk', name: 'Українська' },
  { code: 'ur', name: 'اردو' },
  { code: 'vi', name: 'Tiếng Việt' },
].map((row) => Object.freeze(row)));

export const rtlLanguages = Object.freeze(['ar', 'he', 'fa', 'ur']);

export const uiLanguageAliases = Object.freeze({ zh: 'zh-Hans' });

const knownCodes = new Set(uiLanguages.map((row) => row.code));

export function normaliseLanguageCode(code) {
  return Object.hasOwn(uiLanguageAliases, code) ? uiLanguageAliases[code] : code;
}

// The table decides, not the build's catalogue map: a listed language whose catalogue
// has not been built yet then fails like a catalogue that does not load, with a warning.
export function isKnownUiLanguage(code) {
  return knownCodes.has(code);
}

export function textDirection(code) {
  return rtlLanguages.includes(code) ? 'rtl' : 'ltr';
}

// Which interface catalogues the build carries, and what a boot in a stored language
// shows for them: the language and direction of a built catalogue, English otherwise.
import { existsSync, readFileSync } from 'node:fs';

const catalogueFile = (code) => new URL(`../../web/locales/${code}.json`, import.meta.url);

export const built = (code) => code !== 'en' && existsSync(catalogueFile(code));

// c: { picker, pickerText, rtl } of a boot case; its picker is the code the boot chose.
export function bootState(c) {
  const code = c.picker;
  const texts = JSON.parse(readFileSync(catalogueFile(built(code) ? code : 'en'), 'utf8'));
  return {
    lang: built(code) ? code : 'en',
    dir: built(code) && c.rtl ? 'rtl' : 'ltr',
    picker: code,
    pickerText: c.pickerText,
    pickerLabel: texts['header.uiLang.aria'],
  };
}

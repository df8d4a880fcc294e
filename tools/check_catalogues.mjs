// Holds the rules every interface catalogue must keep against the English reference:
// the same keys in the same order, non-empty string values, the same {{placeholders}},
// only the markup of the English text, and plural forms in _one/_other pairs.
// Usage: node check_catalogues.mjs <locales folder>   (exit status 1 on any breach)
//        node check_catalogues.mjs --same <locales folder>
//          lists, per catalogue, the texts with words that stand exactly as in English:
//          names, units and codes belong there, a sentence left untranslated does not.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const referenceName = 'en.json';
// Everything English may hold; a translation may hold only what its English text holds.
const englishTags = new Set([
  '<strong>', '</strong>', '<em>', '</em>', '<code>', '</code>', '<br>',
  '<span class="model-card-badge model-card-badge--reasoning">', '</span>',
]);
const voidTags = new Set(['br']);

// JSON.parse folds duplicate keys and keeps no order we can trust to report, so the
// already validated text is walked once more for its members in file order.
function members(text) {
  let at = 0;
  const skipBlanks = () => {
    while (at < text.length && ' \t\r\n'.includes(text[at])) at += 1;
  };
  const readString = () => {
    const start = at;
    at += 1;
    while (text[at] !== '"') at += text[at] === '\\' ? 2 : 1;
    at += 1;
    return text.slice(start, at);
  };
  const readValue = () => {
    const start = at;
    let depth = 0;
    for (;;) {
      const c = text[at];
      if (c === '"') {
        readString();
        continue;
      }
      if (depth === 0 && (c === ',' || c === '}')) break;
      if (c === '{' || c === '[') depth += 1;
      if (c === '}' || c === ']') depth -= 1;
      at += 1;
    }
    return JSON.parse(text.slice(start, at));
  };
  const found = [];
  skipBlanks();
  at += 1;
  skipBlanks();
  while (text[at] !== '}') {
    const key = JSON.parse(readString());
    skipBlanks();
    at += 1;
    skipBlanks();
    found.push([key, readValue()]);
    skipBlanks();
    if (text[at] === ',') at += 1;
    skipBlanks();
  }
  return found;
}

function parseCatalogue(name, text, breaches) {
  let whole;
  try {
    whole = JSON.parse(text);
  } catch (error) {
    breaches.push(`${name}: not valid JSON (${error.message})`);
    return null;
  }
  if (whole === null || typeof whole !== 'object' || Array.isArray(whole)) {
    breaches.push(`${name}: must hold one JSON object`);
    return null;
  }
  const entries = new Map();
  for (const [key, value] of members(text)) {
    if (entries.has(key)) breaches.push(`${name}: "${key}" appears twice`);
    else if (typeof value !== 'string') breaches.push(`${name}: "${key}" is not a string`);
    else if (value === '') breaches.push(`${name}: "${key}" is empty`);
    entries.set(key, value);
  }
  return entries;
}

const placeholders = (value) => new Set([...value.matchAll(/\{\{([^{}]*)\}\}/g)].map((m) => m[1]));
const tagsOf = (value) => [...value.matchAll(/<\/?[A-Za-z][^>]*>/g)].map((m) => m[0]);
const sameSet = (a, b) => a.size === b.size && [...a].every((item) => b.has(item));
const listed = (set) => `{${[...set].sort().join(', ')}}`;

function balanced(tags) {
  const open = [];
  for (const tag of tags) {
    const name = /^<\/?([A-Za-z]+)/.exec(tag)[1].toLowerCase();
    if (voidTags.has(name)) continue;
    if (!tag.startsWith('</')) open.push(name);
    else if (open.pop() !== name) return false;
  }
  return open.length === 0;
}

function checkPlurals(name, entries, breaches) {
  for (const key of entries.keys()) {
    const form = /^(.*)_(one|other)$/.exec(key);
    if (!form) continue;
    const partner = `${form[1]}_${form[2] === 'one' ? 'other' : 'one'}`;
    if (!entries.has(partner)) breaches.push(`${name}: "${key}" has no partner "${partner}"`);
    if (form[2] === 'one' && entries.has(form[1])) {
      breaches.push(`${name}: "${form[1]}" stands bare beside its plural forms`);
    }
  }
}

function checkMarkup(name, key, value, allowed, breaches) {
  const tags = tagsOf(value);
  for (const tag of new Set(tags)) {
    if (!allowed.has(tag)) breaches.push(`${name}: "${key}" holds ${tag}, which its English text does not`);
  }
  if (!balanced(tags)) breaches.push(`${name}: "${key}" has unbalanced markup`);
}

function checkAgainstEnglish(name, entries, english, breaches) {
  for (const key of english.keys()) if (!entries.has(key)) breaches.push(`${name}: lacks "${key}"`);
  for (const key of entries.keys()) if (!english.has(key)) breaches.push(`${name}: has "${key}", which English lacks`);
  const shared = [...entries.keys()].filter((key) => english.has(key));
  const englishOrder = [...english.keys()].filter((key) => entries.has(key));
  const stray = shared.findIndex((key, index) => key !== englishOrder[index]);
  if (stray >= 0) breaches.push(`${name}: keys leave the English order at "${shared[stray]}"`);
  for (const key of shared) {
    const value = entries.get(key);
    const reference = english.get(key);
    if (typeof value !== 'string' || typeof reference !== 'string') continue;
    const mine = placeholders(value);
    const theirs = placeholders(reference);
    if (!sameSet(mine, theirs)) {
      breaches.push(`${name}: "${key}" has placeholders ${listed(mine)} where English has ${listed(theirs)}`);
    }
    checkMarkup(name, key, value, new Set(tagsOf(reference)), breaches);
  }
}

// catalogues: [{ name, text }], English among them under en.json. Returns the breaches.
export function checkCatalogues(catalogues) {
  const breaches = [];
  const reference = catalogues.find((catalogue) => catalogue.name === referenceName);
  if (!reference) return [`${referenceName}: missing`];
  const english = parseCatalogue(reference.name, reference.text, breaches);
  if (!english) return breaches;
  checkPlurals(reference.name, english, breaches);
  for (const [key, value] of english) {
    if (typeof value === 'string') checkMarkup(reference.name, key, value, englishTags, breaches);
  }
  for (const { name, text } of catalogues) {
    if (name === referenceName) continue;
    const entries = parseCatalogue(name, text, breaches);
    if (!entries) continue;
    checkPlurals(name, entries, breaches);
    checkAgainstEnglish(name, entries, english, breaches);
  }
  return breaches;
}

function readFolder(folder) {
  return readdirSync(folder)
    .filter((name) => name.endsWith('.json'))
    .sort()
    .map((name) => ({ name, text: readFileSync(path.join(folder, name), 'utf8') }));
}

export function checkCatalogueFolder(folder) {
  return checkCatalogues(readFolder(folder));
}

// Catalogue name → keys whose text equals the English text and holds a word (markup
// and placeholders aside). For review: the rules above cannot tell a name from a
// sentence nobody translated.
export function sameAsEnglish(catalogues) {
  const reference = catalogues.find((catalogue) => catalogue.name === referenceName);
  const english = JSON.parse(reference.text);
  const listed = {};
  for (const { name, text } of catalogues) {
    if (name === referenceName) continue;
    const entries = JSON.parse(text);
    listed[name] = Object.keys(english).filter((key) => {
      const words = english[key].replace(/<[^>]*>|\{\{[^{}]*\}\}|\{[a-z]+\}/g, '');
      return entries[key] === english[key] && /\p{L}{2}/u.test(words);
    });
  }
  return listed;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const listSame = process.argv[2] === '--same';
  const folder = process.argv[listSame ? 3 : 2];
  if (!folder) {
    console.error('usage: node check_catalogues.mjs [--same] <locales folder>');
    process.exit(2);
  }
  if (listSame) {
    const english = JSON.parse(readFileSync(path.join(folder, referenceName), 'utf8'));
    for (const [name, keys] of Object.entries(sameAsEnglish(readFolder(folder)))) {
      console.log(`${name}: ${keys.length} text(s) as in English`);
      for (const key of keys) console.log(`  ${key}: ${english[key]}`);
    }
    process.exit(0);
  }
  const breaches = checkCatalogueFolder(folder);
  for (const breach of breaches) console.error(`catalogue check: ${breach}`);
  process.exit(breaches.length ? 1 : 0);
}

// The glossary file as the editor reads and rewrites it. Nothing here touches the page,
// so the rules can be checked on their own.

export const namesMinimum = 2;
export const defaultThreshold = 2;
export const thresholdChoices = [2, 3, 4, 5, 6, 7, 8, 9, 10];
// Never show more terms as sent than the engine sends.
export const sentTermsCap = 400;

export const emptyGlossary = () => ({ schema_version: '2.0', names: [], terms: [] });

const list = (value) => (Array.isArray(value) ? value : []);
const text = (value) => (typeof value === 'string' ? value : '');
const clean = (value) => text(value).trim();

// Only the system's own "file is missing" means that the book has no glossary yet.
// Any other failure (a file that cannot be read) must never open as an empty glossary
// that a save would then write over the one on disk.
export function isMissingGlossary(errorText) {
  const t = String(errorText ?? '');
  return t.includes('os error 2') || t.includes('No such file');
}

// Looks counts up by the trimmed text, else by the first key equal to it ignoring case.
export function occurrenceLookup(map) {
  const exact = new Map();
  const folded = new Map();
  if (map && typeof map === 'object' && !Array.isArray(map)) {
    for (const [key, value] of Object.entries(map)) {
      exact.set(key, value);
      const lower = key.toLowerCase();
      if (!folded.has(lower)) folded.set(lower, value);
    }
  }
  return (key) => {
    const k = clean(key);
    const value = exact.has(k) ? exact.get(k) : folded.get(k.toLowerCase());
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  };
}

// The stored threshold as the select shows it: 2 to 10, anything else 2.
export function storedThreshold(glossary) {
  const value = glossary?.min_term_occurrences;
  if (typeof value !== 'number' || !Number.isFinite(value)) return defaultThreshold;
  const whole = Math.trunc(value);
  return thresholdChoices.includes(whole) ? whole : defaultThreshold;
}

export function authoredKeys(glossary) {
  const ua = glossary?.user_authored ?? {};
  return {
    names: new Set(list(ua.names).map(clean)),
    terms: new Set(list(ua.terms).map(clean)),
    renderings: new Set(list(ua.name_renderings).map(clean)),
  };
}

// Whether an entry reaches the model at minimum `min`; `unknownReaches` decides an
// entry whose count is not known.
export function reaches(count, authored, min, unknownReaches) {
  if (authored) return true;
  if (count === null) return unknownReaches;
  return count >= min;
}

// Entries with counts: user-authored first, then by count, highest first, ties in file
// order (an unknown count last); without counts, file order.
export function orderByCount(entries, withCounts) {
  if (!withCounts) return entries;
  return entries
    .map((entry, at) => ({ entry, at }))
    .sort((a, b) => {
      if (a.entry.authored !== b.entry.authored) return a.entry.authored ? -1 : 1;
      const ca = a.entry.count ?? -1;
      const cb = b.entry.count ?? -1;
      return cb - ca || a.at - b.at;
    })
    .map(({ entry }) => entry);
}

// Keys that occur more than once, trimmed and case ignored.
export function repeatedKeys(keys) {
  const seen = new Map();
  for (const key of keys) {
    const k = clean(key).toLowerCase();
    if (k) seen.set(k, (seen.get(k) ?? 0) + 1);
  }
  return new Set([...seen].filter(([, n]) => n > 1).map(([k]) => k));
}

// How many exact copies (trimmed, case kept) the names hold beyond their first.
export function extraNameCopies(names) {
  const seen = new Set();
  let extra = 0;
  for (const name of list(names)) {
    const k = clean(name);
    if (seen.has(k)) extra += 1;
    else seen.add(k);
  }
  return extra;
}

// Clashing entries: the same key in two or more kinds with two different forms.
// entries: [{kind, key, form, ref}] → [{ref, other}] where other is the first entry of
// the group with a different form.
export function findClashes(entries) {
  const key = (t) => clean(t).toLowerCase().replace(/\s+/g, ' ');
  const groups = new Map();
  for (const entry of entries) {
    const k = key(entry.key);
    if (!k || !clean(entry.form)) continue;
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k).push(entry);
  }
  const marks = [];
  let clashing = 0;
  for (const group of groups.values()) {
    const kinds = new Set(group.map((e) => e.kind));
    const forms = new Set(group.map((e) => clean(e.form).toLowerCase()));
    if (kinds.size < 2 || forms.size < 2) continue;
    clashing += 1;
    for (const entry of group) {
      const form = clean(entry.form).toLowerCase();
      const other = group.find((e) => e !== entry && clean(e.form).toLowerCase() !== form);
      if (other) marks.push({ ref: entry.ref, other });
    }
  }
  return { marks, groups: clashing };
}

const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// The glossary to save: the loaded one with the fields the editor owns replaced by what
// the screen holds. `screen`: names, terms, phrases, renderings (null when not shown),
// cultural (null when the tab was not shown), voice (null when the section was not shown:
// else {profile, characters, examples}), formality, namePolicy, threshold (undefined
// without counts), conflicts ([{field, key, found}] for the picks of the found wording).
export function rewriteGlossary(loaded, screen) {
  const base = loaded && typeof loaded === 'object' && !Array.isArray(loaded) ? loaded : emptyGlossary();
  const out = copy(base);
  out.names = list(screen.names).map(clean).filter(Boolean);
  out.terms = list(screen.terms)
    .map((t) => {
      const term = { term: clean(t.term), description: clean(t.description) };
      const translation = clean(t.suggested_translation);
      if (translation) term.suggested_translation = translation;
      return term;
    })
    .filter((t) => t.term);
  out.idiomatic_phrases = list(screen.phrases)
    .map((p) => {
      const phrase = { phrase: clean(p.phrase), suggested_translation: clean(p.suggested_translation), frequency: clean(p.frequency), context: clean(p.context) };
      if (p.notes !== undefined) phrase.notes = p.notes;
      return phrase;
    })
    .filter((p) => p.phrase);
  if (screen.cultural) {
    out.cultural_notes = screen.cultural
      .map((c) => ({ reference: clean(c.reference), category: clean(c.category), handling_advice: clean(c.handling_advice) }))
      .filter((c) => c.reference);
  }
  if (screen.voice) {
    const profile = { ...(base.voice_profile && typeof base.voice_profile === 'object' ? copy(base.voice_profile) : {}) };
    for (const field of ['tone', 'register', 'narrator_pov', 'sentence_rhythm', 'humor_type', 'pacing']) profile[field] = clean(screen.voice.profile[field]);
    for (const field of ['signature_devices', 'period_markers']) profile[field] = lines(screen.voice.profile[field]);
    out.voice_profile = profile;
    out.character_voices = list(screen.voice.characters)
      .map((c) => {
        const record = { name: clean(c.name), speech_traits: clean(c.speech_traits), register: clean(c.register), signature_phrases: lines(c.signature_phrases) };
        if (['feminine', 'masculine', 'nonbinary'].includes(c.gender)) record.gender = c.gender;
        if (clean(c.notes)) record.notes = clean(c.notes);
        return record;
      })
      .filter((c) => c.name || c.speech_traits || c.register);
    out.style_examples = list(screen.voice.examples)
      .map((e) => ({
        source_passage: clean(e.source_passage),
        exemplary_translation: clean(e.exemplary_translation),
        why_this_works: clean(e.why_this_works),
        category: ['dialogue', 'narration', 'humor', 'description'].includes(e.category) ? e.category : 'narration',
      }))
      .filter((e) => e.source_passage || e.exemplary_translation || e.why_this_works);
  }
  if (screen.renderings) {
    out.name_renderings = screen.renderings
      .map((r) => {
        const rendering = { source: clean(r.source), target_rendering: clean(r.target_rendering), keep_latin: r.keep_latin === true, translate_meaning: r.translate_meaning === true };
        if (clean(r.notes)) rendering.notes = clean(r.notes);
        return rendering;
      })
      .filter((r) => r.source);
  }
  out.formality = screen.formality && screen.formality !== 'auto' ? screen.formality : null;
  out.name_policy = screen.namePolicy && screen.namePolicy !== 'auto' ? screen.namePolicy : null;
  if (screen.threshold !== undefined) out.min_term_occurrences = screen.threshold === defaultThreshold ? null : screen.threshold;
  out.user_authored = userAuthored(base, out);
  applyConflictChoices(out, screen.conflicts);
  return out;
}

function lines(values) {
  return list(values).map(clean).filter(Boolean);
}

// Entries the user wrote or changed, against the glossary as loaded.
function userAuthored(loaded, out) {
  const before = authoredKeys(loaded);
  const loadedNames = new Set(list(loaded.names).map(clean));
  const formsOf = (entries, keyField, formField) => {
    const forms = new Map();
    for (const e of list(entries)) {
      const k = clean(e?.[keyField]);
      if (k && !forms.has(k)) forms.set(k, text(e?.[formField]));
    }
    return forms;
  };
  const changed = (entries, keyField, formField, loadedForms, kept) => [
    ...new Set(
      entries
        .filter((e) => !loadedForms.has(e[keyField]) || loadedForms.get(e[keyField]) !== text(e[formField]) || kept.has(e[keyField]))
        .map((e) => e[keyField]),
    ),
  ];
  const ua = {};
  const names = [...new Set(out.names.filter((n) => !loadedNames.has(n) || before.names.has(n)))];
  if (names.length) ua.names = names;
  const terms = changed(out.terms, 'term', 'suggested_translation', formsOf(loaded.terms, 'term', 'suggested_translation'), before.terms);
  if (terms.length) ua.terms = terms;
  const renderings = changed(list(out.name_renderings), 'source', 'target_rendering', formsOf(loaded.name_renderings, 'source', 'target_rendering'), before.renderings);
  if (renderings.length) ua.name_renderings = renderings;
  return ua;
}

function applyConflictChoices(out, picks) {
  const fields = { names: null, terms: 'suggested_translation', idiomatic_phrases: 'suggested_translation', name_renderings: 'target_rendering' };
  const keyFields = { terms: 'term', idiomatic_phrases: 'phrase', name_renderings: 'source' };
  for (const pick of list(picks)) {
    if (!Object.hasOwn(fields, pick.field) || !Array.isArray(out[pick.field])) continue;
    const wanted = clean(pick.key).toLowerCase();
    const entries = out[pick.field];
    if (pick.field === 'names') {
      const at = entries.findIndex((n) => clean(n).toLowerCase() === wanted);
      if (at >= 0) entries[at] = text(pick.found);
      continue;
    }
    const entry = entries.find((e) => clean(e?.[keyFields[pick.field]]).toLowerCase() === wanted);
    if (entry) entry[fields[pick.field]] = text(pick.found);
  }
}

// What the peek shows of a record in a voice-and-style list: the file's own key, else
// the key older files used, else the record as JSON text.
export const peekKeys = {
  idiomatic_phrases: ['phrase'],
  character_voices: ['name', 'character'],
  style_examples: ['source_passage', 'source'],
  cultural_notes: ['reference', 'note'],
};

export function peekLabel(listName, record) {
  if (typeof record === 'string') return record;
  for (const key of peekKeys[listName] ?? []) {
    if (typeof record?.[key] === 'string' && record[key] !== '') return record[key];
  }
  return JSON.stringify(record);
}

// How far a finished book follows its glossary, worked out from plain texts: which
// entries can be checked, in how many paragraphs the glossary's rendering stands, the
// word the book settled on instead and where it stopped using one. No page, no book.

export const adherenceMinParagraphs = 5;
const flagBelow = 0.5;
const steadyFrom = 0.7;
const keyLength = 4;
const ownWordLift = 5;
const minWordLetters = 4;
const driftSide = 4;
const driftBefore = 0.8;
const driftAfter = 0.2;

const stopWords = new Set(['the', 'a', 'an', 'of', 'och', 'en', 'ett', 'den', 'det', 'de', 'i', 'av', 'la', 'le', 'les', 'der', 'die', 'das', 'el', 'los', 'il', 'un', 'une']);
// Scripts written without inflectional endings to cut: kana and CJK ideographs, Thai,
// Hangul syllables.
const wholeWordScripts = /[\u3040-\u30FF\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF\u0E00-\u0E7F\uAC00-\uD7AF]/u;
const wordRun = /[\p{L}\p{M}]+/gu;

export const wordsOf = (text) => String(text ?? '').toLowerCase().match(wordRun) ?? [];

// A word's stem: enough of its beginning that its other grammatical forms share it.
export function glossaryStem(word) {
  const lower = String(word).toLowerCase();
  if (wholeWordScripts.test(lower)) return lower;
  const chars = [...lower];
  return chars.slice(0, Math.max(4, Math.floor(0.75 * chars.length))).join('');
}

const contentWords = (text) => wordsOf(text).filter((w) => !stopWords.has(w));
const letterCount = (word) => [...word].length;

// True when every content word of `rendering` has its stem in `text` (lowercased).
export function containsRendering(text, rendering) {
  const words = contentWords(rendering);
  if (words.length === 0) return false;
  return words.every((w) => text.includes(glossaryStem(w)));
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// `needle` (lowercased) in `text` with neither neighbour a letter, digit or underscore.
export function holdsWholeWord(text, needle) {
  if (!needle) return false;
  return new RegExp(`(?<![\\p{L}\\p{N}_])${escaped(needle)}(?![\\p{L}\\p{N}_])`, 'u').test(text);
}

const str = (value) => (typeof value === 'string' ? value.trim() : null);

// The checkable entries of a glossary; `prompt` is the lowercased system prompt, or null.
export function glossaryProbes(glossary, prompt) {
  const probes = [];
  const seen = new Set();
  const take = (kind, list, sourceKey, targetKey) => {
    for (const entry of Array.isArray(list) ? list : []) {
      const source = str(entry?.[sourceKey]);
      const target = str(entry?.[targetKey]);
      if (!source || !target || source.toLowerCase() === target.toLowerCase()) continue;
      const key = `${source.toLowerCase()}\u0000${target.toLowerCase()}`;
      if (seen.has(key)) continue;
      seen.add(key);
      probes.push({ kind, source, target, told: typeof prompt === 'string' ? holdsWholeWord(prompt, source.toLowerCase()) : null });
    }
  };
  take('term', glossary?.terms, 'term', 'suggested_translation');
  take('name', glossary?.name_renderings, 'source', 'target_rendering');
  take('phrase', glossary?.idiomatic_phrases, 'phrase', 'suggested_translation');
  return probes;
}

// The entries no share can be given for: names without a rendering, and those kept as is.
export function adherenceAccount(glossary) {
  const rendered = new Set((Array.isArray(glossary?.name_renderings) ? glossary.name_renderings : [])
    .map((r) => str(r?.source)?.toLowerCase()).filter(Boolean));
  const names = (Array.isArray(glossary?.names) ? glossary.names : []).map(str).filter((n) => n && !rendered.has(n.toLowerCase())).length;
  let asIs = 0;
  for (const t of Array.isArray(glossary?.terms) ? glossary.terms : []) {
    const target = str(t?.suggested_translation);
    if (!target || target.toLowerCase() === (str(t?.term) ?? '').toLowerCase()) asIs += 1;
  }
  for (const p of Array.isArray(glossary?.idiomatic_phrases) ? glossary.idiomatic_phrases : []) {
    const target = str(p?.suggested_translation);
    if (target !== null && target.toLowerCase() === (str(p?.phrase) ?? '').toLowerCase()) asIs += 1;
  }
  return { names, asIs };
}

// Per row the stems of its words of four letters or more, each with its surface words.
function rowStems(text) {
  const stems = new Map();
  for (const w of wordsOf(text)) {
    if (letterCount(w) < minWordLetters) continue;
    const stem = glossaryStem(w);
    if (!stems.has(stem)) stems.set(stem, new Map());
    const surfaces = stems.get(stem);
    surfaces.set(w, (surfaces.get(w) ?? 0) + 1);
  }
  return stems;
}

function ownWordOf(entryRows, bookCount, rowTotal) {
  const rowsWith = new Map();
  const surfaceCounts = new Map();
  for (const row of entryRows) {
    for (const [stem, surfaces] of row.stems) {
      rowsWith.set(stem, (rowsWith.get(stem) ?? 0) + 1);
      if (!surfaceCounts.has(stem)) surfaceCounts.set(stem, { counts: new Map(), best: null, bestCount: 0 });
      const s = surfaceCounts.get(stem);
      for (const [word, n] of surfaces) {
        const count = (s.counts.get(word) ?? 0) + n;
        s.counts.set(word, count);
        if (count > s.bestCount) {
          s.best = word;
          s.bestCount = count;
        }
      }
    }
  }
  let own = null;
  for (const [stem, n] of rowsWith) {
    const share = n / entryRows.length;
    const inBook = bookCount.get(stem) ?? 0;
    if (inBook > 0 && share < ownWordLift * (inBook / rowTotal)) continue;
    if (!own || share > own.share) own = { stem, share, word: surfaceCounts.get(stem).best };
  }
  return own ?? { stem: null, share: 0, word: '' };
}

function driftOf(entryRows, own) {
  if (!own.stem || entryRows.length < 2 * driftSide) return null;
  const chapters = [...new Set(entryRows.map((r) => r.chapter))];
  if (chapters.length < 2) return null;
  let best = null;
  for (const cut of chapters.slice(1)) {
    const before = entryRows.filter((r) => r.chapter < cut);
    const after = entryRows.filter((r) => r.chapter >= cut);
    if (before.length < driftSide || after.length < driftSide) continue;
    const share = (rows) => rows.filter((r) => r.stems.has(own.stem)).length / rows.length;
    const b = share(before);
    const a = share(after);
    if (b < driftBefore || a > driftAfter) continue;
    if (!best || b - a > best.before - best.after) best = { chapter: cut, word: own.word, before: b, after: a, beforeRows: before.length, afterRows: after.length };
  }
  return best;
}

// `corpus`: rows {left, right, chapter, block} with lowercased texts; `polish` when both
// sides are the target language.
export function glossaryAdherence(corpus, probes, { polish = false } = {}) {
  const index = new Map();
  const bookCount = new Map();
  const rows = corpus.map((row) => ({ ...row, stems: rowStems(row.right) }));
  rows.forEach((row, i) => {
    for (const w of new Set(wordsOf(row.left))) {
      const key = [...w].slice(0, keyLength).join('');
      if (!index.has(key)) index.set(key, []);
      const list = index.get(key);
      if (list[list.length - 1] !== i) list.push(i);
    }
    for (const stem of row.stems.keys()) bookCount.set(stem, (bookCount.get(stem) ?? 0) + 1);
  });
  const out = { rows: [], hits: 0, total: 0, flagged: 0, untold: 0, imperfect: 0, notEnough: 0, steady: 0, consistencySum: 0 };
  for (const probe of probes) {
    const words = contentWords(polish ? probe.target : probe.source);
    if (words.length === 0) continue;
    let candidates = null;
    let missing = false;
    for (const w of words) {
      const list = index.get([...glossaryStem(w)].slice(0, keyLength).join(''));
      if (!list) {
        missing = true;
        break;
      }
      if (!candidates || list.length < candidates.length) candidates = list;
    }
    if (missing) {
      out.notEnough += 1;
      continue;
    }
    const source = probe.source.toLowerCase();
    const entryRows = [];
    let hits = 0;
    let firstMiss = null;
    let firstHit = null;
    for (const i of candidates) {
      const row = rows[i];
      if (polish ? !containsRendering(row.left, probe.target) : !holdsWholeWord(row.left, source)) continue;
      entryRows.push(row);
      if (containsRendering(row.right, probe.target)) {
        hits += 1;
        firstHit ??= { chapter: row.chapter, block: row.block };
      } else firstMiss ??= { chapter: row.chapter, block: row.block };
    }
    const total = entryRows.length;
    if (total < adherenceMinParagraphs) {
      out.notEnough += 1;
      continue;
    }
    const own = ownWordOf(entryRows, bookCount, rows.length);
    const share = hits / total;
    const consistency = Math.max(share, own.share);
    out.rows.push({
      probe, hits, total, chapters: new Set(entryRows.map((r) => r.chapter)).size, firstMiss, firstHit, consistency,
      ownWord: own.share > share ? own.word : '', drift: driftOf(entryRows, own),
    });
    out.hits += hits;
    out.total += total;
    out.consistencySum += consistency * total;
    if (share < flagBelow) {
      if (consistency >= steadyFrom) out.steady += 1;
      if (probe.told === false) out.untold += 1;
      else out.flagged += 1;
    } else if (hits < total) out.imperfect += 1;
  }
  out.rows.sort((a, b) => a.hits / a.total - b.hits / b.total || b.total - a.total);
  return out;
}

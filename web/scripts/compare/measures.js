// The book's measures: word counts, the rows that came back as the source (echo rows)
// and how much of the text the polish pass rewrote. They are taken once per open, one
// chapter at a time with a pause between chapters, so a long book never holds the window.
import { uiText } from '../shell/i18n.js';
import { chapterBlocks } from './blocks.js';
import { cmp, isTranslated, leftHtml, rightHtml, stateOf, unchangedStates } from './state.js';
import { commonLength, compareLcsLimit } from './word_diff.js';

const segmenter = typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'word' }) : null;
const hasLetter = /\p{L}/u;
const MINUS = '\u2212';
// A measurement holds while the tokens left unmeasured stay below this share.
const reliableBelow = 0.1;

export function compareWordTokens(text) {
  const value = String(text ?? '');
  if (!segmenter) return value.split(/\s+/).filter(Boolean);
  const words = [];
  for (const segment of segmenter.segment(value)) if (segment.isWordLike) words.push(segment.segment);
  return words;
}

// Texts of every block of one chapter version, in order; null when the version is missing.
const textCache = new Map(); // chapter html -> promise of texts
export function versionTexts(html) {
  if (typeof html !== 'string') return Promise.resolve(null);
  if (!textCache.has(html)) textCache.set(html, chapterBlocks(html).then((blocks) => blocks.map(({ block }) => block.textContent ?? '')));
  return textCache.get(html);
}

export function dropMeasureCaches() {
  textCache.clear();
}

const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

// Echo statistics of one chapter for a pairing.
export async function echoStatsOf(chapter, pairing) {
  const left = await versionTexts(leftHtml(chapter, pairing));
  const right = await versionTexts(rightHtml(chapter, pairing));
  const stats = { missing: right === null, counts: left !== null && isTranslated(chapter), aligned: false, rows: 0, identical: 0, identicalBlocks: [], srcWords: 0, outWords: 0 };
  if (!stats.counts) return stats;
  stats.srcWords = left.reduce((n, t) => n + compareWordTokens(t).length, 0);
  stats.outWords = (right ?? []).reduce((n, t) => n + compareWordTokens(t).length, 0);
  stats.aligned = right !== null && left.length === right.length;
  if (!stats.aligned) return stats;
  left.forEach((text, i) => {
    if (!hasLetter.test(text)) return;
    stats.rows += 1;
    if (text.trim() === right[i].trim()) {
      stats.identical += 1;
      stats.identicalBlocks.push(i);
    }
  });
  return stats;
}

// Translation against polished text, whatever the pairing.
export async function polishMeasureOf(chapter) {
  const base = await versionTexts(chapter.translated_html);
  const pol = await versionTexts(chapter.polished_html);
  const m = { aligned: false, blocksTotal: 0, blocksChanged: -1, baseWords: 0, polWords: 0, measuredBase: 0, measuredPol: 0, keptWords: 0, unmeasuredBase: 0, unmeasuredPol: 0, unmeasuredBlocks: 0 };
  if (base === null || pol === null) return m;
  const baseTokens = base.map(compareWordTokens);
  const polTokens = pol.map(compareWordTokens);
  m.blocksTotal = pol.length;
  m.baseWords = baseTokens.reduce((n, t) => n + t.length, 0);
  m.polWords = polTokens.reduce((n, t) => n + t.length, 0);
  m.aligned = base.length === pol.length;
  if (!m.aligned) return m;
  m.blocksChanged = 0;
  base.forEach((text, i) => {
    const a = baseTokens[i];
    const b = polTokens[i];
    if (text === pol[i]) {
      m.keptWords += a.length;
      m.measuredBase += a.length;
      m.measuredPol += b.length;
      return;
    }
    m.blocksChanged += 1;
    const kept = a.length <= compareLcsLimit && b.length <= compareLcsLimit ? commonLength(a, b) : null;
    if (kept === null) {
      m.unmeasuredBase += a.length;
      m.unmeasuredPol += b.length;
      m.unmeasuredBlocks += 1;
    } else {
      m.keptWords += kept;
      m.measuredBase += a.length;
      m.measuredPol += b.length;
    }
  });
  return m;
}

// Measures of the whole book, chapter by chapter; `onChapter` after each.
export async function measureBook(seq, onChapter) {
  cmp.measures = cmp.chapters.map(() => null);
  cmp.sourceWords = null;
  let words = 0;
  for (let i = 0; i < cmp.chapters.length; i += 1) {
    if (seq !== cmp.openSeq) return;
    const chapter = cmp.chapters[i];
    cmp.measures[i] = await polishMeasureOf(chapter);
    if (isTranslated(chapter)) {
      for (const text of (await versionTexts(chapter.source_html)) ?? []) words += compareWordTokens(text).length;
    }
    onChapter?.(i);
    await pause();
  }
  if (seq === cmp.openSeq) cmp.sourceWords = words;
}

export async function echoForPairing(seq, pairing, onChapter) {
  cmp.echo = cmp.chapters.map(() => null);
  cmp.echoPairing = pairing;
  for (let i = 0; i < cmp.chapters.length; i += 1) {
    if (seq !== cmp.openSeq || cmp.echoPairing !== pairing) return;
    cmp.echo[i] = await echoStatsOf(cmp.chapters[i], pairing);
    onChapter?.(i);
    await pause();
  }
}

export const measuresDone = () => Array.isArray(cmp.measures) && cmp.measures.every(Boolean);
export const echoDone = () => Array.isArray(cmp.echo) && cmp.echo.every(Boolean) && cmp.echoPairing === cmp.pairing;

export function rewrittenShare(base, pol, kept) {
  return base + pol === 0 ? 0 : 1 - (2 * kept) / (base + pol);
}

export function isReliable(m) {
  const unmeasured = m.unmeasuredBase + m.unmeasuredPol;
  const all = m.measuredBase + m.measuredPol + unmeasured;
  return all > 0 && unmeasured < reliableBelow * all;
}

// "" when unreliable or nothing was measured, "<1%" below half a per cent, else "n%".
export function rewrittenLabel(m) {
  if (!isReliable(m) || m.measuredBase + m.measuredPol === 0) return '';
  const share = rewrittenShare(m.measuredBase, m.measuredPol, m.keptWords);
  if (share > 0 && share < 0.005) return '<1%';
  return `${Math.round(share * 100)}%`;
}

// The length change of word counts: { sentence, value }, or null when base is 0.
export function lengthChange(base, pol) {
  if (!base) return null;
  const n = Math.round((100 * Math.abs(pol - base)) / base);
  if (n === 0) return { sentence: uiText('compare.sameLength'), value: '0%' };
  if (pol < base) return { sentence: uiText('compare.pctShorter', { pct: n }), value: `${MINUS}${n}%` };
  return { sentence: uiText('compare.pctLonger', { pct: n }), value: `+${n}%` };
}

// Sums of chapter measures.
export function sumMeasures(list) {
  const total = { measuredBase: 0, measuredPol: 0, keptWords: 0, unmeasuredBase: 0, unmeasuredPol: 0, unmeasuredBlocks: 0, blocksChanged: 0, blocksTotal: 0, baseWords: 0, polWords: 0 };
  for (const m of list) for (const key of Object.keys(total)) total[key] += Math.max(0, m[key] ?? 0);
  return total;
}

// Echo rows of a chapter as the chapter's state allows them.
export const echoRowsOf = (i) => (unchangedStates.has(stateOf(cmp.chapters[i])) ? 0 : cmp.echo?.[i]?.identical ?? 0);

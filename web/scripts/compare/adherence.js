// Glossary adherence in the findings bar: the chip, the panel of entries, and the two
// ways to act on an entry the book does not follow: make the book follow the glossary
// (through the term sweep) or the glossary follow the book.
import { forwardArrow } from '../shell/format.js';
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { uiText } from '../shell/i18n.js';
import { adherenceAccount, adherenceMinParagraphs, glossaryAdherence, glossaryProbes, glossaryStem, wordsOf } from './adherence_score.js';
import { chapterBlocks } from './blocks.js';
import { prepareTermSweep } from './find_replace.js';
import { cmp, isSourcePairing, isTranslated, leftHtml, rightHtml, views } from './state.js';

const gloss = {
  glossary: null,
  prompts: { translate: null, polish: null },
  results: new Map(), // pairing → result, or a promise while it is worked out
  seq: 0,
};

const isPolish = (pairing = cmp.pairing) => pairing === 'translation_polished';

function parsed(value) {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

async function promptOf(command, epubId) {
  try {
    const record = parsed(await invoke(command, { epubId }));
    return record && typeof record.system_prompt === 'string' ? record.system_prompt.toLowerCase() : null;
  } catch {
    return null;
  }
}

// Read when a book opens: the glossary and the prompts that carried it. Any failure
// means no glossary, or no prompt known.
export async function loadAdherence(epubId) {
  const seq = ++gloss.seq;
  gloss.glossary = null;
  gloss.prompts = { translate: null, polish: null };
  gloss.results = new Map();
  let glossary = null;
  try {
    glossary = parsed(await invoke('get_glossary', { epubId }));
  } catch {
    glossary = null;
  }
  if (!glossary || typeof glossary !== 'object' || Array.isArray(glossary)) return;
  const [translate, polish] = await Promise.all([promptOf('get_translate_prompt', epubId), promptOf('get_polish_prompt', epubId)]);
  if (seq !== gloss.seq) return;
  gloss.glossary = glossary;
  gloss.prompts = { translate, polish };
}

const textsOf = async (html) => (await chapterBlocks(html)).map(({ block }) => (block.textContent ?? '').trim().toLowerCase());

async function corpusOf(pairing) {
  const rows = [];
  let scored = 0;
  for (const [chapter, c] of cmp.chapters.entries()) {
    const left = leftHtml(c, pairing);
    const right = rightHtml(c, pairing);
    if (!isTranslated(c) || typeof left !== 'string' || typeof right !== 'string') continue;
    const [l, r] = await Promise.all([textsOf(left), textsOf(right)]);
    if (l.length === 0 || l.length !== r.length) continue;
    scored += 1;
    l.forEach((text, block) => rows.push({ left: text, right: r[block], chapter, block }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return { rows, scored, skipped: cmp.chapters.length - scored };
}

async function compute(pairing, seq) {
  const polish = isPolish(pairing);
  const probes = glossaryProbes(gloss.glossary, polish ? gloss.prompts.polish : gloss.prompts.translate);
  if (probes.length === 0) return null;
  const corpus = await corpusOf(pairing);
  if (seq !== gloss.seq) return null;
  return { ...glossaryAdherence(corpus.rows, probes, { polish }), chaptersScored: corpus.scored, chaptersSkipped: corpus.skipped, account: adherenceAccount(gloss.glossary) };
}

// The result of the shown pairing, or null; worked out in the background on first ask,
// after which the bar is drawn again.
export function adherenceResult(pairing = cmp.pairing) {
  if (!gloss.glossary) return null;
  const known = gloss.results.get(pairing);
  if (known === undefined) {
    const seq = gloss.seq;
    const work = compute(pairing, seq).then((result) => {
      if (seq !== gloss.seq || gloss.results.get(pairing) !== work) return;
      gloss.results.set(pairing, result);
      if (pairing !== cmp.pairing) return;
      views.renderFindings();
      views.refreshGlossaryWarnings();
    });
    gloss.results.set(pairing, work);
    return null;
  }
  return known instanceof Promise ? null : known;
}

const pct = (part, whole) => Math.round((100 * part) / whole);

function headSentences(r) {
  const polish = isPolish();
  const out = [];
  if (r.flagged === 0) out.push(uiText(polish ? 'compare.gloss.polishKeptAll' : 'compare.gloss.noFlags', { count: r.rows.length }));
  else out.push(uiText(polish ? 'compare.gloss.polishDropped' : 'compare.gloss.flagged', { count: r.flagged, total: r.rows.length }));
  if (r.steady > 0) out.push(uiText('compare.gloss.steadyOf', { count: r.steady }));
  if (r.imperfect > 0) out.push(uiText('compare.gloss.imperfect', { count: r.imperfect }));
  if (r.total > 0) out.push(uiText('compare.gloss.rate', { pct: pct(r.hits, r.total), count: r.total }));
  if (r.untold > 0) out.push(uiText('compare.gloss.untold', { count: r.untold }));
  return out;
}

// The glossary chip, drawn with the bar's own chip maker.
export function glossaryChips(chip) {
  const r = adherenceResult();
  if (!r) return [];
  if (r.rows.length === 0) {
    return [chip({ value: '—', label: uiText('compare.chip.glossary'), title: uiText('compare.gloss.nothingToScore', { min: adherenceMinParagraphs }) })];
  }
  return [chip({
    value: `${r.flagged} / ${r.rows.length}`, label: uiText('compare.chip.glossary'), tone: r.flagged > 0 ? 'attention' : 'ok',
    title: headSentences(r).join(' · '), action: () => views.toggleFindingPanel('glossary'), pressed: cmp.findingPanel === 'glossary',
  })];
}

export const glossaryPanelOpen = () => cmp.findingPanel === 'glossary' && Boolean(adherenceResult()?.rows.length);

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

function shareText(row) {
  if (row.hits === row.total) return '100%';
  const share = (100 * row.hits) / row.total;
  if (share > 0 && share < 1) return '<1%';
  return `${Math.round(share)}%`;
}

function button(className, text, title, action) {
  const b = el('button', className, text);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    action();
  });
  return b;
}

function rowElement(row) {
  const { probe } = row;
  const share = row.hits / row.total;
  const item = el('div', 'cmp-gloss-row');
  item.classList.toggle('is-off', row.hits < row.total);
  item.classList.toggle('is-bad', share < 0.5);
  const source = isSourcePairing();
  item.append(
    el('span', 'cmp-gloss-entry', source ? `${probe.source} ${forwardArrow()} ${probe.target}` : probe.target),
    el('span', 'cmp-gloss-score', `${row.hits}/${row.total}`),
    el('span', 'cmp-gloss-share', shareText(row)),
    el('span', 'cmp-gloss-chapters', uiText('compare.gloss.chapters', { count: row.chapters })),
  );
  if (share < 0.5) {
    const steady = row.consistency >= 0.7;
    item.append(el('span', 'cmp-pill cmp-gloss-pill', steady ? uiText('compare.gloss.ownWord', { pct: Math.round(100 * row.consistency) }) : uiText('compare.gloss.varies')));
    item.lastChild.title = uiText(steady ? 'compare.gloss.ownWord.title' : 'compare.gloss.varies.title');
  }
  if (row.drift) {
    const values = { word: row.drift.word, chapter: row.drift.chapter + 1, before: row.drift.beforeRows, after: row.drift.afterRows };
    const drift = el('span', 'cmp-pill cmp-gloss-drift', uiText('compare.gloss.drift', values));
    drift.title = uiText('compare.gloss.drift.title', values);
    item.append(drift);
  }
  if (probe.told === false) {
    const untold = el('span', 'cmp-pill cmp-gloss-untold', uiText('compare.gloss.notInPrompt'));
    untold.title = uiText('compare.gloss.notInPrompt.title');
    item.append(untold);
  }
  const place = row.firstMiss ?? row.firstHit;
  if (place) {
    item.classList.add('is-clickable');
    item.append(button('cmp-link cmp-gloss-show', uiText('compare.gloss.show'), '', () => showRow(row)));
    item.addEventListener('click', () => showRow(row));
  }
  if (source && row.hits < row.total) {
    const actions = el('span', 'cmp-gloss-actions');
    const fixBook = button('cmp-btn cmp-gloss-fix-book', uiText('compare.gloss.fixBook'), uiText('compare.gloss.fixBook.title', { target: probe.target }), () => prepareTermSweep(probe.source, probe.target));
    actions.append(fixBook);
    if (row.ownWord) {
      const fixList = button('cmp-btn cmp-gloss-fix-list', uiText('compare.gloss.fixList', { word: row.ownWord }), uiText('compare.gloss.fixList.title', { from: probe.target, to: row.ownWord }), () => useOwnWord(row));
      if (row.consistency >= 0.7) actions.prepend(fixList);
      else actions.append(fixList);
      (row.consistency >= 0.7 ? fixList : fixBook).classList.add('cmp-primary');
    } else fixBook.classList.add('cmp-primary');
    item.append(actions);
  }
  return item;
}

export function fillGlossaryPanel(panel) {
  const r = adherenceResult();
  if (!r) return;
  const head = el('p', 'cmp-gloss-head', headSentences(r).join(' · '));
  const texts = [el('p', 'cmp-gloss-hint', uiText(isPolish() ? 'compare.gloss.hint.polish' : 'compare.gloss.hint.translate'))];
  if (r.total > 0) {
    texts.push(el('p', 'cmp-gloss-rates', `${uiText('compare.gloss.rates', { paragraphs: r.total, adherence: pct(r.hits, r.total), consistency: pct(r.consistencySum, r.total) })} ${uiText('compare.gloss.rates.caveat')}`));
  }
  const { names, asIs } = r.account;
  if (names + asIs + r.notEnough > 0) {
    const parts = [uiText('compare.gloss.acct.lead', { count: r.rows.length, total: names + asIs + r.notEnough + r.rows.length })];
    if (names) parts.push(uiText('compare.gloss.acct.names', { count: names }));
    if (asIs) parts.push(uiText('compare.gloss.acct.asIs', { count: asIs }));
    if (r.notEnough) parts.push(uiText('compare.gloss.acct.rare', { count: r.notEnough, min: adherenceMinParagraphs }));
    texts.push(el('p', 'cmp-gloss-acct', parts.join(' ')));
  }
  const list = el('div', 'cmp-gloss-rows');
  list.append(...r.rows.map(rowElement));
  const box = el('div', 'cmp-gloss-panel');
  box.append(head, ...texts, list);
  panel.replaceChildren(box);
}

// ---- show ----

// Ranges over every place a content word's stem stands in `block`, widened to its word.
function termRanges(block, phrase) {
  const stems = wordsOf(phrase).map(glossaryStem);
  const ranges = [];
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const lower = node.data.toLowerCase();
    const spans = [];
    for (const stem of stems) {
      for (let at = lower.indexOf(stem); at >= 0 && stem; at = lower.indexOf(stem, at + 1)) {
        let start = at;
        let end = at + stem.length;
        while (start > 0 && /[\p{L}\p{M}]/u.test(node.data[start - 1])) start -= 1;
        while (end < node.data.length && /[\p{L}\p{M}]/u.test(node.data[end])) end += 1;
        spans.push([start, end]);
      }
    }
    spans.sort((a, b) => a[0] - b[0]);
    const merged = [];
    for (const s of spans) {
      const last = merged[merged.length - 1];
      if (last && s[0] <= last[1]) last[1] = Math.max(last[1], s[1]);
      else merged.push([...s]);
    }
    for (const [start, end] of merged) {
      const range = new Range();
      range.setStart(node, start);
      range.setEnd(node, end);
      ranges.push(range);
    }
  }
  return ranges;
}

async function showRow(row) {
  const place = row.firstMiss ?? row.firstHit;
  if (!place) return;
  await views.jumpTo(place.chapter, place.block, 'cmp-block-focus');
  if (typeof CSS === 'undefined' || !CSS.highlights || typeof Highlight !== 'function') return;
  const at = (side) => document.querySelector(`#compare-${side} .cmp-flow [data-cmp-block="${place.block}"]`);
  const ranges = [];
  const left = at('left');
  const right = at('right');
  if (left) ranges.push(...termRanges(left, isPolish() ? row.probe.target : row.probe.source));
  if (right) ranges.push(...termRanges(right, row.probe.target));
  CSS.highlights.set('cmp-term', new Highlight(...ranges));
}

export function clearTermHighlight() {
  if (typeof CSS !== 'undefined' && CSS.highlights) CSS.highlights.delete('cmp-term');
}

// ---- the glossary follows the book ----

async function useOwnWord(row) {
  const { probe } = row;
  let ok = false;
  try {
    ok = await shell.confirm(uiText('compare.gloss.fixList.confirm', { source: probe.source, to: row.ownWord, from: probe.target, pct: Math.round(100 * row.consistency) }), {
      title: uiText('compare.gloss.fixList.confirmTitle'), kind: 'warning',
    });
  } catch (error) {
    debugLog(`[compare] ${errorText(error)}`);
  }
  if (!ok) return;
  const glossary = structuredClone(gloss.glossary);
  let changed = 0;
  const lists = [['terms', 'term', 'suggested_translation'], ['name_renderings', 'source', 'target_rendering'], ['idiomatic_phrases', 'phrase', 'suggested_translation']];
  for (const [list, sourceKey, targetKey] of lists) {
    for (const entry of Array.isArray(glossary[list]) ? glossary[list] : []) {
      if (typeof entry?.[sourceKey] !== 'string' || entry[sourceKey].trim() !== probe.source || typeof entry[targetKey] !== 'string' || entry[targetKey].trim() !== probe.target) continue;
      entry[targetKey] = row.ownWord;
      changed += 1;
    }
  }
  if (changed === 0) {
    views.compareStatus(uiText('compare.gloss.fixList.notFound'));
    return;
  }
  let failed = null;
  try {
    const reply = await invoke('save_glossary', { epubId: cmp.book.epub_id, glossaryJson: JSON.stringify(glossary) });
    if (!reply || reply.ok === false) failed = reply?.error || 'unknown';
  } catch (error) {
    failed = errorText(error);
  }
  if (failed) {
    views.compareStatus(uiText('compare.gloss.fixList.failed', { error: failed }));
    return;
  }
  gloss.glossary = glossary;
  gloss.results = new Map();
  gloss.seq += 1;
  views.renderFindings();
  views.compareStatus(uiText('compare.gloss.fixList.done', { source: probe.source, word: row.ownWord }));
}

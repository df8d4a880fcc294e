// The term sweep: wherever the original uses one word, the translation made to use
// another. A model works out the word forms once from samples; paragraphs the forms do
// not fit are rewritten one by one; every proposed change, and what it cost, is shown
// before anything is saved.
import { invoke } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { sanitizeHtml } from '../shell/sanitize.js';
import { applyOverlays, chapterBlocks, mergeChapterList } from './blocks.js';
import { adaptCase, cutText, snippetParts, sweepCost } from './find_text.js';
import { chapterEdits, cmp, leftHtml, passKind, rightHtml, views } from './state.js';

const sampleMax = 15;
const reviewBefore = 55;
const reviewAfter = 85;
const reviewPlain = 160;
const wordChar = '[\\p{L}\\p{N}_]';

const sweep = { running: false, review: null };

export const sweepRunning = () => sweep.running;

const review = () => byId('compare-term-review');

export function clearSweep() {
  sweep.review = null;
  review().replaceChildren();
  review().hidden = true;
}

// Every aligned row whose source block matches: its place, the right block as shown
// (a detached copy) and the source text.
async function candidatesFor(pattern) {
  const out = [];
  for (const [index, chapter] of cmp.chapters.entries()) {
    const left = leftHtml(chapter);
    const right = rightHtml(chapter);
    if (typeof left !== 'string' || typeof right !== 'string') continue;
    const [sources, blocks] = await Promise.all([chapterBlocks(left), applyOverlays(right, chapterEdits(chapter))]);
    if (sources.length !== blocks.length) continue;
    sources.forEach((s, row) => {
      const text = (s.block.textContent ?? '').trim();
      pattern.lastIndex = 0;
      if (!text || !pattern.test(text)) return;
      const b = blocks[row];
      out.push({ chapter: index, row, was: b.was, occurrence: b.occurrence, copy: b.block, source: text });
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return out;
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Swaps the forms, longest first, in each text node of `block`; answers how many.
function swapForms(block, forms) {
  const sorted = [...forms].sort((a, b) => b.from.length - a.from.length);
  let n = 0;
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    let text = node.data;
    for (const form of sorted) {
      const re = new RegExp(`(?<!${wordChar})${escaped(form.from)}(?!${wordChar})`, 'gu');
      text = text.replace(re, (found) => {
        n += 1;
        return adaptCase(found, form.to);
      });
    }
    if (text !== node.data) node.data = text;
  }
  return n;
}

const action = (payload) => invoke('paragraph_action', { epubId: cmp.book.epub_id, payloadJson: JSON.stringify(payload) });
const languages = () => ({ target_language: cmp.book?.target_language ?? '', source_language: cmp.book?.language ?? '' });

// {sourceTerm, targetTerm, pattern, note(text, warning), onBusy(), onApplied()}
export async function startSweep(options) {
  const { sourceTerm, targetTerm, pattern, note } = options;
  clearSweep();
  const button = byId('compare-term-apply');
  let cost = 0;
  sweep.running = true;
  options.onBusy();
  button.setAttribute('aria-busy', 'true');
  try {
    const candidates = await candidatesFor(pattern);
    if (candidates.length === 0) {
      note(uiText('compare.term.noHits'), true);
      return;
    }
    note(uiText('compare.term.learning', { count: candidates.length }));
    const map = await action({
      action: 'term_map', source_term: sourceTerm, target_term: targetTerm, model: views.model(), ...languages(),
      samples: candidates.slice(0, sampleMax).map((c) => ({ source: c.source, translation: c.was })),
    });
    cost += Number(map?.cost_usd) || 0;
    const usable = map && map.ok !== false && map.safe_in_place !== false;
    const forms = usable && Array.isArray(map.forms) ? map.forms.filter((f) => typeof f?.from === 'string' && f.from && typeof f?.to === 'string' && f.to) : [];
    const vetoed = forms.length === 0;
    const changes = [];
    const rewrite = [];
    for (const c of candidates) {
      const before = (c.copy.textContent ?? '').trim();
      if (!vetoed && swapForms(c.copy, forms) > 0) changes.push({ ...c, before, html: c.copy.innerHTML, text: (c.copy.textContent ?? '').trim(), byModel: false });
      else rewrite.push(c);
    }
    for (const [i, c] of rewrite.entries()) {
      note(uiText('compare.term.rewritingAt', { done: i + 1, count: rewrite.length, cost: sweepCost(cost) }));
      const reply = await action({
        action: 'apply_term', source_term: sourceTerm, target_term: targetTerm, source_html: c.source, current_html: c.copy.innerHTML,
        model: views.model(), ...languages(),
      });
      cost += Number(reply?.cost_usd) || 0;
      const first = Array.isArray(reply?.suggestions) ? reply.suggestions.find((s) => typeof s === 'string') : null;
      if (!first) continue;
      const html = await sanitizeHtml(first);
      const holder = document.createElement('div');
      holder.innerHTML = html;
      const text = (holder.textContent ?? '').trim();
      const before = (c.copy.textContent ?? '').trim();
      if (text !== before) changes.push({ ...c, before, html, text, byModel: true });
    }
    if (changes.length === 0) {
      note(uiText('compare.term.nothingToChange', { cost: sweepCost(cost) }), true);
      return;
    }
    note('');
    changes.sort((a, b) => a.chapter - b.chapter || a.row - b.row);
    sweep.review = { changes, scanned: candidates.length, sourceTerm, targetTerm, cost, vetoed, why: map?.note, ...options };
    renderReview();
  } catch (error) {
    note(uiText('compare.term.failed', { error: errorText(error) }), true);
  } finally {
    sweep.running = false;
    button.removeAttribute('aria-busy');
    options.onBusy();
  }
}

function marked(text, term) {
  const wrap = document.createElement('span');
  wrap.className = 'cmp-term-new';
  const at = term ? text.toLowerCase().indexOf(term.toLowerCase()) : -1;
  if (at < 0) {
    wrap.textContent = cutText(text, reviewPlain);
    return wrap;
  }
  const { head, match, tail } = snippetParts(text, at, term.length, reviewBefore, reviewAfter);
  wrap.append(head, Object.assign(document.createElement('mark'), { textContent: match }), tail);
  return wrap;
}

function renderReview() {
  const r = sweep.review;
  const box = review();
  const head = document.createElement('p');
  head.className = 'cmp-term-head';
  head.textContent = uiText('compare.term.reviewTitle', { count: r.changes.length, scanned: r.scanned, source: r.sourceTerm, target: r.targetTerm });
  const spent = Object.assign(document.createElement('p'), { className: 'cmp-term-spent', textContent: uiText('compare.term.spent', { cost: sweepCost(r.cost) }) });
  const parts = [head, spent];
  if (r.vetoed) {
    const why = typeof r.why === 'string' && r.why.trim() ? r.why.trim() : uiText('compare.term.vetoed');
    parts.push(Object.assign(document.createElement('p'), { className: 'cmp-term-veto', textContent: uiText('compare.term.vetoNote', { note: why }) }));
  }
  const list = document.createElement('ul');
  list.className = 'cmp-term-list';
  for (const [i, change] of r.changes.entries()) {
    const item = document.createElement('li');
    const label = document.createElement('label');
    const box = Object.assign(document.createElement('input'), { type: 'checkbox', checked: true });
    box.dataset.change = String(i);
    const place = Object.assign(document.createElement('span'), { className: 'cmp-find-place', textContent: `${change.chapter + 1}. ${cmp.chapters[change.chapter]?.name ?? ''}` });
    label.append(box, place);
    if (change.byModel) {
      label.append(Object.assign(document.createElement('span'), { className: 'cmp-badge', textContent: uiText('compare.term.rewritten'), title: uiText('compare.term.rewritten.title') }));
    }
    const old = Object.assign(document.createElement('del'), { className: 'cmp-term-old', textContent: cutText(change.before, reviewPlain) });
    item.append(label, marked(change.text, r.targetTerm), old);
    list.append(item);
  }
  const apply = Object.assign(document.createElement('button'), { type: 'button', className: 'cmp-btn cmp-primary', textContent: uiText('compare.term.applyChecked') });
  apply.id = 'compare-term-apply-checked';
  apply.addEventListener('click', applyChecked);
  const cancel = Object.assign(document.createElement('button'), { type: 'button', className: 'cmp-btn', textContent: uiText('common.cancel') });
  cancel.addEventListener('click', clearSweep);
  const actions = document.createElement('div');
  actions.className = 'cmp-term-actions';
  actions.append(apply, cancel);
  box.replaceChildren(...parts, list, actions);
  box.hidden = false;
}

async function applyChecked() {
  const r = sweep.review;
  if (!r) return;
  const ticked = [...review().querySelectorAll('input[data-change]')].filter((b) => b.checked).map((b) => r.changes[Number(b.dataset.change)]);
  if (ticked.length === 0) return;
  const byChapter = new Map();
  for (const c of ticked) {
    if (!byChapter.has(c.chapter)) byChapter.set(c.chapter, []);
    byChapter.get(c.chapter).push({ was: c.was, html: c.html, occurrence: c.occurrence });
  }
  const chapters = [...byChapter].map(([i, fresh]) => ({ chapter_id: cmp.chapters[i].chapter_id, blocks: mergeChapterList(chapterEdits(cmp.chapters[i]), fresh) }));
  const button = byId('compare-term-apply-checked');
  button.disabled = true;
  r.note(uiText('compare.term.saving'));
  let failed = null;
  try {
    const reply = await invoke('save_book_edits', { epubId: cmp.book.epub_id, passKind: passKind(), editsJson: JSON.stringify({ chapters }) });
    if (!reply || reply.ok === false) failed = reply?.error || 'unknown';
  } catch (error) {
    failed = errorText(error);
  }
  if (failed) {
    button.disabled = false;
    r.note(uiText('compare.edit.saveFailed', { error: failed }), true);
    return;
  }
  clearSweep();
  await r.onApplied();
  r.note(uiText('compare.term.done', { count: ticked.length, chapters: byChapter.size }));
}

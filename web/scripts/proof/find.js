// Find and replace across the whole book in Proof & Fix: hits counted per paragraph over
// every chapter the engine answered, stepped through across chapters, and "Replace all"
// as one change with one undo step after the reader has seen a few examples.
import { shell } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { compareBlockHtml, chapterBlocks } from '../compare/blocks.js';
import { proofApplyOps, showProofToast } from './editing.js';
import { buildMatcher, changeExample, replaceText, replacementFor } from './find_match.js';
import { proof, views } from './state.js';

const el = (id) => byId(id);
const recomputeMs = 200;
const flashMs = 1200;
const examplesShown = 3;
// Chapters read between two yields, so that a long book never holds the window.
const chaptersPerSlice = 8;
const endnoteQuery = '([.!?”])\\s?\\d{1,3}(?=\\s+[A-Z])';

const find = {
  hits: [],
  position: -1,
  state: 'none',
  timer: null,
  run: 0,
  // chapter_id -> {html, blocks: [{text, html, was, occurrence}]}: chapters read once
  // until their markup changes.
  read: new Map(),
};
let wired = false;

function options() {
  return {
    matchCase: el('proof-find-case').checked,
    wholeWords: el('proof-find-word').checked,
    pattern: el('proof-find-re').checked,
  };
}

const nextSlice = () => new Promise((resolve) => setTimeout(resolve, 0));

async function blocksOf(chapter) {
  const known = find.read.get(chapter.chapter_id);
  if (known && known.html === chapter.source_html) return known.blocks;
  const numbered = await chapterBlocks(chapter.source_html ?? '');
  const blocks = numbered.map(({ block, was, occurrence }) => ({
    text: block.textContent ?? '',
    html: compareBlockHtml(block),
    was,
    occurrence,
  }));
  find.read.set(chapter.chapter_id, { html: chapter.source_html, blocks });
  return blocks;
}

function refreshCount() {
  const count = el('proof-find-count');
  const query = el('proof-find-q').value;
  const chapters = new Set(find.hits.map((h) => h.chapter)).size;
  if (!query) count.textContent = '';
  else if (find.state === 'bad') count.textContent = uiText('proof.find.badPattern');
  else if (find.state === 'empty-match') count.textContent = uiText('proof.find.emptyMatch');
  else if (find.hits.length === 0) count.textContent = uiText('proof.find.none');
  else if (find.hits.length === 1) count.textContent = uiText('proof.find.countOne');
  else count.textContent = uiText('proof.find.count', { count: find.hits.length, chapters });
  const any = find.hits.length > 0;
  el('proof-find-prev').hidden = !any;
  el('proof-find-next').hidden = !any;
  el('proof-find-pos').hidden = !any;
  el('proof-find-pos').textContent = any && find.position >= 0 ? `${find.position + 1} / ${find.hits.length}` : '';
  el('proof-find-replace').disabled = !any;
}

// Every paragraph of the book whose text matches, in book order.
export async function recomputeHits() {
  clearTimeout(find.timer);
  const run = ++find.run;
  find.hits = [];
  find.position = -1;
  const matcher = buildMatcher(el('proof-find-q').value, options());
  find.state = matcher.state;
  if (matcher.re) {
    const hits = [];
    for (let c = 0; c < proof.chapters.length; c += 1) {
      if (c > 0 && c % chaptersPerSlice === 0) {
        await nextSlice();
        if (run !== find.run) return;
      }
      const blocks = await blocksOf(proof.chapters[c]);
      blocks.forEach((b, index) => {
        matcher.re.lastIndex = 0;
        if (matcher.re.test(b.text)) hits.push({ chapter: c, block: index });
      });
    }
    if (run !== find.run) return;
    find.hits = hits;
  }
  refreshCount();
}

function scheduleHits() {
  clearTimeout(find.timer);
  find.timer = setTimeout(recomputeHits, recomputeMs);
}

// Whether hits stand: an applied change recomputes them.
export function findHasHits() {
  return find.hits.length > 0;
}

async function step(by) {
  if (find.hits.length === 0) return;
  if (find.position < 0) find.position = by > 0 ? 0 : find.hits.length - 1;
  else find.position = (find.position + by + find.hits.length) % find.hits.length;
  const hit = find.hits[find.position];
  if (hit.chapter !== proof.shown) {
    proof.caret = { index: hit.block, offset: null, scroll: 0 };
    await views.goToChapter(hit.chapter);
  }
  const block = el('proof-col').querySelector(`[data-cmp-block="${hit.block}"]`);
  if (block) {
    block.scrollIntoView({ block: 'center' });
    block.classList.add('proof-hit');
    setTimeout(() => block.classList.remove('proof-hit'), flashMs);
    for (const other of el('proof-col').querySelectorAll('.proof-caret')) other.classList.remove('proof-caret');
    block.classList.add('proof-caret');
  }
  refreshCount();
}

// The block's markup with every match in each of its text nodes replaced; null when
// nothing changed. A match across markup (half in italics) is left as it is.
export function replaceInHtml(html, matcher, replacement) {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  const walker = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
  let changed = false;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const next = replaceText(node.data, matcher, replacement);
    if (next !== node.data) {
      node.data = next;
      changed = true;
    }
  }
  return changed ? holder.innerHTML : null;
}

function textOf(html) {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return (holder.textContent ?? '').trim();
}

async function replaceAll() {
  const opts = options();
  const matcher = buildMatcher(el('proof-find-q').value, opts);
  if (!matcher.re || find.hits.length === 0) return;
  const replacement = replacementFor(el('proof-find-r').value, opts);
  const ops = [];
  const inverse = [];
  const examples = [];
  for (let c = 0; c < proof.chapters.length; c += 1) {
    if (c > 0 && c % chaptersPerSlice === 0) await nextSlice();
    const chapter = proof.chapters[c];
    for (const b of await blocksOf(chapter)) {
      const html = replaceInHtml(b.html, matcher.re, replacement);
      if (html === null) continue;
      ops.push({ op: 'set_block', chapter_id: chapter.chapter_id, was: b.was, occurrence: b.occurrence, html });
      inverse.push({ op: 'set_block', chapter_id: chapter.chapter_id, was: textOf(html), occurrence: b.occurrence, html: b.html });
      if (examples.length < examplesShown) examples.push(changeExample(b.text.trim(), textOf(html)));
    }
  }
  if (ops.length === 0) return;
  let message = uiText('proof.find.replaceConfirm', {
    count: find.hits.length,
    query: el('proof-find-q').value,
    replacement: el('proof-find-r').value,
    blocks: ops.length,
  });
  message += `\n\n${uiText('proof.find.preview')}\n\n${examples.join('\n\n')}`;
  if (ops.length > examples.length) message += `\n${uiText('proof.find.previewMore', { count: ops.length - examples.length })}`;
  const yes = await shell
    .confirm(message, { title: uiText('proof.find.replaceTitle'), kind: 'warning' })
    .catch(() => false);
  if (!yes) return;
  const applied = await proofApplyOps(ops, { label: uiText('proof.find.replaceAll'), inverse });
  if (!applied) return;
  showProofToast(uiText('proof.find.replaced', { count: ops.length }));
  await views.renderChapter();
  await recomputeHits();
}

function showPanel(shown) {
  el('proof-find').hidden = !shown;
  el('proof-find-toggle').setAttribute('aria-expanded', String(shown));
  if (shown) el('proof-find-q').focus();
}

function refreshPatternNote() {
  const pattern = el('proof-find-re').checked;
  const word = el('proof-find-word');
  word.disabled = pattern;
  const label = word.closest('label');
  label?.classList.toggle('is-off', pattern);
  if (label) label.title = pattern ? uiText('proof.find.wordOffInPattern') : '';
  const note = el('proof-find-note');
  note.replaceChildren();
  if (!pattern) return;
  const example = document.createElement('button');
  example.type = 'button';
  example.className = 'btn-link proof-find-example';
  example.textContent = uiText('proof.find.exampleNotes');
  example.title = uiText('proof.find.exampleNotesTitle');
  example.addEventListener('click', () => {
    el('proof-find-q').value = endnoteQuery;
    el('proof-find-r').value = '$1';
    el('proof-find-q').focus();
    recomputeHits();
  });
  note.append(`${uiText('proof.find.exampleLabel')} `, example);
}

function wire() {
  if (wired) return;
  wired = true;
  el('proof-find-toggle').addEventListener('click', () => showPanel(el('proof-find').hidden));
  el('proof-find-q').addEventListener('input', scheduleHits);
  for (const id of ['proof-find-case', 'proof-find-word', 'proof-find-re']) {
    el(id).addEventListener('change', () => {
      refreshPatternNote();
      scheduleHits();
    });
  }
  el('proof-find-next').addEventListener('click', () => step(1));
  el('proof-find-prev').addEventListener('click', () => step(-1));
  el('proof-find-replace').addEventListener('click', replaceAll);
  el('proof-find-q').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    step(event.shiftKey ? -1 : 1);
  });
  // Escape closes the panel, not the dialog.
  el('proof-find').addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    showPanel(false);
    el('proof-find-toggle').focus();
  });
}

// Each opening of Proof & Fix starts with the panel closed and empty; Match case and
// Whole words keep their state.
export function resetFind() {
  wire();
  clearTimeout(find.timer);
  find.run += 1;
  find.hits = [];
  find.position = -1;
  find.state = 'none';
  find.read.clear();
  el('proof-find-q').value = '';
  el('proof-find-r').value = '';
  el('proof-find-re').checked = false;
  refreshPatternNote();
  refreshCount();
  showPanel(false);
}

Object.assign(views, {
  async refreshHits() {
    if (findHasHits()) await recomputeHits();
  },
});

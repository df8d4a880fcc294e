// The review side of Proof & Fix: the places where a page break looks to have cut a
// paragraph in two (flags, their marks in the column, the badge and the rail dots), and
// the Review findings panel: what the import did, and the queue of places with the
// reader's answers, which the engine records with the book.
import { invoke } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId, element as node } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { chapterBlocks } from '../compare/blocks.js';
import { flagKey, isSeam } from './review_rules.js';
import { proof, views } from './state.js';

const el = (id) => byId(id);
const flashMs = 1200;
let flagRun = 0;

const isHeading = (node) => /^H[1-6]$/.test(node.tagName);
const normalised = (text) => text.replace(/\s+/g, ' ').trim();

const receiptFacts = [
  ['blocks_discarded', 'proof.receipt.discarded'],
  ['folios_dropped', 'proof.receipt.folios'],
  ['running_heads_dropped', 'proof.receipt.runningHeads'],
  ['publisher_marks_dropped', 'proof.receipt.publisherMarks'],
  ['hyphens_repaired', 'proof.receipt.hyphens'],
  ['sections_written', 'proof.receipt.sections'],
  ['references_carried', 'proof.receipt.references'],
  ['apparatus_carried', 'proof.receipt.apparatus'],
];

const isOpen = (flag) => !proof.dismissedKeys.has(flag.key);

// Every flag of the book, from the chapters as the engine last answered them.
export async function computeFlags() {
  const run = ++flagRun;
  const flags = [];
  for (let c = 0; c < proof.chapters.length; c += 1) {
    const chapter = proof.chapters[c];
    const blocks = await chapterBlocks(chapter.source_html ?? '');
    if (run !== flagRun) return;
    for (let b = 1; b < blocks.length; b += 1) {
      const upper = { text: blocks[b - 1].was, heading: isHeading(blocks[b - 1].block) };
      const lower = { text: blocks[b].was, heading: isHeading(blocks[b].block) };
      if (!isSeam(upper, lower)) continue;
      flags.push({
        chapter: c,
        block: b,
        chapterId: chapter.chapter_id,
        upper: upper.text,
        lower: lower.text,
        key: flagKey(chapter.chapter_id, upper.text, lower.text),
      });
    }
  }
  proof.flags = flags;
  markSeams();
  refreshBadge();
  views.renderRail();
}

// The shown chapter's seams as they now read on screen, answered or not; blocks that a
// join from the queue produced carry the mended mark.
export function markSeams() {
  const blocks = [...el('proof-col').querySelectorAll('[data-cmp-block]')];
  blocks.forEach((block, i) => {
    const seam =
      i > 0 &&
      isSeam(
        { text: (blocks[i - 1].textContent ?? '').trim(), heading: isHeading(blocks[i - 1]) },
        { text: (block.textContent ?? '').trim(), heading: isHeading(block) },
      );
    block.classList.toggle('proof-seam', seam);
    if (seam) block.title = uiText('proof.seams.mark');
    else block.removeAttribute('title');
    block.classList.toggle('proof-mended', !seam && proof.mendedTexts.has(normalised(block.textContent ?? '')));
  });
}

function refreshBadge() {
  const badge = el('proof-review-badge');
  const open = proof.flags.filter(isOpen).length;
  badge.hidden = proof.flags.length === 0 && proof.joinedFlags.length === 0;
  badge.textContent = open > 0 ? String(open) : '✓';
  badge.classList.toggle('is-done', open === 0);
  badge.title = open > 0 ? uiText('proof.badge.title', { count: open }) : uiText('proof.badge.allDone');
  if (proof.mode === 'review') fillPanel();
}

// Answers {dismiss: [...]} or {restore: [...]}; true when the engine recorded them.
export async function proofDismissFlags(answers) {
  if (!proof.root && !proof.epubId) return false;
  let reply;
  try {
    reply = await invoke('proof_dismiss_flags', {
      epubId: proof.root ? '' : proof.epubId,
      root: proof.root ?? '',
      payloadJson: JSON.stringify(answers),
    });
  } catch (error) {
    views.toast(uiText('proof.queue.failed', { error: errorText(error) }), { problem: true });
    return false;
  }
  if (!reply || reply.ok === false) {
    views.toast(uiText('proof.queue.failed', { error: reply?.error || 'unknown' }), { problem: true });
    return false;
  }
  proof.dismissedKeys = new Set(Array.isArray(reply.dismissed) ? reply.dismissed : []);
  return true;
}

async function showPlace(flag) {
  if (flag.chapter !== proof.shown) await views.goToChapter(flag.chapter);
  const block = el('proof-col').querySelector(`[data-cmp-block="${flag.block}"]`);
  if (!block) return null;
  block.scrollIntoView({ block: 'center' });
  block.classList.add('proof-hit');
  setTimeout(() => block.classList.remove('proof-hit'), flashMs);
  block.focus({ preventScroll: true });
  return block;
}

function place(flag) {
  const name = proof.chapters[flag.chapter]?.name ?? '';
  return uiText('proof.queue.where', { chapter: flag.chapter + 1, name, paragraph: flag.block + 1 });
}

async function joinThem(flag) {
  const block = await showPlace(flag);
  if (!block || !(await views.joinUp(block))) return;
  proof.joinedFlags.push({ key: flag.key, where: place(flag), excerpt: flag.lower });
  const mended = el('proof-col').querySelector(`[data-cmp-block="${Math.max(0, flag.block - 1)}"]`);
  if (mended) proof.mendedTexts.add(normalised(mended.textContent ?? ''));
  markSeams();
  fillPanel();
}

async function looksFine(flag) {
  const ref = { chapter_id: flag.chapterId, upper: flag.upper, lower: flag.lower };
  if (!(await proofDismissFlags({ dismiss: [ref] }))) return;
  proof.undoStack.push({
    label: uiText('proof.undo.fine'),
    ops: null,
    undo: async () => {
      if (!(await proofDismissFlags({ restore: [ref] }))) return false;
      refreshBadge();
      views.renderRail();
      return true;
    },
  });
  views.refreshUndo();
  refreshBadge();
  views.renderRail();
}

function receiptCard() {
  const card = node('section', 'proof-card proof-receipt');
  card.append(node('h3', 'proof-card-lead', uiText('proof.receipt.lead')));
  const receipt = proof.receipt ?? {};
  const facts = (Array.isArray(receipt.notes) ? receipt.notes : []).filter((n) => typeof n === 'string' && n.trim() !== '');
  for (const [field, key] of receiptFacts) {
    const count = Number(receipt[field]) || 0;
    if (count > 0) facts.push(uiText(key, { count }));
  }
  if (facts.length === 0) {
    card.append(node('p', 'proof-card-empty', uiText('proof.panel.receiptEmpty')));
    return card;
  }
  const chips = node('div', 'proof-receipt-chips');
  for (const fact of facts) {
    const chip = node('span', 'proof-receipt-fact');
    const number = fact.match(/\d(?:[\d \u00a0\u202f,.]*\d)?/);
    if (number) {
      const bold = node('b', '', number[0]);
      chip.append(fact.slice(0, number.index), bold, fact.slice(number.index + number[0].length));
    } else {
      chip.textContent = fact;
    }
    chips.append(chip);
  }
  card.append(chips, node('p', 'proof-receipt-note', uiText('proof.receipt.kept')));
  return card;
}

function queueCard() {
  const card = node('section', 'proof-card proof-queue');
  card.append(node('h3', 'proof-card-lead', uiText('proof.queue.lead')));
  const total = proof.flags.length + proof.joinedFlags.length;
  if (total === 0) {
    card.append(node('p', 'proof-card-empty', uiText('proof.seams.none')));
    return card;
  }
  const done = proof.flags.filter((f) => !isOpen(f)).length + proof.joinedFlags.length;
  const progress = node('div', 'proof-queue-progress', uiText('proof.queue.progress', { done, total }));
  const bar = node('div', 'proof-queue-bar');
  const fillBar = node('div', 'proof-queue-bar-fill');
  fillBar.style.width = `${Math.round((done / total) * 100)}%`;
  bar.append(fillBar);
  const list = node('div', 'proof-queue-list');
  for (const flag of proof.flags) {
    const item = node('div', 'proof-queue-item');
    if (isOpen(flag)) {
      const where = node('div', 'proof-queue-where');
      where.append(
        node('span', 'proof-queue-where-name', uiText('proof.queue.whereChapter', { chapter: flag.chapter + 1, name: proof.chapters[flag.chapter]?.name ?? '' })),
        ' ',
        node('span', 'proof-queue-where-para', uiText('proof.queue.wherePara', { paragraph: flag.block + 1 })),
      );
      const actions = node('div', 'proof-queue-actions');
      const join = node('button', 'btn-secondary proof-queue-btn proof-queue-join', `⤒ ${uiText('proof.queue.join')}`);
      join.type = 'button';
      join.title = uiText('proof.queue.join.title');
      join.addEventListener('click', (event) => {
        event.stopPropagation();
        joinThem(flag);
      });
      const fine = node('button', 'btn-secondary proof-queue-btn', uiText('proof.queue.fine'));
      fine.type = 'button';
      fine.title = uiText('proof.queue.fine.title');
      fine.addEventListener('click', (event) => {
        event.stopPropagation();
        looksFine(flag);
      });
      actions.append(join, fine);
      item.append(where, node('p', 'proof-queue-excerpt', flag.lower), node('p', 'proof-queue-reason', uiText('proof.queue.reason')), actions);
      item.addEventListener('click', () => {
        for (const other of list.querySelectorAll('.is-current')) other.classList.remove('is-current');
        item.classList.add('is-current');
        showPlace(flag);
      });
    } else {
      item.classList.add('is-done');
      item.append(node('div', 'proof-queue-where', place(flag)), node('p', 'proof-queue-excerpt', flag.lower),
        node('p', 'proof-queue-reason', `✓ ${uiText('proof.queue.left')}`));
    }
    list.append(item);
  }
  for (const joined of proof.joinedFlags) {
    const item = node('div', 'proof-queue-item is-done');
    item.append(node('div', 'proof-queue-where', joined.where), node('p', 'proof-queue-excerpt', joined.excerpt),
      node('p', 'proof-queue-reason', `✓ ${uiText('proof.queue.joined')}`));
    list.append(item);
  }
  card.append(progress, bar, list);
  return card;
}

// The Review panel; the Structure panel is its own module.
export function fillPanel() {
  if (proof.mode !== 'review') return;
  el('proof-panel-body')?.replaceChildren(receiptCard(), queueCard());
}

// The three paid actions on one paragraph of the translation: translate it again, other
// ways to say it, what the source says that it does not. The answer stands in a panel
// under the paragraph with what it cost; nothing changes until "Use this".
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { sanitizeHtml } from '../shell/sanitize.js';
import { chapterBlocks, compareBlockHtml } from './blocks.js';
import { chosenModel } from './model_choice.js';
import { cmp, currentChapter, isSourcePairing, leftHtml, views } from './state.js';

export const paragraphActions = [
  { action: 'retranslate', glyph: '⟳', label: 'compare.para.retranslate', title: 'compare.para.retranslate.title' },
  { action: 'alternatives', glyph: '✦', label: 'compare.para.alternatives', title: 'compare.para.alternatives.title' },
  { action: 'explain', glyph: '?', label: 'compare.para.explain', title: 'compare.para.explain.title' },
];

const panelGapPx = 4;

let pending = false;
let panel = null;
// Bumped whenever the panel closes, so that an answer for a closed panel is dropped.
let panelSeq = 0;

export const paragraphPanelOpen = () => Boolean(panel?.isConnected);

export function closeParagraphPanel() {
  panelSeq += 1;
  panel?.remove();
  panel = null;
}

// Below one cent the amount would read $0.00, which says nothing was spent.
export function paragraphCost(amount) {
  return amount < 0.01 ? '<$0.01' : `$${amount.toFixed(2)}`;
}

const hasCounterpart = (block) => Boolean(byId('compare-left').querySelector(`.cmp-flow [data-cmp-block="${block.dataset.cmpBlock}"]`));

// The block bar's three buttons for `block`, built by the bar with `makeButton(glyph,
// label, title, action)`; paid-looking only where they can be asked.
export function paragraphActionButtons(block, makeButton) {
  const paid = isSourcePairing() && hasCounterpart(block);
  return paragraphActions.map(({ action, glyph, label, title }) => {
    const text = paid ? `${uiText(title)} · ${uiText('compare.para.costHint')}` : uiText(title);
    const button = makeButton(glyph, uiText(label), text, () => runParagraphAction(action, block));
    button.dataset.paraAction = action;
    if (paid) button.classList.add('btn-paid');
    return button;
  });
}

function openPanel(block) {
  closeParagraphPanel();
  const column = byId('compare-right');
  const box = document.createElement('div');
  box.className = 'cmp-para-panel';
  box.contentEditable = 'false';
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'btn-gear cmp-para-close';
  close.textContent = '✕';
  close.title = uiText('common.close');
  close.setAttribute('aria-label', uiText('common.close'));
  close.addEventListener('click', closeParagraphPanel);
  const body = document.createElement('div');
  body.className = 'cmp-para-body';
  box.append(close, body);
  const columnTop = column.getBoundingClientRect().top - column.scrollTop;
  const r = block.getBoundingClientRect();
  box.style.top = `${r.bottom - columnTop + panelGapPx}px`;
  box.style.left = `${r.left - column.getBoundingClientRect().left}px`;
  box.style.width = `${r.width}px`;
  column.append(box);
  panel = box;
  return { seq: panelSeq, body };
}

function note(text, className = 'cmp-para-note') {
  return Object.assign(document.createElement('p'), { className, textContent: text });
}

// The inner HTML of the source block with the same index, from the engine's text.
async function sourceCounterpart(chapter, index) {
  const html = leftHtml(chapter);
  if (typeof html !== 'string') return null;
  const blocks = await chapterBlocks(html);
  return blocks[index]?.block.innerHTML ?? null;
}

// What a suggestion reads as once it is safe to put into the book, without its tags.
const plainText = (safeHtml) => {
  const scratch = document.createElement('template');
  scratch.innerHTML = safeHtml;
  return (scratch.content.textContent ?? '').trim();
};

function costLine(reply) {
  const amount = reply?.cost_usd;
  return typeof amount === 'number' && Number.isFinite(amount) ? note(uiText('compare.para.cost', { cost: paragraphCost(amount) }), 'cmp-para-cost') : null;
}

async function useSuggestion(block, safeHtml) {
  block.innerHTML = safeHtml;
  block.classList.add('cmp-edited');
  closeParagraphPanel();
  await views.saveChapter();
}

function suggestionOption(block, safeHtml) {
  const option = document.createElement('div');
  option.className = 'cmp-para-option';
  const text = Object.assign(document.createElement('p'), { className: 'cmp-para-suggestion', textContent: plainText(safeHtml) });
  const use = document.createElement('button');
  use.type = 'button';
  use.className = 'cmp-btn cmp-para-use';
  use.textContent = uiText('compare.para.use');
  // On mouse-down, so that the caret stays in the paragraph.
  use.addEventListener('mousedown', (event) => {
    event.preventDefault();
    useSuggestion(block, safeHtml);
  });
  option.append(text, use);
  return option;
}

export async function runParagraphAction(action, block) {
  if (!cmp.book || pending) return;
  const chapter = currentChapter();
  if (!chapter || !block?.isConnected) return;
  const { seq, body } = openPanel(block);
  if (!isSourcePairing()) {
    body.append(note(uiText('compare.para.needsOriginal')));
    return;
  }
  pending = true;
  try {
    const sourceHtml = await sourceCounterpart(chapter, Number(block.dataset.cmpBlock));
    if (seq !== panelSeq) return;
    if (sourceHtml === null) {
      body.replaceChildren(note(uiText('compare.para.noPair')));
      return;
    }
    body.replaceChildren(note(uiText('compare.para.busy'), 'cmp-para-note is-busy'));
    const payload = {
      action,
      source_html: sourceHtml,
      current_html: compareBlockHtml(block),
      model: chosenModel(),
      target_language: cmp.book.target_language ?? '',
      source_language: cmp.book.language ?? '',
    };
    let reply;
    try {
      reply = await invoke('paragraph_action', { epubId: cmp.book.epub_id, payloadJson: JSON.stringify(payload) });
    } catch (error) {
      debugLog(`[compare] paragraph action failed: ${errorText(error)}`);
      if (seq === panelSeq) body.replaceChildren(note(errorText(error), 'cmp-para-note is-error'));
      return;
    }
    if (seq !== panelSeq) return;
    const parts = await replyParts(block, reply);
    if (seq === panelSeq) body.replaceChildren(...parts);
  } finally {
    pending = false;
  }
}

async function replyParts(block, reply) {
  const cost = costLine(reply);
  if (!reply || reply.ok === false) {
    const error = typeof reply?.error === 'string' && reply.error ? reply.error : uiText('compare.para.failed');
    return [note(error, 'cmp-para-note is-error'), ...(cost ? [cost] : [])];
  }
  const parts = [];
  if (typeof reply.explanation === 'string' && reply.explanation.trim()) parts.push(note(reply.explanation, 'cmp-para-explanation'));
  for (const html of Array.isArray(reply.suggestions) ? reply.suggestions : []) {
    if (typeof html === 'string') parts.push(suggestionOption(block, await sanitizeHtml(html)));
  }
  if (cost) parts.push(cost);
  return parts;
}

// The Structure side panel of Proof & Fix: the tidy pass's card, the chapters so short
// they are likely a heading the import cut off (with the join that mends them), and how
// to start a chapter by hand.
import { byId, element as node } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { proofJoinChapter } from './editing.js';
import { proof, views } from './state.js';
import { openTidy } from './tidy.js';

function card(lead) {
  const c = node('section', 'proof-card');
  c.append(node('h3', 'proof-card-lead', lead));
  return c;
}

function tidyCard() {
  const c = card(uiText('proof.tidy.lead'));
  c.append(node('p', 'proof-card-body', uiText('proof.tidy.body')));
  const open = node('button', 'btn-paid proof-tidy-open', uiText('proof.tidy.open'));
  open.type = 'button';
  open.disabled = proof.tidyRunning;
  open.addEventListener('click', openTidy);
  c.append(open);
  return c;
}

function joinButton(text, index) {
  const b = node('button', 'btn-secondary proof-queue-btn', text);
  b.type = 'button';
  b.addEventListener('click', () => proofJoinChapter(index));
  return b;
}

function healthCard() {
  const c = card(uiText('proof.structure.health'));
  const tiny = proof.chapters
    .map((chapter, index) => ({ chapter, index }))
    .filter(({ chapter }) => Number(chapter.source_blocks) > 0 && Number(chapter.source_blocks) <= 2);
  if (tiny.length === 0) {
    c.append(node('p', 'proof-card-empty', uiText('proof.structure.healthNone')));
    return c;
  }
  for (const { chapter, index } of tiny) {
    const item = node('div', 'proof-health-item');
    const values = { name: chapter.name ?? '', count: Number(chapter.source_blocks) };
    const line = node(
      'button',
      'proof-health-line',
      uiText(index === 0 ? 'proof.structure.firstLine' : 'proof.structure.tinyLine', values),
    );
    line.type = 'button';
    line.addEventListener('click', () => views.goToChapter(index));
    item.append(line);
    if (index > 0) item.append(joinButton(uiText('proof.structure.joinInto', { number: index }), index));
    else if (proof.chapters.length > 1) item.append(joinButton(uiText('proof.structure.joinNext', { number: 2 }), 1));
    else item.append(node('p', 'proof-card-empty', uiText('proof.structure.firstAlone')));
    c.append(item);
  }
  return c;
}

function splitCard() {
  const c = card(uiText('proof.structure.splitLead'));
  c.append(node('p', 'proof-card-body', uiText('proof.structure.splitHow')));
  return c;
}

export function fillStructurePanel() {
  byId('proof-panel-body')?.replaceChildren(tidyCard(), healthCard(), splitCard());
}

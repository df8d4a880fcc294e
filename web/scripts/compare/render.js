// One chapter drawn as rows of paired blocks, with its stat line and the row filters.
import { byId } from '../shell/elements.js';
import { languageDisplayName } from '../shell/format.js';
import { currentUiLanguage, uiText } from '../shell/i18n.js';
import { compareBlockHtml, innermostBlocks, machineText, safeFragment } from './blocks.js';
import { clearTermHighlight } from './adherence.js';
import { highlightShown } from './find_replace.js';
import { compareWordTokens, lengthChange, rewrittenLabel } from './measures.js';
import { cmp, currentChapter, isSourcePairing, leftHtml, rightHtml, stateOf, unchangedStates, views } from './state.js';
import { compareLcsLimit, fillWordDiff } from './word_diff.js';

const hasLetter = /\p{L}/u;
const rtlNames = new Set(['arabic', 'hebrew', 'persian', 'urdu']);
const rtlCodes = new Set(['ar', 'he', 'iw', 'fa', 'ur']);
const languageCode = /^[a-z]{2,3}([-_][a-z0-9]{2,8})*$/i;

function gapMarker() {
  const gap = document.createElement('div');
  gap.className = 'cmp-gap';
  gap.textContent = '· · ·';
  return gap;
}

function echoBadge() {
  const badge = document.createElement('span');
  badge.className = 'cmp-echo-badge';
  badge.contentEditable = 'false';
  badge.title = uiText('compare.echoBadge.title');
  badge.textContent = uiText('compare.echoBadge');
  return badge;
}

const numbered = (block, index) => {
  const copy = block.cloneNode(true);
  copy.dataset.cmpBlock = String(index);
  return copy;
};

// The rows of one chapter: nodes for each column, whether they are aligned, the marked
// rows (echo rows, or changed rows in the polish pairing) and their count.
export function comparePairBlocks(leftRoot, rightRoot, { onlyMarked = false, source = true, badges = true } = {}) {
  const out = { left: [], right: [], aligned: false, marked: [], count: 0, oneSided: false };
  if (!leftRoot || !rightRoot) {
    out.oneSided = true;
    const root = leftRoot ?? rightRoot;
    const blocks = root ? innermostBlocks(root) : [];
    const shown = blocks.map(numbered);
    // The existing side keeps its numbered blocks in their places.
    if (root) {
      blocks.forEach((block, i) => block.replaceWith(shown[i]));
      (leftRoot ? out.left : out.right).push(...root.childNodes);
    }
    return out;
  }
  const left = innermostBlocks(leftRoot);
  const right = innermostBlocks(rightRoot);
  if (left.length !== right.length) {
    out.left = [...leftRoot.childNodes];
    out.right = [...rightRoot.childNodes];
    return out;
  }
  out.aligned = true;
  let skipped = false;
  left.forEach((l, i) => {
    const r = right[i];
    const marked = source ? hasLetter.test(l.textContent) && machineText(l) === machineText(r) : l.textContent !== r.textContent;
    if (marked) out.marked.push(i);
    if (onlyMarked && !marked) {
      skipped = true;
      return;
    }
    if (skipped) {
      out.left.push(gapMarker());
      out.right.push(gapMarker());
      skipped = false;
    }
    let lc;
    let rc;
    if (!source && marked) {
      lc = numbered(l.cloneNode(false), i);
      rc = numbered(r.cloneNode(false), i);
      lc.classList.add('cmp-block-changed');
      rc.classList.add('cmp-block-changed');
      // The marks are the page's own: the engine's text is kept for editing and saving.
      rc.dataset.origHtml = compareBlockHtml(r);
      rc.dataset.was = machineText(r);
      const long = compareWordTokens(l.textContent).length > compareLcsLimit || compareWordTokens(r.textContent).length > compareLcsLimit;
      if (long || !fillWordDiff(l, r, lc, rc)) {
        lc.replaceChildren(l.textContent);
        rc.replaceChildren(r.textContent);
      }
    } else {
      lc = numbered(l, i);
      rc = numbered(r, i);
      if (source && marked && badges) {
        lc.classList.add('cmp-row-identical');
        rc.classList.add('cmp-row-identical');
        rc.prepend(echoBadge());
      }
    }
    out.left.push(lc);
    out.right.push(rc);
  });
  out.count = out.marked.length;
  return out;
}

// A language for a column heading: codes through the platform's names, names through
// the catalogue.
export function languageName(language) {
  const value = String(language ?? '').trim();
  if (!value) return '';
  if (languageCode.test(value)) {
    try {
      const names = new Intl.DisplayNames([currentUiLanguage() || 'en'], { type: 'language' });
      const name = names.of(value.replace(/_/g, '-'));
      if (name && name !== value) return name;
    } catch {
      // An unknown code is shown as a name.
    }
  }
  return languageDisplayName(value);
}

export function isRtl(language) {
  const value = String(language ?? '').trim().toLowerCase();
  return rtlNames.has(value) || rtlCodes.has(value.split(/[-_]/)[0]);
}

function headingText(key, language) {
  const name = languageName(language);
  return name ? `${uiText(key)} · ${name}` : uiText(key);
}

function columnHeading(key, language) {
  const head = document.createElement('div');
  head.className = 'cmp-col-head';
  head.dir = 'ltr';
  head.textContent = headingText(key, language);
  return head;
}

function headings() {
  if (cmp.pairing === 'source_translation') return [['compare.side.original', cmp.sourceLanguage], ['compare.side.translation', cmp.targetLanguage]];
  if (cmp.pairing === 'source_polished') return [['compare.side.original', cmp.sourceLanguage], ['compare.side.polished', cmp.targetLanguage]];
  return [['compare.side.translation', cmp.targetLanguage], ['compare.side.polished', cmp.targetLanguage]];
}

// The two headings of the pairing, as the columns show them.
export function columnHeadingTexts() {
  return headings().map(([key, language]) => headingText(key, language));
}

function fillColumn(column, [key, language], nodes) {
  const flow = document.createElement('div');
  flow.className = 'cmp-flow';
  flow.dir = isRtl(language) ? 'rtl' : 'auto';
  flow.lang = '';
  flow.append(...nodes);
  column.replaceChildren(columnHeading(key, language), flow);
}

export const onlyMarkedOn = () => byId('compare-only-changes').checked;

// The middle filter's button: label, count and whether it can be used.
export function refreshMiddleFilter(result = cmp.lastPair) {
  const button = byId('compare-middle-filter');
  const label = uiText(isSourcePairing() ? 'compare.onlyIdentical' : 'compare.onlyChanges');
  const chapter = currentChapter();
  const plain = !result || !result.aligned || result.oneSided;
  const count = plain ? 0 : isSourcePairing() && unchangedStates.has(stateOf(chapter)) ? 0 : result.count;
  button.textContent = plain ? label : uiText('compare.filterWithCount', { label, count });
  button.disabled = cmp.editMode || count === 0;
  button.setAttribute('aria-pressed', String(onlyMarkedOn()));
  byId('compare-all-rows').disabled = cmp.editMode;
  byId('compare-all-rows').setAttribute('aria-pressed', String(!onlyMarkedOn() && !cmp.editedOnly));
  if (count === 0 && onlyMarkedOn()) setOnlyMarked(false);
}

// The one setter of the hidden checkbox; its change event re-renders the chapter.
export function setOnlyMarked(on) {
  const box = byId('compare-only-changes');
  if (box.checked === on) return;
  box.checked = on;
  box.dispatchEvent(new Event('change'));
}

function statLine(result) {
  const chapter = currentChapter();
  const parts = [];
  if (result.oneSided) {
    const rightMissing = rightHtml(chapter) == null;
    return uiText(rightMissing && stateOf(chapter) === 'missing' ? 'compare.chapterNotTranslated' : 'compare.chapterSideMissing');
  }
  const m = cmp.measures?.[cmp.index];
  const change = m ? lengthChange(m.baseWords, m.polWords) : null;
  if (isSourcePairing()) {
    if (!result.aligned) return uiText('compare.structureDiffers');
    if (unchangedStates.has(stateOf(chapter))) return '';
    const echo = cmp.echo?.[cmp.index];
    if (result.count > 0) return uiText('compare.cross.identicalRows', { count: result.count, total: echo?.rows ?? result.count });
    return onlyMarkedOn() ? uiText('compare.cross.noIdenticalRows') : '';
  }
  if (!result.aligned) {
    parts.push(uiText('compare.structureDiffers'));
    if (change) parts.push(change.sentence);
    return parts.join(' · ');
  }
  if (result.count === 0) return uiText(onlyMarkedOn() ? 'compare.noChangesInChapter' : 'compare.polishUnchanged');
  if (m) {
    const label = rewrittenLabel(m);
    if (label) parts.push(uiText('compare.wordsChangedLead', { pct: label }));
  }
  parts.push(uiText('compare.paragraphsTouched', { count: result.count, total: m?.blocksTotal || result.left.filter((n) => n.dataset?.cmpBlock).length }));
  if (m?.unmeasuredBlocks) parts.push(uiText('compare.unmeasured', { count: m.unmeasuredBlocks }));
  if (change) parts.push(change.sentence);
  return parts.join(' · ');
}

export function refreshStatLine() {
  if (cmp.lastPair) byId('compare-stat').textContent = statLine(cmp.lastPair);
}

function statePill() {
  const pill = byId('compare-state-pill');
  const chapter = currentChapter();
  if (!chapter?.state) {
    pill.hidden = true;
    return;
  }
  const { label, title } = chapterStateTexts(chapter);
  pill.textContent = label;
  pill.title = title;
  pill.classList.toggle('is-warning', ['gaps', 'missing'].includes(stateOf(chapter)));
  pill.hidden = false;
}

const stateKeys = {
  translated: 'chapterState.translated',
  gaps: 'chapterState.gaps',
  missing: 'chapterState.missing',
  unchanged_selected: 'chapterState.unchangedSelected',
  unchanged_skipped: 'chapterState.unchangedSkipped',
  unchanged_unknown: 'chapterState.unchangedUnknown',
  no_text: 'chapterState.noText',
  unknown: 'chapterState.unknown',
};

// The label and tooltip of a chapter's state.
export function chapterStateTexts(chapter) {
  const state = stateOf(chapter);
  const unchanged = chapter.unchanged_blocks ?? 0;
  const total = chapter.total_blocks ?? 0;
  if (state === 'translated' && unchanged && total) {
    return { label: uiText('chapterState.translatedPartial', { count: unchanged }), title: uiText('chapterState.translatedPartial.title', { count: unchanged, total }) };
  }
  return { label: uiText(stateKeys[state]), title: uiText(`${stateKeys[state]}.title`, { count: total }) };
}

// Draws the shown chapter; resolves when the rows are in the page and measured.
export async function renderChapter({ keepScroll = false } = {}) {
  const seq = ++cmp.renderSeq;
  const chapter = currentChapter();
  const leftText = leftHtml(chapter);
  const rightText = rightHtml(chapter);
  const [leftRoot, rightRoot] = await Promise.all([
    typeof leftText === 'string' ? safeFragment(leftText) : null,
    typeof rightText === 'string' ? safeFragment(rightText) : null,
  ]);
  if (seq !== cmp.renderSeq || !chapter) return;
  const result = comparePairBlocks(leftRoot, rightRoot, {
    onlyMarked: onlyMarkedOn(),
    source: isSourcePairing(),
    badges: !unchangedStates.has(stateOf(chapter)),
  });
  cmp.lastPair = result;
  cmp.aligned = result.aligned;
  const [leftHead, rightHead] = headings();
  const scroll = keepScroll ? byId('compare-right').scrollTop : 0;
  fillColumn(byId('compare-left'), leftHead, result.left);
  fillColumn(byId('compare-right'), rightHead, result.right);
  byId('compare-left').scrollTop = scroll;
  byId('compare-right').scrollTop = scroll;
  statePill();
  refreshMiddleFilter(result);
  byId('compare-stat').textContent = statLine(result);
  views.applyEdits();
  clearTermHighlight();
  views.overlaysSettled().then(() => {
    if (seq === cmp.renderSeq) highlightShown();
  });
  views.alignRows();
  // Row heights change once the book's fonts are in.
  document.fonts?.ready.then(() => {
    if (seq === cmp.renderSeq) views.alignRows();
  });
}


// The Detect chapters dialog for a book kept as one long document: the assessment's
// guessed chapter starts, refined by the translate model on request, ticked or unticked,
// then confirmed. A book the application made itself is cut in its conversion folder at
// once; any other file stays as it is and the cut travels with the launch.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { makeTextElement, renderTranslatabilityPanel } from './assessment.js';
import { buildChapterPanel } from './chapter_selection.js';
import { currentTranslateModel } from './models.js';

const dialog = () => byId('detect-dialog');
// The rows shown, each a boundary with `keep`, and where they came from ("heuristic" or "ai").
const detect = { boundaries: [], source: 'heuristic' };

const reduced = (b) => ({ block_index: b.block_index, title: b.title, kind: b.kind, anchor: b.anchor });

function setStatus(text) {
  const status = byId('detect-status');
  if (status) status.textContent = text;
}

function reasonText(report) {
  const plain = report?.monolith_confidence_reason ?? '';
  if (report?.monolith_confidence_reason_key) {
    return uiText(report.monolith_confidence_reason_key, {
      ...(report.monolith_confidence_reason_params ?? {}),
      defaultValue: plain,
    });
  }
  return plain;
}

const badgeKeys = { high: 'detect.badgeReliable', low: 'detect.badgeUncertain' };

function renderBadge(report) {
  const badge = byId('detect-badge');
  if (!badge) return;
  let modifier;
  let key;
  if (detect.source === 'ai') {
    modifier = 'ai';
    key = 'detect.badgeAi';
  } else {
    modifier = report?.monolith_confidence ?? 'none';
    key = badgeKeys[modifier] ?? 'detect.badgeNoPattern';
    badge.title = reasonText(report);
  }
  badge.className = `detect-badge detect-badge--${modifier}`;
  badge.textContent = uiText(key);
  badge.hidden = badge.textContent === '';
}

function renderModelNote() {
  const note = byId('detect-ai-note');
  if (!note) return;
  const model = makeTextElement('strong', null, app.modelShortName(currentTranslateModel()));
  note.replaceChildren(uiText('detect.aiNoteIntro'), model, uiText('detect.aiNoteOutro'));
}

function syncConfirm() {
  const confirm = byId('detect-confirm');
  if (confirm) confirm.disabled = !detect.boundaries.some((b) => b.keep);
}

function row(boundary) {
  const label = makeTextElement('label', 'detect-row');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = boundary.keep;
  const title = makeTextElement('span', 'detect-title', boundary.title || uiText('detect.untitled'));
  const kind = makeTextElement('span', 'detect-kind', boundary.kind ?? '');
  label.classList.toggle('detect-off', !boundary.keep);
  box.addEventListener('change', () => {
    boundary.keep = box.checked;
    label.classList.toggle('detect-off', !boundary.keep);
    syncConfirm();
  });
  label.append(box, title, kind);
  return label;
}

function renderList() {
  byId('detect-list')?.replaceChildren(...detect.boundaries.map(row));
  syncConfirm();
}

function load(boundaries, source) {
  detect.boundaries = (Array.isArray(boundaries) ? boundaries : []).map((b) => ({ ...b, keep: true }));
  detect.source = source;
}

// Opens the dialog for the assessed book when it is one long document; answers whether it opened.
export function openDetectDialog() {
  const report = page.assessmentReport;
  const box = dialog();
  if (!report?.is_monolith || !box) return false;
  load(report.monolith_boundaries, 'heuristic');
  const count = detect.boundaries.length;
  byId('detect-sub').textContent = count > 0 ? uiText('detect.chaptersGuessed', { count }) : uiText('detect.noneFound');
  setStatus(reasonText(report));
  renderModelNote();
  byId('detect-ai-btn').disabled = !page.assessedPath;
  renderBadge(report);
  renderList();
  openModal(box);
  return true;
}

// Resolves when the dialog closes, or at once when it does not open.
export function detectChaptersAndWait() {
  const box = dialog();
  return new Promise((resolve) => {
    if (!box) {
      resolve();
      return;
    }
    box.addEventListener('close', () => resolve(), { once: true });
    if (!openDetectDialog()) resolve();
  });
}

export async function refineWithAi() {
  const path = page.assessedPath;
  if (!path) {
    setStatus(uiText('detect.needsOriginalFile'));
    return;
  }
  const model = currentTranslateModel();
  const button = byId('detect-ai-btn');
  setStatus(uiText('detect.detectingWithModel', { model: app.modelShortName(model) }));
  button.disabled = true;
  try {
    const reply = await invoke('get_chapter_detection', { epubPath: path, model });
    if (reply?.ok && Array.isArray(reply.boundaries) && reply.boundaries.length > 0) {
      load(reply.boundaries, 'ai');
      renderBadge(page.assessmentReport);
      setStatus(uiText('detect.aiFoundChapters', { count: reply.boundaries.length }));
    } else if (reply?.ok) {
      setStatus(uiText('detect.aiFoundNone'));
    } else {
      setStatus(uiText('detect.aiErrorResult', { error: reply?.error || uiText('common.unknownError') }));
    }
  } catch (error) {
    setStatus(uiText('detect.aiErrorException', { error: errorText(error) }));
  } finally {
    button.disabled = false;
    renderList();
  }
}

function round(value) {
  return Math.round(Number.isFinite(value) ? value : 0);
}

// The chapter list of a book cut on the page: a front part for the text before the first
// cut, then one entry per cut, with the ids the engine's cut gives the same chapters.
export function cutChapterList(boundaries, assessment) {
  const sorted = [...boundaries].sort((a, b) => a.block_index - b.block_index);
  const chapters = Array.isArray(assessment?.chapters) ? assessment.chapters : [];
  const totalWords = chapters.reduce((sum, c) => sum + (Number.isFinite(c.words) ? c.words : 0), 0);
  const totalBytes = Number.isFinite(assessment?.total_bytes) ? assessment.total_bytes : 0;
  const front = sorted.length > 0 && sorted[0].block_index > 0;
  const count = sorted.length + (front ? 1 : 0);
  const counted = sorted.every((b) => typeof b.words === 'number' && Number.isFinite(b.words));
  const sizes = [];
  if (counted) {
    const bodyWords = sorted.reduce((sum, b) => sum + b.words, 0);
    const words = front ? [Math.max(0, totalWords - bodyWords), ...sorted.map((b) => b.words)] : sorted.map((b) => b.words);
    for (const w of words) sizes.push({ words: w, chars: totalWords > 0 ? round((totalBytes * w) / totalWords) : 0 });
  } else {
    for (let i = 0; i < count; i += 1) sizes.push({ words: round(totalWords / count), chars: round(totalBytes / count) });
  }
  const entries = [];
  const entry = (label, frontPart) => {
    const index = entries.length;
    entries.push({
      ids: [`tarnoch${String(index).padStart(3, '0')}`],
      label,
      order: index,
      default_skip: frontPart,
      skip_reason: frontPart ? 'front matter' : null,
      section: frontPart ? 'front' : 'body',
      part: null,
      chars: sizes[index].chars,
      preview: '',
      words: sizes[index].words,
      prior_state: null,
      unchanged_blocks: null,
      total_blocks: null,
    });
  };
  if (front) entry(uiText('assess.beginningChapter'), true);
  for (const b of sorted) entry(b.title || uiText('assess.chapterNum', { num: entries.length + 1 }), false);
  return entries;
}

function clearChoices() {
  page.chapterOverrideMap = new Map();
  page.redoChapterIds = new Set();
}

// The cut kept on the page: the launch carries it, the chapter list shows it.
function applyCutOnPage(kept, report) {
  page.detectedChapterCut = kept;
  page.detectedChapterCutPath = page.assessedPath;
  page.assessmentReport = { ...report, chapters: cutChapterList(kept, report) };
  clearChoices();
  buildChapterPanel(page.assessmentReport);
  renderTranslatabilityPanel(page.assessmentReport);
  app.refreshSetupPanel();
  app.renderModelCardPrices(page.assessmentReport);
  dialog()?.close();
}

export async function confirmDetectedChapters() {
  const report = page.assessmentReport;
  const kept = detect.boundaries.filter((b) => b.keep).map(reduced);
  if (!report || kept.length === 0) return;
  const root = page.generatedSourceRoot;
  if (root) {
    try {
      const reply = await invoke('resplit_book', { root, boundariesJson: JSON.stringify({ boundaries: kept }) });
      if (reply?.ok) {
        debugLog(`[detect] cut into ${reply.chapters} chapters in ${root}`);
        dialog()?.close();
        page.detectedChapterCut = null;
        page.detectedChapterCutPath = null;
        clearChoices();
        const path = page.assessedPath;
        if (path) {
          app.assessBook({ path });
          await app.awaitAssessment();
        }
        return;
      }
      debugLog(`[detect] resplit refused: ${reply?.error || 'unknown'}`);
      if (reply?.reason === 'fragment_unreadable') {
        setStatus(uiText('detect.resplitRefusedUnreadable', { error: reply?.error ?? '' }));
        return;
      }
    } catch (error) {
      debugLog(`[detect] resplit failed: ${errorText(error)}`);
    }
  }
  applyCutOnPage(kept, report);
}

export function resplitBoundariesFor(path) {
  return page.detectedChapterCut && page.detectedChapterCutPath === path ? page.detectedChapterCut : null;
}

function wireDetectDialog() {
  const box = dialog();
  if (!box) return;
  // Its ✕, Escape and a click on the backdrop close it without a change.
  byId('detect-close').addEventListener('click', () => box.close());
  box.addEventListener('click', (event) => {
    if (event.target === box) box.close();
  });
  byId('detect-ai-btn').addEventListener('click', () => refineWithAi());
  byId('detect-confirm').addEventListener('click', () => confirmDetectedChapters());
}

wireDetectDialog();

export const provided = { openDetectDialog, detectChaptersAndWait, resplitBoundariesFor };

window.__TARNO_DETECT__ = Object.freeze({ cutChapterList, openDetectDialog, refineWithAi, confirmDetectedChapters });

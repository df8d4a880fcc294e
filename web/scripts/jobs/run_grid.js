// The chapter grid and the batch timeline: one list of items (front steps, chapter
// tiles, back steps) updated from every progress message and drawn either as tiles
// with a status line (realtime runs, previews) or as a vertical timeline of stations
// (batch runs, and the glossary chain's own stations).
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';

const terminal = new Set(['complete', 'failed', 'cancelled', 'interrupted']);

const step = (id, labelKey, phases) => ({ kind: 'step', id, label: uiText(labelKey), status: 'pending', phases, doneAt: null });

// The stations of a run, from the progress screen's options and the mode.
export function runGridSteps(options, mode) {
  const batch = mode === 'batch';
  const polish = options.jobKind === 'polish';
  const front = [];
  const back = [];
  if (batch) front.push(step('prep', 'grid.step.preparing', polish ? ['starting', 'reading_epub'] : ['starting']));
  if (polish) {
    if (options.reviewerOn) front.push(step('reviewing', 'grid.step.reviewing', ['reviewing_translation', 'critic_phase']));
  } else {
    if (options.glossaryMode && options.glossaryMode !== 'off') {
      front.push(step('glossary_fast', 'grid.step.namesTerms', ['generating_glossary', 'glossary_fast']));
    }
    if (options.seriesSeed) front.push(step('glossary_series', 'grid.step.series', ['glossary_series']));
    if (options.deepAnalysis) front.push(step('glossary_style', 'grid.step.voiceStyle', ['glossary_style']));
  }
  if (batch) {
    const sending = polish
      ? ['building_polish_batch', 'submitting_batch', 'batch_submitted']
      : ['ranking_glossary', 'reading_epub', 'extracting_markers', 'submitting_batch', 'batch_submitted'];
    back.push(step('batch_submitted', 'grid.step.sending', sending));
    back.push(step('batch_polling', 'grid.step.processing', ['batch_polling']));
    back.push(step('batch_received', 'grid.step.finalizing', ['batch_completed', 'fetching_results']));
    back.push(step('batch_applying', 'grid.step.applying', ['reinserting', 'recovery', 'rebuilding_epub']));
    if (!polish && options.reviewerOn) back.push(step('reviewing', 'grid.step.reviewing', ['reviewing_translation', 'critic_phase']));
  } else if (!polish && options.polishMode && options.polishMode !== 'off') {
    back.push(step('polishing', 'grid.step.polish', ['polishing']));
  }
  back.push(step('done', 'grid.step.done', ['done']));
  return { front, back };
}

const grid = {
  element: null,
  actions: null,
  front: [],
  chapters: [],
  back: [],
  tilesExpected: false,
  previewTiles: false,
  timeline: false,
  furthest: -1,
  labels: null,
  skipped: null,
  doneSet: null,
  wrongLanguageDetail: null,
  pinned: null,
  actionsSignature: '',
};

export const gridState = grid;

function show(id, shown) {
  const element = byId(id);
  if (element) element.hidden = !shown;
}

export function setupRunGrid(element, actions, front, back, tilesExpected = false, previewTiles = false, timeline = false) {
  grid.element = element;
  grid.actions = actions;
  grid.front = front.map((item) => ({ ...item }));
  grid.back = back.map((item) => ({ ...item }));
  grid.chapters = [];
  grid.tilesExpected = tilesExpected;
  grid.previewTiles = previewTiles;
  grid.timeline = timeline;
  grid.furthest = -1;
  grid.labels = null;
  grid.skipped = null;
  grid.doneSet = null;
  grid.wrongLanguageDetail = null;
  grid.pinned = null;
  grid.actionsSignature = '';
  show('grid-status', false);
  show('grid-now', false);
  app.enableRunStats(false);
  byId('run-stats')?.setAttribute('hidden', '');
  byId('s-progress')?.classList.remove('is-runlive');
  app.resetRunRead();
  show('chapter-current-label', false);
  actions?.replaceChildren();
  renderRunGrid();
}

// The progress screen's reset: the stations of the run's options.
export function setupRunGridFor(options = {}) {
  const mode = options.mode ?? (options.batch ? 'batch' : 'realtime');
  const { front, back } = runGridSteps(options, mode);
  const timeline = mode === 'batch';
  setupRunGrid(byId(timeline ? 'job-journey' : 'chapter-grid'), byId('glossary-actions'), front, back, !timeline, false, timeline);
}

// The translate preview's grid: steps only, never openable.
export function setupPreviewGrid({ glossary = false, voice = false, polish = false, polishOnly = false } = {}) {
  if (polishOnly) {
    const steps = [
      step('reading', 'grid.step.reading', ['reading_epub']),
      step('polishing', 'grid.step.polish', ['polishing']),
      step('done', 'grid.step.done', ['done']),
    ];
    setupRunGrid(byId('chapter-grid'), byId('glossary-actions'), [], steps, false, true, false);
    return;
  }
  const front = [];
  if (glossary) front.push(step('glossary_fast', 'grid.step.namesTerms', ['generating_glossary', 'glossary_fast']));
  if (voice) front.push(step('glossary_style', 'grid.step.voiceStyle', ['glossary_style']));
  const back = [step('translating', 'grid.step.translating', ['translating'])];
  if (polish) back.push(step('polishing', 'grid.step.polish', ['polishing', 'reviewing_translation']));
  back.push(step('done', 'grid.step.done', ['done']));
  setupRunGrid(byId('chapter-grid'), byId('glossary-actions'), front, back, false, true, false);
}

const allItems = () => [...grid.front, ...grid.chapters, ...grid.back];

function setStatus(item, status) {
  if (item.status === 'running' && status === 'done') item.doneAt = Date.now();
  item.status = status;
}

const inRange = (index) => Number.isInteger(index) && index >= 0 && index < grid.chapters.length;

export function updateRunGrid(u = {}) {
  if (!grid.element) return;
  let full = false;
  if (Array.isArray(u.chapterLabels) && u.chapterLabels.length > 0 && grid.labels === null) grid.labels = [...u.chapterLabels];
  if (Array.isArray(u.skipped) && grid.skipped === null) grid.skipped = new Set(u.skipped);
  if (Array.isArray(u.done)) grid.doneSet = new Set(u.done);

  const current = byId('chapter-current-label');
  if (current) {
    if (u.currentLabel) {
      current.textContent = uiText('job.nowChapter', { label: u.currentLabel });
      current.hidden = false;
    } else if (terminal.has(u.status)) {
      current.hidden = true;
    }
  }

  const skipped = (index) => grid.skipped?.has(index) === true;
  if (grid.tilesExpected && Number.isFinite(u.total) && u.total > 0 && grid.chapters.length !== u.total) {
    grid.chapters = Array.from({ length: u.total }, (_, index) => ({
      kind: 'chapter',
      id: `ch-${index + 1}`,
      label: grid.labels?.[index] ?? '',
      status: skipped(index) ? 'skipped' : 'pending',
      chapterNum: index + 1,
      omission: false,
      drift: false,
      wrongLanguage: false,
      doneAt: null,
    }));
    full = true;
  } else if (grid.labels && grid.chapters.length > 0 && !grid.chapters[0].label && grid.labels[0]) {
    grid.chapters.forEach((chapter, index) => {
      chapter.label = grid.labels[index] ?? '';
      if (skipped(index)) chapter.status = 'skipped';
    });
    full = true;
  }

  const flag = (indices, apply) => {
    if (Array.isArray(indices)) for (const index of indices) if (inRange(index)) apply(grid.chapters[index]);
  };
  flag(u.omissions, (c) => (c.omission = true));
  if (u.wrongLanguageDetail) grid.wrongLanguageDetail = u.wrongLanguageDetail;
  flag(u.wrongLanguage, (c) => (c.wrongLanguage = true));
  flag(u.drift, (c) => (c.drift = true));
  flag(u.failed, (c) => (c.status = 'failed'));

  applyStatuses(u);
  if (full) renderRunGrid();
  else updateRunGridInPlace();
  renderGridStatus();
}

function applyStatuses({ status, phase, current }) {
  const items = allItems();
  if (status === 'complete') {
    for (const item of items) if (item.status !== 'skipped' && item.status !== 'failed') setStatus(item, 'done');
    return;
  }
  if (status === 'failed') {
    const running = items.find((item) => item.status === 'running');
    if (running) running.status = 'failed';
    return;
  }
  if (!phase) return;
  const frontIndex = grid.front.findIndex((item) => item.phases?.includes(phase));
  const backIndex = frontIndex >= 0 ? -1 : grid.back.findIndex((item) => item.phases?.includes(phase));
  const notSkipped = (chapter) => chapter.status !== 'skipped';
  if (frontIndex >= 0 || backIndex >= 0) {
    const position = frontIndex >= 0 ? frontIndex : grid.front.length + grid.chapters.length + backIndex;
    if (grid.timeline && position < grid.furthest) return;
    grid.furthest = Math.max(grid.furthest, position);
    if (frontIndex >= 0) {
      grid.front.forEach((item, i) => setStatus(item, i < frontIndex ? 'done' : i === frontIndex ? 'running' : 'pending'));
      for (const item of grid.back) setStatus(item, 'pending');
      for (const chapter of grid.chapters) if (notSkipped(chapter)) setStatus(chapter, 'pending');
    } else {
      for (const item of grid.front) setStatus(item, 'done');
      for (const chapter of grid.chapters) if (notSkipped(chapter)) setStatus(chapter, 'done');
      grid.back.forEach((item, i) => setStatus(item, i < backIndex ? 'done' : i === backIndex ? 'running' : 'pending'));
    }
    return;
  }
  if (grid.chapters.length === 0) return;
  for (const item of grid.front) setStatus(item, 'done');
  for (const item of grid.back) setStatus(item, 'pending');
  const at = Number.isFinite(current) ? current : 0;
  grid.chapters.forEach((chapter, index) => {
    if (chapter.status === 'skipped' || chapter.status === 'failed') return;
    let next;
    if (grid.doneSet) next = grid.doneSet.has(index) ? 'done' : chapter.chapterNum <= at ? 'running' : 'pending';
    else next = chapter.chapterNum < at ? 'done' : chapter.chapterNum === at ? 'running' : 'pending';
    setStatus(chapter, next);
  });
}

// ---- Tiles ----

function baseName(item) {
  return item.label || (item.kind === 'chapter' ? uiText('grid.chapterLabel', { num: item.chapterNum }) : item.id);
}

function decoratedName(item) {
  const base = baseName(item);
  if (item.status === 'skipped') return uiText('grid.skipped', { base });
  if (item.status === 'failed') return uiText('grid.failed', { base });
  if (item.wrongLanguage) {
    const detail = grid.wrongLanguageDetail;
    return detail?.expected && detail?.detected
      ? uiText('grid.wrongLanguage', { base, expected: detail.expected, detected: detail.detected })
      : uiText('grid.wrongLanguage.noDetail', { base });
  }
  if (item.omission) return uiText('grid.omission', { base });
  if (item.drift) return uiText('grid.drift', { base });
  return base;
}

function isOpenable(item, index) {
  return (
    item.kind === 'chapter' &&
    item.status === 'done' &&
    !grid.timeline &&
    !grid.previewTiles &&
    page.runJobKind !== 'polish' &&
    !page.runIsBatch &&
    index < (app.liveChapterCount() ?? 0)
  );
}

function paintTile(element, item) {
  const index = item.kind === 'chapter' ? item.chapterNum - 1 : -1;
  const openable = isOpenable(item, index);
  const classes = ['grid-box', `grid-box-${item.kind}`, item.status];
  if (item.omission) classes.push('has-omission');
  if (item.drift) classes.push('has-drift');
  if (item.wrongLanguage) classes.push('has-wrong-language');
  if (openable) classes.push('is-openable');
  if (item.kind === 'chapter' && grid.pinned === index) classes.push('is-reading');
  if (element.classList.contains('just-done')) classes.push('just-done');
  element.className = classes.join(' ');
  const name = decoratedName(item);
  if (openable) {
    element.title = `${uiText('job.read.openChapter')} — ${name}`;
    element.setAttribute('role', 'button');
    element.tabIndex = 0;
    element.setAttribute('aria-label', name);
  } else {
    element.title = name;
    element.removeAttribute('role');
    element.removeAttribute('tabindex');
    element.removeAttribute('aria-label');
  }
}

function tileElement(item) {
  const element = document.createElement('div');
  element.dataset.boxId = item.id;
  if (item.id === 'done' && item.kind === 'step') element.id = 'grid-box-done';
  if (item.kind === 'chapter') {
    element.dataset.chIndex = String(item.chapterNum - 1);
    element.textContent = String(item.chapterNum);
  } else {
    element.textContent = item.label;
  }
  paintTile(element, item);
  return element;
}

function openTile(event) {
  const tile = event.target.closest?.('.grid-box.is-openable');
  if (!tile || !grid.element?.contains(tile)) return;
  if (event.type === 'keydown') {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
  }
  app.openChapterFromGrid(Number(tile.dataset.chIndex));
}

function wireTiles(element) {
  if (!element || element.dataset.tilesWired) return;
  element.dataset.tilesWired = '1';
  element.addEventListener('click', openTile);
  element.addEventListener('keydown', openTile);
}

export function renderRunGrid() {
  const element = grid.element;
  if (!element) return;
  if (grid.timeline) {
    renderBatchTimeline();
    return;
  }
  wireTiles(element);
  if (grid.tilesExpected && grid.chapters.length === 0) {
    element.hidden = true;
    element.replaceChildren();
    return;
  }
  element.hidden = false;
  element.replaceChildren(...allItems().map(tileElement));
  renderGlossaryActions();
}

export function updateRunGridInPlace() {
  const element = grid.element;
  if (!element) return;
  if (grid.timeline) {
    renderBatchTimeline();
    return;
  }
  const items = allItems();
  if (element.children.length !== items.length || (grid.tilesExpected && grid.chapters.length === 0)) {
    renderRunGrid();
    return;
  }
  items.forEach((item, i) => {
    const tile = element.children[i];
    const wasDone = tile.classList.contains('done');
    paintTile(tile, item);
    if (item.kind === 'chapter' && item.status === 'done' && !wasDone) {
      tile.classList.add('just-done');
      tile.addEventListener('animationend', () => tile.classList.remove('just-done'), { once: true });
    }
  });
  renderGlossaryActions();
}

export function chapterTilesShown() {
  return !grid.timeline && grid.tilesExpected && grid.chapters.length > 0;
}

// ---- Status line ----

function renderGridStatus() {
  const line = byId('grid-status');
  const now = byId('grid-now');
  if (!line) return;
  if (!chapterTilesShown()) {
    line.hidden = true;
    if (now) now.hidden = true;
    return;
  }
  const counts = { done: 0, running: 0, pending: 0, skipped: 0, failed: 0 };
  for (const chapter of grid.chapters) counts[chapter.status] += 1;
  const parts = [];
  for (const status of ['done', 'running', 'pending', 'skipped', 'failed']) {
    if ((status === 'skipped' || status === 'failed') && counts[status] === 0) continue;
    if (parts.length > 0) {
      const sep = document.createElement('span');
      sep.className = 'grid-status-sep';
      sep.textContent = '·';
      parts.push(sep);
    }
    const segment = document.createElement('span');
    segment.className = `grid-status-seg is-${status}`;
    segment.textContent = uiText(`grid.status.${status}`, { count: counts[status] });
    parts.push(segment);
  }
  line.replaceChildren(...parts);
  line.hidden = false;
  if (!now) return;
  const names = grid.chapters.filter((c) => c.status === 'running' && c.label).map((c) => `“${c.label}”`);
  if (names.length === 0) {
    now.hidden = true;
    now.textContent = '';
    return;
  }
  const shownNames = names.slice(0, 2).join(', ');
  now.textContent =
    names.length > 2 ? uiText('grid.now.more', { names: shownNames, count: names.length - 2 }) : uiText('grid.now', { names: shownNames });
  now.hidden = false;
}

// ---- Timeline ----

const blurbs = {
  prep: () => 'grid.blurb.preparing',
  glossary_fast: () => 'grid.blurb.glossaryFast',
  glossary_series: () => 'grid.blurb.glossarySeries',
  glossary_style: () => 'grid.blurb.glossaryStyle',
  reviewing: () => 'grid.blurb.reviewing',
  batch_submitted: (polish) => (polish ? 'grid.blurb.batchSendingPolish' : 'grid.blurb.batchSendingTranslate'),
  batch_polling: (polish) => (polish ? 'grid.blurb.batchPollingPolish' : 'grid.blurb.batchPollingTranslate'),
  batch_received: () => 'grid.blurb.batchReceived',
  batch_applying: (polish) => (polish ? 'grid.blurb.batchApplyingPolish' : 'grid.blurb.batchApplyingTranslate'),
  polishing: () => 'grid.blurb.polishing',
  done: (polish) => (polish ? 'grid.blurb.donePolish' : 'grid.blurb.doneTranslate'),
};

export function stationBlurb(id) {
  const key = blurbs[id]?.(page.runJobKind === 'polish');
  return key ? uiText(key) : '';
}

const peeks = { glossary_fast: 'terms', glossary_style: 'voice' };

function peekAvailable() {
  return grid.chapters.length > 0 || grid.back.some((item) => item.status === 'running' || item.status === 'done');
}

const clock = (ms) => new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });

function buildJourneyStep(item, last) {
  const stepEl = document.createElement('div');
  stepEl.dataset.boxId = item.id;
  const rail = document.createElement('div');
  rail.className = 'journey-rail';
  const dot = document.createElement('span');
  dot.className = 'journey-dot';
  rail.append(dot);
  if (!last) {
    const line = document.createElement('span');
    line.className = 'journey-line';
    rail.append(line);
  }
  const main = document.createElement('div');
  main.className = 'journey-main';
  const head = document.createElement('div');
  head.className = 'journey-head';
  const label = document.createElement('span');
  label.className = 'journey-label';
  const stamp = document.createElement('span');
  stamp.className = 'journey-stamp';
  head.append(label, stamp);
  const sub = document.createElement('p');
  sub.className = 'journey-sub';
  const note = document.createElement('p');
  note.className = 'journey-note';
  const detail = document.createElement('div');
  detail.className = 'journey-detail';
  main.append(head, sub, note, detail);
  stepEl.append(rail, main);
  stepEl.addEventListener('click', () => {
    if (stepEl.classList.contains('is-peekable')) app.openGlossaryPeek(peeks[stepEl.dataset.boxId]);
  });
  return stepEl;
}

// Draws or updates a timeline of `items`; `detailFor(item)` gives the element shown
// inside the running station (or null).
export function renderJourney(container, items, detailFor = () => null) {
  if (!container) return;
  if (container.children.length !== items.length) {
    for (const detail of [...container.querySelectorAll('.journey-detail > *')]) container.after(detail);
    container.replaceChildren(...items.map((item, i) => buildJourneyStep(item, i === items.length - 1)));
  }
  const peekReady = peekAvailable();
  items.forEach((item, i) => {
    const stepEl = container.children[i];
    stepEl.dataset.boxId = item.id;
    stepEl.className = `journey-step ${item.status}`;
    stepEl.querySelector('.journey-dot').textContent = item.status === 'done' ? '✓' : item.status === 'failed' ? '✕' : '';
    stepEl.querySelector('.journey-label').textContent = item.label;
    stepEl.querySelector('.journey-stamp').textContent = item.status === 'done' && item.doneAt ? clock(item.doneAt) : '';
    const sub = stepEl.querySelector('.journey-sub');
    sub.textContent = item.sub ?? '';
    sub.hidden = !item.sub;
    const note = stepEl.querySelector('.journey-note');
    note.textContent = item.note ?? '';
    note.title = item.noteTitle ?? '';
    note.hidden = !item.note;
    const peekable = item.status === 'done' && Object.hasOwn(peeks, item.id) && peekReady;
    stepEl.classList.toggle('is-peekable', peekable);
    if (peekable) stepEl.title = uiText('grid.action.stationPeekHint');
    else stepEl.removeAttribute('title');
    const detailHolder = stepEl.querySelector('.journey-detail');
    const detail = item.status === 'running' ? detailFor(item) : null;
    // The boxes live on between draws: one that leaves its station waits beside the timeline.
    for (const child of [...detailHolder.children]) if (child !== detail) container.after(child);
    if (detail && detail.parentElement !== detailHolder) detailHolder.append(detail);
  });
}

function batchDetail(item) {
  if (item.id === 'batch_applying' && app.rescueActive() === true) return byId('rescue-progress-box');
  const prepStations = ['prep', 'glossary_fast', 'glossary_series', 'glossary_style', 'reviewing'];
  const box = byId('batch-progress-box');
  if (prepStations.includes(item.id) || (item.id === 'batch_submitted' && box?.hidden !== false)) return byId('job-prep-box');
  return box;
}

function renderBatchTimeline() {
  const names = Array.isArray(page.lastProgressEvent?.skipped_chapter_names) ? page.lastProgressEvent.skipped_chapter_names : [];
  const items = allItems().map((item) => {
    const view = { ...item, sub: stationBlurb(item.id) };
    if (item.id === 'reviewing' && names.length > 0) {
      view.note = uiText('grid.note.criticSkipped', { count: names.length });
      view.noteTitle = names.join('\n');
    }
    return view;
  });
  grid.element.hidden = false;
  renderJourney(grid.element, items, batchDetail);
}

// The timeline update of the batch box's full refresh.
export function refreshTimeline() {
  if (grid.timeline && grid.element) renderBatchTimeline();
}

// ---- Glossary actions ----

function renderGlossaryActions() {
  const holder = grid.actions;
  if (!holder) return;
  const termsDone = grid.front.some((item) => item.id === 'glossary_fast' && item.status === 'done');
  const voiceDone = grid.front.some((item) => item.id === 'glossary_style' && item.status === 'done');
  const ready = peekAvailable();
  const signature = `${termsDone}|${voiceDone}|${ready}`;
  if (signature === grid.actionsSignature) return;
  grid.actionsSignature = signature;
  const children = [];
  const button = (key, peek) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn-secondary glossary-action-btn';
    b.textContent = uiText(key);
    b.disabled = !ready;
    b.addEventListener('click', () => app.openGlossaryPeek(peek));
    return b;
  };
  if (termsDone) children.push(button('grid.action.viewTerms', 'terms'));
  if (voiceDone) children.push(button('grid.action.viewVoiceStyle', 'voice'));
  if (children.length > 0 && !ready) {
    const note = document.createElement('p');
    note.className = 'glossary-actions-note';
    note.textContent = uiText('grid.action.availableAfterStart');
    children.push(note);
  }
  holder.replaceChildren(...children);
  holder.hidden = children.length === 0;
}

// The run-read panel pins a chapter; the tile shows it.
export function setPinnedChapter(index) {
  grid.pinned = index;
  updateRunGridInPlace();
}

export function keptDoneSet() {
  return grid.doneSet;
}

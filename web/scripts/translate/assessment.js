// The engine's assessment of the picked book and the translatability panel that shows
// it. Only the newest request's answer is shown: each request takes a number, and an
// answer whose number is no longer the newest is dropped.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { onUiLanguageChange, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';

const verdictKeys = { green: 'assess.verdict.green', yellow: 'assess.verdict.yellow', red: 'assess.verdict.red' };
const chaptersListed = 5;

export function makeTextElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function panel() {
  return byId('translatability-panel');
}

// The line under the assessment that names the chosen-from models that may cut the
// book's longest passage short. Drawn again with the card prices, so it replaces itself.
export function showTruncationAdvisor(report, names) {
  const element = panel();
  if (!element) return;
  element.querySelector('.tp-advisor')?.remove();
  const distinct = [...new Set(Array.isArray(names) ? names : [])];
  if (!(Number(report?.required_output_tokens) > 0) || distinct.length === 0) return;
  element.append(makeTextElement('p', 'tp-advisor', uiText('modelAdvisor.warning', { names: distinct.join(', ') })));
}

function showNote(className, text) {
  const element = panel();
  if (!element) return;
  element.className = `translatability-panel ${className}`;
  element.replaceChildren(makeTextElement('p', 'tp-note', text));
  element.hidden = false;
}

// A catalogue text for an engine finding: its own key, else the finding's family key,
// with the engine's plain text as the fallback.
function findingText(ownKey, familyKey, fallback, values) {
  const options = { ...(values ?? {}), defaultValue: fallback ?? '' };
  if (ownKey) return uiText(ownKey, { ...options, defaultValue: uiText(familyKey, options) });
  return uiText(familyKey, options);
}

function chapterItem(chapter) {
  const detail = chapter.detail_key
    ? uiText(chapter.detail_key, { ...(chapter.detail_params ?? {}), defaultValue: chapter.detail ?? '' })
    : (chapter.detail ?? '');
  return makeTextElement('li', null, detail ? `${chapter.name} — ${detail}` : chapter.name);
}

// A finding's title in the interface language: its own key, its family's, else its text.
export function signalTitle(signal) {
  return findingText(signal.title_key, `assess.signal.${signal.key}.title`, signal.title, signal.params);
}

function signalBlock(signal) {
  const block = makeTextElement('div', `tp-signal sev-${signal.severity}`);
  const family = `assess.signal.${signal.key}`;
  block.append(
    makeTextElement('p', 'tp-signal-title', findingText(signal.title_key, `${family}.title`, signal.title, signal.params)),
    makeTextElement('p', 'tp-signal-detail', findingText(signal.detail_key, `${family}.detail`, signal.detail, signal.params)),
  );
  const chapters = Array.isArray(signal.chapters) ? signal.chapters : [];
  if (chapters.length > 0) {
    const list = makeTextElement('ul', 'tp-chapters');
    list.append(...chapters.slice(0, chaptersListed).map(chapterItem));
    if (chapters.length > chaptersListed) {
      list.append(makeTextElement('li', 'tp-more', uiText('assess.andMore', { count: chapters.length - chaptersListed })));
    }
    block.append(list);
  }
  return block;
}

function header(label) {
  const element = makeTextElement('div', 'tp-header');
  element.setAttribute('role', 'button');
  element.tabIndex = 0;
  element.title = uiText('assess.clickToMinimize');
  const chevron = makeTextElement('span', 'tp-chevron', '▾');
  chevron.setAttribute('aria-hidden', 'true');
  element.append(makeTextElement('span', 'tp-dot'), makeTextElement('span', 'tp-label', label), chevron);
  const toggle = () => panel()?.classList.toggle('tp-collapsed');
  element.addEventListener('click', toggle);
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    toggle();
  });
  return element;
}

function actionBlock(button) {
  const wrap = makeTextElement('div', 'tp-detect-wrap');
  wrap.append(button);
  return wrap;
}

export function renderTranslatabilityPanel(report) {
  const element = panel();
  if (!element) return;
  const verdict = Object.hasOwn(verdictKeys, report.verdict) ? report.verdict : 'green';
  element.className = `translatability-panel verdict-${verdict}`;
  element.hidden = false;
  element.replaceChildren(header(uiText(verdictKeys[verdict])));
  const signals = Array.isArray(report.signals) ? report.signals : [];
  if (signals.length === 0) {
    element.append(makeTextElement('p', 'tp-note', uiText('assess.allLookReady', { count: report.n_translatable ?? 0 })));
  }
  for (const signal of signals) element.append(signalBlock(signal));
  if (report.is_monolith && !page.detectedChapterCut) {
    if (page.assessedEpubId) {
      element.append(actionBlock(makeTextElement('p', 'tp-note', uiText('assess.detectFixedAtRegistration'))));
    } else {
      const button = makeTextElement('button', 'tp-detect-btn', uiText('assess.detectChapters'));
      button.type = 'button';
      button.addEventListener('click', () => app.openDetectDialog());
      element.append(actionBlock(button));
    }
  }
  if (page.generatedSourceRoot) {
    const button = makeTextElement('button', 'tp-detect-btn tp-proof-btn', uiText('assess.openProof'));
    button.type = 'button';
    button.title = uiText('assess.openProof.title');
    button.addEventListener('click', () =>
      app.openProofForRoot(page.generatedSourceRoot, page.generatedSourceTitle, null),
    );
    element.append(actionBlock(button));
  }
}

function showCover(report) {
  const cover = byId('file-cover-img');
  if (!cover || !report.cover_data_url) return;
  cover.src = report.cover_data_url;
  cover.hidden = false;
}

// The language options first: the setup's summary reads their texts.
onUiLanguageChange(() => {
  app.localizeLanguageOptions();
  if (page.assessmentReport) rerenderAssessment();
  else app.refreshSetupPanel();
});

// Shows the accepted report everywhere it is read.
export function rerenderAssessment() {
  const report = page.assessmentReport;
  if (!report) return;
  showCover(report);
  renderTranslatabilityPanel(report);
  app.buildChapterPanel(report);
  const truncated = app.renderModelCardPrices(report);
  showTruncationAdvisor(report, truncated);
  app.renderLongBookGlossaryTip();
  app.refreshSetupPanel();
}

function failAssessment(message, unreadable = false) {
  debugLog(`[assess] failed: ${message}`);
  showNote('tp-error', uiText('assess.couldNotAssess', { msg: message }));
  // A file that is no readable book is neither priced nor started.
  page.unreadableBook = unreadable;
  app.renderModelCardPrices(null);
  app.renderOptionCostBadges();
  app.updateStartGate();
}

// target: {path} or {epubId}. Resolves once the answer is handled or dropped.
export async function assessBook(target) {
  const seq = (page.assessSeq += 1);
  page.assessmentReport = null;
  page.unreadableBook = false;
  const cover = byId('file-cover-img');
  if (cover) {
    cover.hidden = true;
    cover.removeAttribute('src');
  }
  showNote('tp-checking', uiText('assess.checkingBook'));
  const chapters = byId('chapter-selection-panel');
  if (chapters) chapters.hidden = true;

  let reply;
  try {
    reply = target.epubId
      ? await invoke('assess_book', { epubId: target.epubId, skipBoilerplate: null })
      : await invoke('assess_epub', { epubPath: target.path, skipBoilerplate: null });
  } catch (error) {
    if (seq === page.assessSeq) failAssessment(errorText(error));
    return;
  }
  if (seq !== page.assessSeq) return;
  if (reply?.ok !== true || !reply.report) {
    failAssessment(reply?.error || uiText('assess.noResult'), reply?.unreadable === true);
    return;
  }
  page.assessmentReport = reply.report;
  const previous = page.assessedEpubId;
  if (target.epubId) {
    page.assessedPath = '';
    page.assessedEpubId = target.epubId;
    if (previous !== target.epubId && page.overridesEpubId !== target.epubId) {
      page.chapterOverrideMap = new Map();
      page.redoChapterIds = new Set();
      for (const [id, on] of Object.entries(reply.report.chapter_overrides ?? {})) {
        if (typeof on === 'boolean') page.chapterOverrideMap.set(id, on);
      }
    }
  } else {
    page.assessedPath = target.path;
    page.assessedEpubId = null;
  }
  rerenderAssessment();
}

// The book Proof & Fix changed: what the setup knew of it goes, and it is assessed again
// once the dialog closes.
let reassessAfterClose = null;

export function invalidatePickedAssessment() {
  if (page.assessmentReport && (page.assessedPath || page.assessedEpubId)) {
    reassessAfterClose = page.assessedPath ? { path: page.assessedPath } : { epubId: page.assessedEpubId };
  }
  page.pickedBookStats = null;
  page.assessmentReport = null;
  page.assessedPath = null;
  page.assessedEpubId = null;
  page.detectedChapterCut = null;
  page.detectedChapterCutPath = null;
}

export async function reassessAfterProof() {
  const target = reassessAfterClose;
  reassessAfterClose = null;
  if (target) await assessBook(target);
}

export function assessPickedPath(path) {
  if (page.assessmentReport && page.assessedPath === path) rerenderAssessment();
  else page.pendingAssessment = assessBook({ path });
}

export function assessReusedBook(epubId) {
  if (page.assessmentReport && page.assessedEpubId === epubId) rerenderAssessment();
  else assessBook({ epubId });
}

export async function awaitAssessment() {
  try {
    await page.pendingAssessment;
  } catch {
    // A failed assessment has shown its own note.
  }
}


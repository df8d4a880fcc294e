// The glossary review that a glossary-first run stops at: the names and terms the run
// found, read from the new book's glossary, and the way on to the run it was built for.
import { invoke } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';

const setView = (state) => app.setTranslateViewState(state);

// What the glossary file holds: names as plain strings with their renderings beside
// them, terms as records with their suggested translation.
function nameLines(glossary) {
  const renderings = new Map();
  for (const r of Array.isArray(glossary?.name_renderings) ? glossary.name_renderings : []) {
    if (typeof r?.source === 'string' && typeof r?.target_rendering === 'string' && !renderings.has(r.source)) renderings.set(r.source, r.target_rendering);
  }
  return (Array.isArray(glossary?.names) ? glossary.names : [])
    .filter((name) => typeof name === 'string' && name.trim() !== '')
    .map((name) => (renderings.has(name) ? `${name} → ${renderings.get(name)}` : name));
}

function termLines(glossary) {
  return (Array.isArray(glossary?.terms) ? glossary.terms : [])
    .filter((t) => typeof t?.term === 'string' && t.term.trim() !== '')
    .map((t) => (typeof t.suggested_translation === 'string' && t.suggested_translation ? `${t.term} → ${t.suggested_translation}` : t.term));
}

function fillList(id, entries) {
  const list = byId(id);
  const items = entries.map((line) => {
    const item = document.createElement('li');
    item.textContent = line;
    return item;
  });
  if (items.length === 0) {
    const none = document.createElement('li');
    none.className = 'glossary-edit-none';
    none.textContent = uiText('glossaryEdit.noEntries');
    items.push(none);
  }
  list.replaceChildren(...items);
}

function showStatus(text) {
  const status = byId('glossary-edit-status');
  status.textContent = text;
  status.hidden = text === '';
}

export async function openGlossaryReview(epubId, path, name) {
  app.setRunBook(epubId);
  page.glossaryReviewBook = { epubId, path: path ?? '', name: name ?? '' };
  setView({ kind: 'glossary-review', epubId, path: path ?? '', name: name ?? '' });
  showStatus('');
  fillList('glossary-edit-names', []);
  fillList('glossary-edit-terms', []);
  byId('glossary-edit-summary').textContent = '';
  let glossary;
  try {
    const text = await invoke('get_glossary', { epubId });
    glossary = typeof text === 'string' ? JSON.parse(text) : text;
  } catch (error) {
    // The glossary is on disk all the same; the run can go on without the review.
    showStatus(uiText('glossaryEdit.readFailed', { error: errorText(error) }));
    return;
  }
  const names = nameLines(glossary);
  const terms = termLines(glossary);
  byId('glossary-edit-summary').textContent = uiText('glossaryEdit.summary', { names: names.length, terms: terms.length });
  fillList('glossary-edit-names', names);
  fillList('glossary-edit-terms', terms);
}

function startFromReview() {
  const book = page.glossaryReviewBook;
  if (page.translateViewState.kind !== 'glossary-review' || !book?.epubId) return;
  if (page.glossaryReviewFrom === 'preview') app.startPreviewRun({ reuseEpubId: book.epubId, glossaryPrebuilt: true });
}

byId('glossary-edit-translate-btn')?.addEventListener('click', startFromReview);
// Where the review was opened from decides its Start button and the way back.
export function setGlossaryReviewOrigin(from) {
  page.glossaryReviewFrom = from;
}

export const provided = { openGlossaryReview, setGlossaryReviewOrigin };

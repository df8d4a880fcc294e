// A library book as the source of a new translate run: the setup takes its
// languages and glossary choices, and the run reads the book's own folder.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { showTab } from '../shell/tabs.js';

function selectLanguage(select, name) {
  if (!select || !name) return;
  const wanted = name.toLowerCase();
  const matches = (text) => {
    const t = (text ?? '').toLowerCase();
    return t === wanted || (wanted === 'portuguese' && t === 'portuguese (portugal)');
  };
  const option = [...select.options].find((o) => matches(o.value) || matches(o.textContent.trim()));
  if (option) {
    select.value = option.value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }
}

function setToggle(id, on) {
  const box = byId(id);
  if (!box || box.checked === on) return;
  box.checked = on;
  box.dispatchEvent(new Event('change', { bubbles: true }));
}

export async function reuseLibraryBook(book) {
  app.forgetBookForReuse();
  selectLanguage(byId('source-language-select'), book.language);
  selectLanguage(byId('target-language-select'), book.target_language);
  app.setReusedBook(book.epub_id);
  try {
    const details = await invoke('get_book_details', { epubId: book.epub_id });
    const glossary = details?.glossary;
    setToggle('glossary-toggle', Boolean(glossary?.extract_model));
    setToggle('deep-analysis-toggle', Boolean(glossary?.voice_style));
  } catch (error) {
    debugLog(`[reuse] get_book_details failed (${errorText(error)}) — using current config`);
  }
  showTab('translate');
  const title = book.title || '';
  app.nameReusedBook(book.epub_id, book.author ? `${book.author} - ${title}` : title);
  app.setTranslateViewState({ kind: 'file-picked', path: '', name: title });
}

// Other tabs name the book by its id (Try again on a result, Resume on a banner);
// null languages keep the choices the setup already shows.
export function reuseBookById({ epubId, sourceLang = null, targetLang = null, title = '' }) {
  return reuseLibraryBook({ epub_id: epubId, language: sourceLang, target_language: targetLang, title });
}

// Step 1, the book: choosing a file, opening it as the book to translate, and reading
// its language and size beside the assessment.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { app } from '../shell/wiring.js';
import { isBuilt } from '../shell/not_built.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { applyDetectedSourceLanguage, updateLangSummary } from './languages.js';
import { setReusedBook } from './setup_form.js';

export function fileNameOf(path) {
  const at = path.lastIndexOf('/');
  return at < 0 ? path : path.slice(at + 1);
}

export async function pickBookFile() {
  let chosen;
  try {
    chosen = await shell.openDialog({
      filters: [{ name: uiText('book.pickFilter'), extensions: ['epub', 'pdf'] }],
      multiple: false,
      directory: false,
    });
  } catch (error) {
    debugLog(`[pick] open dialog failed: ${errorText(error)}`);
    return;
  }
  if (typeof chosen === 'string' && chosen !== '') await openBookFile(chosen);
}

// A PDF becomes an EPUB first, through the PDF importer; everything else opens as it is.
export async function openBookFile(path) {
  if (path.toLowerCase().endsWith('.pdf')) {
    if (isBuilt(app.convertPdfBook)) await app.convertPdfBook(path);
    else debugLog(`[pick] no PDF importer on this page: ${path}`);
    return;
  }
  await loadPickedEpub(path);
}

export async function loadPickedEpub(path) {
  const name = fileNameOf(path);
  debugLog(`[pick] ${path}`);
  page.pickedBookStats = null;
  setReusedBook(null);
  page.reusedBook = null;
  page.chapterOverrideMap = new Map();
  page.redoChapterIds = new Set();
  page.overridesPath = null;
  page.overridesEpubId = null;
  page.detectedChapterCut = null;
  page.detectedChapterCutPath = null;
  page.generatedSourceRoot = null;
  page.generatedSourceTitle = '';
  page.assessedEpubId = null;
  page.pickedBook = { path, name };
  // The renderer starts the assessment, which runs beside the two readers.
  app.setTranslateViewState({ kind: 'file-picked', path, name });

  const [language, stats] = await Promise.allSettled([
    invoke('read_epub_language', { epubPath: path }),
    invoke('read_epub_stats', { epubPath: path }),
  ]);
  if (page.pickedBook?.path !== path) return;
  const detected = language.status === 'fulfilled' ? language.value : null;
  if (typeof detected === 'string' && detected !== '' && applyDetectedSourceLanguage(detected)) {
    debugLog(`[epub] detected source language: ${detected}`);
  } else {
    page.detectedSourceLanguage = null;
  }
  if (stats.status === 'fulfilled' && stats.value) {
    page.pickedBookStats = stats.value;
    debugLog(`[epub] stats: ${stats.value.chapter_count} chapters, ${stats.value.total_chapter_chars} chars`);
  }
  updateLangSummary();
  app.refreshSetupPanel();
}

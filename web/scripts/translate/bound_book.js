// A pile bound on the Collect tab, handed to the setup as the book to translate: its
// conversion folder remembered, its assessment awaited, the chapters of articles kept
// as they are left out, and Proof & Fix opened on it.
import { debugLog } from '../shell/debug_log.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { loadPickedEpub } from './book.js';
import { buildChapterPanel, untickKeptChapters } from './chapter_selection.js';

export async function openBoundBook(reply, keptPrefixes) {
  await loadPickedEpub(reply.epub_path);
  page.generatedSourceRoot = reply.preview_root ?? null;
  page.generatedSourceTitle = reply.title ?? '';
  await app.awaitAssessment();
  if (page.assessmentReport?.is_monolith && !page.detectedChapterCut) await app.openDetectDialog();
  if (keptPrefixes.length > 0 && Array.isArray(page.assessmentReport?.chapters)) {
    const n = untickKeptChapters(keptPrefixes);
    debugLog(`[pile] ${n} chapter(s) from kept articles unticked`);
    buildChapterPanel(page.assessmentReport);
  }
  if (reply.preview_root) app.openProofForRoot(reply.preview_root, page.generatedSourceTitle, {});
}

export const provided = { openBoundBook };

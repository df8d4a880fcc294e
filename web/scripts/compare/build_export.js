// The two files that leave Compare & Edit, both made by the engine without a model: a
// new EPUB with the saved edits (optionally bilingual) and an HTML file of both columns.
// Neither looks at the row filters: a file that left rows out would read as a shorter book.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { revealButtonLabel, revealInFileManager, defaultSavePath } from '../shell/desktop.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { bookEditCounts, cmp, passKind, views } from './state.js';

const titleLength = 90;

// The export's texts, by the keys the engine fills in.
const exportStrings = {
  'notice.heading': 'compare.export.noticeHeading',
  'notice.unpaired': 'compare.export.noticeUnpaired',
  'notice.oneSided': 'compare.export.noticeOneSided',
  'band.unpaired': 'compare.export.bandUnpaired',
  'band.oneSided': 'compare.export.bandOneSided',
  'foot.summary': 'compare.export.footSummary',
  'foot.made': 'compare.export.footMade',
  'fallback.untitled': 'compare.export.untitled',
};

// The default file name: the title without the characters file systems refuse, cut to
// 90 characters, in the template of `key`, with `extension`.
export function compareFileName(title, key, extension) {
  const base = String(title ?? '').trim() || uiText('compare.export.untitled');
  const safe = [...base.replace(/[/\\:*?"<>|]/g, '-')].slice(0, titleLength).join('').trim();
  return `${uiText(key, { title: safe })}.${extension}`;
}

// Beside the book's translation when it has one, else in the default folder. The polished
// file is never the model: the Library finds it in the book's own folder, inside the data
// folder, where no output may be written.
async function defaultPath(fileName) {
  try {
    return await defaultSavePath(cmp.book?.output_path ?? '', fileName);
  } catch (error) {
    debugLog(`[compare] no default folder: ${errorText(error)}`);
    return fileName;
  }
}

async function askDestination(title, fileName, filter) {
  try {
    return await shell.saveDialog({ title, defaultPath: await defaultPath(fileName), filters: [filter] });
  } catch (error) {
    debugLog(`[compare] save dialog failed: ${errorText(error)}`);
    return null;
  }
}

function revealLink(path) {
  const link = document.createElement('button');
  link.type = 'button';
  link.className = 'cmp-link';
  link.textContent = revealButtonLabel();
  link.addEventListener('click', () => revealInFileManager(path));
  return link;
}

const failureText = (reply) => (typeof reply?.error === 'string' && reply.error ? reply.error : 'unknown');
const count = (value) => (Number.isFinite(value) ? value : 0);

// Runs `command` with `button` disabled and `busyKey` in the status line; answers the
// reply, or null once the failure is in the status line.
async function runWithButton(button, busyKey, failedKey, command, args) {
  button.disabled = true;
  views.compareStatus(uiText(busyKey));
  try {
    const reply = await invoke(command, args);
    if (!reply || reply.ok === false) {
      views.compareStatus(uiText(failedKey, { error: failureText(reply) }));
      return null;
    }
    return reply;
  } catch (error) {
    views.compareStatus(uiText(failedKey, { error: errorText(error) }));
    return null;
  } finally {
    button.disabled = false;
  }
}

// ---- build ----

const buildDialog = () => byId('compare-build-dialog');
let buildAnswer = null;

function answerBuild(go) {
  const resolve = buildAnswer;
  buildAnswer = null;
  if (buildDialog().open) buildDialog().close();
  resolve?.(go);
}

// Resolves true when the reader chose to go on; a dialog that cannot be shown goes on.
function askBuild() {
  const { blocks, chapters } = bookEditCounts();
  byId('compare-build-edits').textContent = blocks === 0 ? uiText('compare.build.noEdits') : uiText('compare.build.withEdits', { count: blocks, chapters });
  return new Promise((resolve) => {
    buildAnswer = resolve;
    try {
      openModal(buildDialog());
    } catch (error) {
      debugLog(`[compare] build dialog not shown: ${errorText(error)}`);
      buildAnswer = null;
      resolve(true);
    }
  });
}

async function buildEpub() {
  const button = byId('compare-build');
  if (!cmp.book || button.disabled || !(await views.leaveGuard())) return;
  if (!(await askBuild())) return;
  const bilingual = byId('compare-build-bilingual').checked;
  const fileName = compareFileName(cmp.book.title, bilingual ? 'compare.build.filenameBilingual' : 'compare.build.filename', 'epub');
  const chosen = await askDestination(uiText('compare.build.dialogTitle'), fileName, { name: 'EPUB', extensions: ['epub'] });
  if (!chosen) return;
  const reply = await runWithButton(button, 'compare.build.busy', 'compare.build.failed', 'rebuild_epub', {
    epubId: cmp.book.epub_id, passKind: passKind(), outPath: chosen, bilingual: bilingual ? true : null,
  });
  if (!reply) return;
  const applied = count(reply.edits_applied);
  const missed = count(reply.edits_stale) + count(reply.edits_unparsable);
  const parts = [applied > 0 ? uiText('compare.build.done', { count: applied }) : uiText('compare.build.donePlain')];
  if (bilingual) parts.push(uiText('compare.build.doneBilingual'));
  if (missed > 0) parts.push(uiText('compare.build.stale', { count: missed }));
  views.compareStatus(parts.join(' · '), revealLink(reply.path || chosen));
}

// ---- export ----

function exportLabels() {
  const [left, right] = views.columnHeadings();
  const strings = Object.fromEntries(Object.entries(exportStrings).map(([name, key]) => [name, uiText(key)]));
  return { left, right, strings };
}

async function exportBilingual() {
  const button = byId('compare-export');
  if (!cmp.book || button.disabled || !(await views.leaveGuard())) return;
  const fileName = compareFileName(cmp.book.title, 'compare.export.filename', 'html');
  const chosen = await askDestination(uiText('compare.export'), fileName, { name: 'HTML', extensions: ['html'] });
  if (!chosen) return;
  const reply = await runWithButton(button, 'compare.export.busy', 'compare.export.failed', 'export_bilingual', {
    epubId: cmp.book.epub_id, outPath: chosen, pairing: cmp.pairing, labelsJson: JSON.stringify(exportLabels()),
  });
  if (!reply) return;
  const parts = [uiText('compare.export.done', { rows: count(reply.rows), identical: count(reply.identical_rows) })];
  const notes = count(reply.chapters_unpaired) + count(reply.chapters_one_sided);
  if (notes > 0) parts.push(uiText('compare.export.doneNotes', { count: notes }));
  views.compareStatus(parts.join(' · '), revealLink(reply.path || chosen));
}

// ---- the dialog's hooks ----

// Every open of a book: no Build until a chapter is on screen, the bilingual box unticked.
export function resetBuildExport() {
  byId('compare-build').hidden = true;
  byId('compare-build-bilingual').checked = false;
}

export function showBuildButton() {
  byId('compare-build').hidden = false;
}

export function attachBuildExport() {
  byId('compare-build').addEventListener('click', buildEpub);
  byId('compare-export').addEventListener('click', exportBilingual);
  byId('compare-build-go').addEventListener('click', () => answerBuild(true));
  byId('compare-build-cancel').addEventListener('click', () => answerBuild(false));
  const dialog = buildDialog();
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) answerBuild(false);
  });
  // Escape and every other way of closing: no build.
  dialog.addEventListener('close', () => answerBuild(false));
}

// Files dropped on the window, routed by the page's state: into the paste dialog,
// into the Collect pile, or opened as the book to translate.
import { byId } from './elements.js';
import { app } from './wiring.js';
import { isBuilt } from './not_built.js';
import { uiText } from './i18n.js';
import { page } from './state.js';

const dropMessageMs = 4000;
const coverPicture = /\.(png|jpe?g|webp)$/i;
const bookFile = /\.(epub|pdf)$/;

let dropMessageTimer = null;

// Shows `text` in the translate view's drop line for a while, replacing any message still shown.
export function showDropMessage(text) {
  const line = byId('drop-msg');
  if (!line) return;
  clearTimeout(dropMessageTimer);
  line.textContent = text;
  line.hidden = false;
  dropMessageTimer = setTimeout(() => {
    dropMessageTimer = null;
    line.hidden = true;
  }, dropMessageMs);
}

function mark(ids, className, on) {
  for (const id of ids) byId(id)?.classList.toggle(className, on);
}

function clearMarks() {
  mark(['pick-btn', 'simple-pick-btn'], 'drag-active', false);
  mark(['collect-intake', 'collect-cover'], 'is-dragover', false);
}

function conditions() {
  const pasteOpen = Boolean(byId('paste-dialog')?.open);
  const collecting = !pasteOpen && page.currentTab === 'collect';
  const kind = page.translateViewState?.kind;
  const translateIdle = page.runViewKind === 'translate' && (kind === 'idle' || kind === 'file-picked');
  return { pasteOpen, collecting, accepting: pasteOpen || collecting || translateIdle };
}

export async function dropRouter(event) {
  const { pasteOpen, collecting, accepting } = conditions();
  const paths = Array.isArray(event?.paths) ? event.paths.filter((p) => typeof p === 'string') : [];
  switch (event?.type) {
    case 'enter':
      if (collecting) {
        const cover = paths.length > 0 && paths.every((p) => coverPicture.test(p));
        byId(cover ? 'collect-cover' : 'collect-intake')?.classList.add('is-dragover');
      } else if (accepting) {
        mark(['pick-btn', 'simple-pick-btn'], 'drag-active', true);
      }
      return;
    case 'leave':
      clearMarks();
      return;
    case 'drop':
      break;
    default:
      return;
  }
  clearMarks();
  if (!accepting) return;
  // Files whose names are not UTF-8 cannot be named back to the core unchanged: the
  // native side left them out and gives their names for this message only.
  const refused = Array.isArray(event.refusedNames) ? event.refusedNames.filter((n) => typeof n === 'string') : [];
  if (refused.length > 0) {
    showDropMessage(uiText('drop.nameNotUnicode', { name: refused[0] }));
    if (paths.length === 0) return;
  }
  if (pasteOpen) {
    await app.dropPicturesIntoPaste(paths);
    return;
  }
  if (collecting) {
    await app.dropIntoCollect(paths);
    return;
  }
  const candidates = paths.filter((p) => bookFile.test(p.toLowerCase()));
  if (candidates.length === 0) {
    if (refused.length > 0) return;
    showDropMessage(uiText('drop.onlyEpubOrPdfSupported'));
    return;
  }
  // Without the importer nothing is opened, so nothing is said to be loaded.
  if (!isBuilt(app.openBookFile)) return;
  await app.openBookFile(candidates[0]);
  if (paths.length > 1 && refused.length === 0) showDropMessage(uiText('drop.multipleFilesFirstLoaded'));
}

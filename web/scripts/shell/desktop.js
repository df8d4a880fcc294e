// The page's way to desktop facilities: the web inspector keys, showing a file in
// the file manager, default save paths and links to the outside.
import { invoke, shell } from './bridge.js';
import { debugLog, errorText } from './debug_log.js';
import { byId } from './elements.js';
import { setI18nText, uiText } from './i18n.js';

export function installInspectorKeys() {
  document.addEventListener('keydown', (event) => {
    const inspectorKey = event.key === 'F12' || (event.ctrlKey && event.shiftKey && event.key.toLowerCase() === 'i');
    if (inspectorKey) invoke('toggle_devtools').catch(() => {});
  });
}

const revealButtonKey = () => (/windows/i.test(navigator.userAgent) ? 'reveal.explorer' : 'reveal.finder');

export function revealButtonLabel() {
  return uiText(revealButtonKey());
}

export function labelRevealButtons() {
  for (const id of ['reveal-btn', 'library-intro-reveal']) setI18nText(byId(id), revealButtonKey());
}

export async function revealInFileManager(path) {
  if (!path) return;
  try {
    await invoke('reveal_in_finder', { path });
    return;
  } catch (error) {
    const text = errorText(error);
    const missing = text.includes('reveal:missing');
    debugLog(`[reveal] ${missing ? 'missing' : 'failed'} ${path}`);
    const title = uiText(missing ? 'reveal.missing.title' : 'reveal.failed.title');
    const body = missing ? uiText('reveal.missing.body', { path }) : uiText('reveal.failed.body', { path, error: text });
    try {
      await shell.message(body, { title, kind: 'warning' });
    } catch {
      // The debug log holds the failure.
    }
  }
}

// The folder of the source file when there is one, else Downloads; fails only when
// Downloads cannot be resolved.
export async function defaultSavePath(sourcePath, fileName) {
  let folder = null;
  if (sourcePath) {
    try {
      folder = await shell.dirname(sourcePath);
    } catch {
      folder = null;
    }
  }
  if (!folder) folder = await shell.downloadDir();
  return shell.join(folder, fileName);
}

// Elements that name an outside address in data-url open it in the system browser.
export function wireExternalLinks(root = document) {
  root.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('[data-url]') : null;
    if (!link) return;
    event.preventDefault();
    shell.openUrl(link.getAttribute('data-url')).catch((error) => console.warn('[link] open failed:', error));
  });
}

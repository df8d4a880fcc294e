// Articles from the web and the clipboard: the intake field (a link is fetched and
// added, any other text added as it is) and the Paste an article dialog, where an
// article is pasted or fetched, seen with its headings and links, named and added.
import { byId } from '../shell/elements.js';
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { currentUiLanguage, setI18nText, uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { sanitizeHtml } from '../shell/sanitize.js';
import { bumpCover, pile, pileCall, setPileBusy, setPileStatus, showCollectToast } from './pile.js';
import { isLongPaste, looksLikeAddress, looksLikeMarkdown, textToParagraphs } from './text_rules.js';

export const pasteSource = { address: '', author: '' };

const pictureFile = /\.(png|jpe?g|gif|webp|bmp|tiff?|svg|avif)$/i;
const editor = () => byId('paste-body');
const count = (n) => Number(n || 0).toLocaleString(currentUiLanguage());

function setPasteMessage(text, isError = false) {
  const line = byId('paste-msg');
  if (!line) return;
  line.textContent = text ?? '';
  line.hidden = !text;
  line.classList.toggle('is-error', Boolean(text) && isError);
}

// -- the intake --

export async function submitIntake() {
  if (pile.busy) return;
  const field = byId('collect-intake-input');
  const text = field.value.trim();
  if (!text) {
    showCollectToast(uiText('collect.intake.empty'), true);
    return;
  }
  field.value = '';
  if (looksLikeAddress(text)) {
    await fetchAndCompose(text);
    return;
  }
  setPileBusy(true);
  try {
    await composeArticle(textToParagraphs(text), {});
  } finally {
    setPileBusy(false);
  }
}

export async function fetchAndCompose(address) {
  const url = /^https?:\/\//i.test(address) ? address : `https://${address}`;
  setPileBusy(true);
  setPileStatus(uiText('collect.intake.fetching'));
  try {
    const reply = await invoke('fetch_article', { url });
    if (!reply?.ok || !reply.html) {
      setPileStatus('');
      showCollectToast(reply?.error || uiText('collect.intake.fetchFailed'), true);
      debugLog(`[intake] fetch refused: ${reply?.error || 'unknown'}`);
      return;
    }
    debugLog(`[intake] ${reply.words} words, ${reply.pictures} picture(s) from ${reply.url || url}`);
    await composeArticle(reply.html, {
      title: reply.title || '',
      author: reply.author || '',
      language: reply.language || '',
      sourceUrl: reply.url || url,
    });
  } catch (error) {
    setPileStatus('');
    showCollectToast(uiText('paste.fetchFailed', { error: errorText(error) }), true);
  } finally {
    setPileBusy(false);
  }
}

export async function composeArticle(html, metadata) {
  setPileStatus(uiText('collect.intake.composing'));
  const reply = await pileCall('compose', [], { ...metadata, html, fetchPictures: true });
  if (!reply) return false;
  setPileStatus('');
  showCollectToast(uiText('collect.added', { title: reply.added?.title ?? '', words: count(reply.added?.words ?? 0) }));
  bumpCover();
  return true;
}

// -- the dialog --

// Fetch is offered once there is an address to fetch, and not while a fetch is on its way.
let fetching = false;
function refreshFetchButton() {
  const button = byId('paste-fetch-btn');
  if (button) button.disabled = fetching || !byId('paste-url').value.trim();
}

export function openPasteDialog() {
  byId('paste-url').value = '';
  refreshFetchButton();
  pasteSource.address = '';
  pasteSource.author = '';
  byId('paste-title').value = '';
  editor().replaceChildren();
  setPasteMessage('');
  byId('paste-count').hidden = true;
  const confirm = byId('paste-confirm');
  confirm.disabled = true;
  setI18nText(confirm, 'paste.confirm');
  openModal(byId('paste-dialog'));
  editor().focus();
}

function pictureMarker(doc, src, alt) {
  const marker = doc.createElement('span');
  marker.className = 'paste-pic';
  marker.dataset.tarnoRemote = src;
  if (alt) marker.dataset.tarnoAlt = alt;
  marker.textContent = alt || uiText('paste.picture');
  marker.contentEditable = 'false';
  return marker;
}

// The page's one sanitiser first; then what the editor shows of it: no styles or
// classes, and remote pictures as markers (the page loads no outside picture).
export async function sanitizePastedHtml(html) {
  const clean = await sanitizeHtml(html);
  const doc = new DOMParser().parseFromString(clean, 'text/html');
  for (const node of doc.body.querySelectorAll('script, style, noscript, link, meta')) node.remove();
  for (const node of doc.body.querySelectorAll('*')) {
    node.removeAttribute('style');
    node.removeAttribute('class');
  }
  for (const img of doc.body.querySelectorAll('img')) {
    const src = (img.getAttribute('src') ?? '').trim();
    if (/^data:/i.test(src)) continue;
    if (!/^https?:\/\//i.test(src)) {
      img.remove();
      continue;
    }
    img.replaceWith(pictureMarker(doc, src, img.getAttribute('alt')?.trim() ?? ''));
  }
  const fragment = document.createDocumentFragment();
  fragment.append(...[...doc.body.childNodes].map((node) => document.importNode(node, true)));
  return fragment;
}

export function pasteEditorHtml() {
  const copy = editor().cloneNode(true);
  for (const marker of copy.querySelectorAll('span.paste-pic')) {
    const img = document.createElement('img');
    img.setAttribute('src', marker.dataset.tarnoRemote ?? '');
    if (marker.dataset.tarnoAlt) img.setAttribute('alt', marker.dataset.tarnoAlt);
    marker.replaceWith(img);
  }
  return copy.innerHTML;
}

function pasteCounts() {
  const words = editor().textContent.split(/\s+/).filter((w) => w !== '').length;
  const pictures = editor().querySelectorAll('span.paste-pic, img').length;
  return { words, pictures };
}

// One rule for the button and the confirm: there must be words. A picture alone is not
// an article; a remote picture's marker counts as a word, as its text stands in the book.
const pasteIsEmpty = () => pasteCounts().words === 0;

export function updatePasteCount() {
  const { words, pictures } = pasteCounts();
  const line = byId('paste-count');
  line.textContent = pictures > 0
    ? uiText('paste.count', { words: count(words), pictures: count(pictures) })
    : uiText('paste.countNoPictures', { words: count(words) });
  line.hidden = words === 0 && pictures === 0;
  byId('paste-confirm').disabled = pasteIsEmpty();
}

export async function renderMarkdownIntoPaste(text) {
  setPasteMessage(uiText('paste.formattingMarkdown'));
  const reply = await pileCall('render', [], { html: text });
  if (typeof reply?.html === 'string' && reply.html !== '') editor().append(await sanitizePastedHtml(reply.html));
  else editor().insertAdjacentHTML('beforeend', textToParagraphs(text));
  setPasteMessage('');
  updatePasteCount();
}

function readAsDataUrl(file) {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.readAsDataURL(file);
  });
}

function appendFigure(src) {
  const figure = document.createElement('figure');
  const img = document.createElement('img');
  img.src = src;
  figure.append(img);
  editor().append(figure);
}

export async function pastePictureFiles(files) {
  for (const file of files) {
    if (!file.type.startsWith('image/')) continue;
    const url = await readAsDataUrl(file);
    if (url) appendFigure(url);
  }
  updatePasteCount();
}

export async function dropPicturesIntoPaste(paths) {
  const pictures = paths.filter((p) => pictureFile.test(p));
  if (pictures.length === 0) {
    setPasteMessage(uiText('paste.onlyPictures'), true);
    return;
  }
  for (const path of pictures) {
    try {
      appendFigure(await invoke('read_picture_data_url', { path }));
    } catch (error) {
      setPasteMessage(uiText('paste.dropFailed', { error: errorText(error) }), true);
    }
  }
  updatePasteCount();
}

export async function fetchIntoPaste() {
  const address = byId('paste-url').value.trim();
  if (!address || fetching) return;
  fetching = true;
  refreshFetchButton();
  setPasteMessage(uiText('paste.fetchingPage'));
  try {
    const reply = await invoke('fetch_article', { url: address });
    if (!reply?.ok || !reply.html) {
      setPasteMessage(reply?.error || uiText('paste.fetchFailed', { error: 'unknown' }), true);
      debugLog(`[fetch] refused: ${reply?.error || 'unknown'}`);
      return;
    }
    editor().replaceChildren(await sanitizePastedHtml(reply.html));
    pasteSource.address = reply.url || address;
    pasteSource.author = reply.author || '';
    const title = byId('paste-title');
    if (!title.value.trim()) title.value = reply.title || '';
    setPasteMessage('');
    updatePasteCount();
    debugLog(`[fetch] ${reply.words} words, ${reply.pictures} picture(s) from ${pasteSource.address}`);
  } catch (error) {
    setPasteMessage(uiText('paste.fetchFailed', { error: errorText(error) }), true);
  } finally {
    fetching = false;
    refreshFetchButton();
  }
}

export async function confirmPaste() {
  if (pile.busy) return;
  const html = pasteEditorHtml().trim();
  if (!html || pasteIsEmpty()) {
    setPasteMessage(uiText('paste.empty'), true);
    return;
  }
  const fetchPictures = byId('paste-fetch').checked;
  const markers = editor().querySelectorAll('span.paste-pic').length;
  const button = byId('paste-confirm');
  setPileBusy(true);
  button.disabled = true;
  setPasteMessage(uiText(fetchPictures && markers > 0 ? 'paste.fetching' : 'paste.working'));
  try {
    const reply = await pileCall('compose', [], {
      title: byId('paste-title').value.trim(),
      html,
      fetchPictures,
      author: pasteSource.author,
      sourceUrl: pasteSource.address,
    });
    if (!reply) {
      setPasteMessage('');
      return;
    }
    byId('paste-dialog').close();
    bumpCover();
    const title = reply.added?.title ?? '';
    const words = count(reply.added?.words ?? 0);
    // The engine counts the pictures it could not fetch.
    const missing = Number(reply.added?.missing_pictures ?? 0);
    setPileStatus(missing > 0
      ? uiText('paste.addedMissing', { title, words, missing })
      : uiText('paste.added', { title, words }));
    debugLog(`[pile] composed “${title}” — ${reply.added?.words ?? 0} words`);
  } catch (error) {
    setPasteMessage(uiText('paste.failed', { error: errorText(error) }), true);
  } finally {
    setPileBusy(false);
    button.disabled = pasteIsEmpty();
  }
}

// -- pasting --

async function pasteIntoIntake(event) {
  const html = event.clipboardData?.getData('text/html') ?? '';
  const text = event.clipboardData?.getData('text/plain') ?? '';
  if (html.trim()) {
    event.preventDefault();
    openPasteDialog();
    editor().append(await sanitizePastedHtml(html));
    updatePasteCount();
  } else if (isLongPaste(text)) {
    event.preventDefault();
    openPasteDialog();
    if (looksLikeMarkdown(text)) await renderMarkdownIntoPaste(text);
    else {
      editor().insertAdjacentHTML('beforeend', textToParagraphs(text));
      updatePasteCount();
    }
  }
}

function plainParagraphs(text) {
  return String(text)
    .split(/\r?\n\s*\r?\n/)
    .map((piece) => piece.trim().replace(/\s*\r?\n\s*/g, ' '))
    .filter((piece) => piece !== '');
}

async function pasteIntoEditor(event) {
  event.preventDefault();
  const data = event.clipboardData;
  const files = [...(data?.files ?? [])].filter((f) => f.type.startsWith('image/'));
  const html = data?.getData('text/html') ?? '';
  const text = data?.getData('text/plain') ?? '';
  if (files.length > 0) {
    await pastePictureFiles(files);
    return;
  }
  if (html.trim()) editor().append(await sanitizePastedHtml(html));
  else if (looksLikeMarkdown(text)) {
    await renderMarkdownIntoPaste(text);
    return;
  } else {
    for (const piece of plainParagraphs(text)) {
      const p = document.createElement('p');
      p.textContent = piece;
      editor().append(p);
    }
  }
  updatePasteCount();
}

export function wirePaste() {
  byId('collect-intake-add')?.addEventListener('click', () => submitIntake());
  const field = byId('collect-intake-input');
  field?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      submitIntake();
    }
  });
  field?.addEventListener('paste', (event) => pasteIntoIntake(event));
  byId('collect-paste-btn')?.addEventListener('click', () => openPasteDialog());
  byId('paste-fetch-btn')?.addEventListener('click', () => fetchIntoPaste());
  byId('paste-url')?.addEventListener('input', () => refreshFetchButton());
  byId('paste-url')?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      fetchIntoPaste();
    }
  });
  const body = editor();
  body?.addEventListener('paste', (event) => pasteIntoEditor(event));
  body?.addEventListener('input', () => updatePasteCount());
  byId('paste-confirm')?.addEventListener('click', () => confirmPaste());
  const dialog = byId('paste-dialog');
  byId('paste-cancel')?.addEventListener('click', () => dialog.close());
  dialog?.addEventListener('close', () => {
    editor().replaceChildren();
    byId('paste-title').value = '';
    byId('paste-url').value = '';
    refreshFetchButton();
  });
}

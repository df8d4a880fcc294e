// Sending a finished book to an e-reader: the Settings switch, and the dialog that
// offers the book on the local network while it is open. The server runs only as
// long as the dialog shows; every close stops it.
import { coverElement } from '../library/covers.js';
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { readNativeUiFlag, writeNativeUiFlag } from '../shell/ui_flags.js';
import { app } from '../shell/wiring.js';

const pollMs = 1000;

// This feature's page state: the two flags as read at start and changed since, the
// send of the open dialog (replaced whole on every change) and the one poll interval.
const send = {
  enabled: false,
  kepub: false,
  current: null,
  pollTimer: null,
};

const dialog = () => byId('send-ereader-modal');

// The file to offer: the polished one when there is one, else a clean translation.
export function sendableBookPath(book) {
  if (book?.polished && book.polish_output_path) return book.polish_output_path;
  if (book?.status === 'completed' && book.output_path) return book.output_path;
  return null;
}

function setCurrent(next) {
  send.current = next;
}

export function stopSendPolling() {
  if (send.pollTimer !== null) clearInterval(send.pollTimer);
  send.pollTimer = null;
}

export function stopSend() {
  stopSendPolling();
  setCurrent(null);
  invoke('stop_ereader_send').catch(() => {});
  renderSendDialog();
}

function statusOf(current) {
  if (!current) return { text: '', cls: null };
  switch (current.phase) {
    case 'converting':
      return { text: uiText('library.send.converting'), cls: null };
    case 'serving':
      return { text: uiText('library.send.waiting'), cls: null };
    case 'sent':
      return {
        text: current.fetchCount > 1 ? uiText('library.send.sent_times', { count: current.fetchCount }) : uiText('library.send.sent'),
        cls: 'is-sent',
      };
    case 'closed':
      return { text: uiText('library.send.closed'), cls: 'is-error' };
    default:
      return { text: current.error ?? '', cls: 'is-error' };
  }
}

export function renderSendDialog() {
  const current = send.current;
  // The address shows once the server has one: a start still on its way has none yet.
  const showAddress = (current?.phase === 'serving' || current?.phase === 'sent') && Boolean(current.info?.url);
  const url = byId('send-ereader-url');
  const instructions = byId('send-ereader-instructions');
  if (url) {
    url.textContent = current?.info?.url ?? '';
    url.hidden = !showAddress;
  }
  if (instructions) instructions.hidden = !showAddress;
  const line = byId('send-ereader-status');
  if (line) {
    line.classList.remove('is-sent', 'is-error');
    const { text, cls } = statusOf(current);
    if (cls) line.classList.add(cls);
    const textEl = byId('send-ereader-status-text');
    if (textEl) textEl.textContent = text;
  }
  const check = byId('send-ereader-kepub-check');
  if (check) check.disabled = current?.phase === 'converting';
  const stop = byId('send-ereader-stop');
  if (stop) {
    const done = current && ['sent', 'closed', 'error'].includes(current.phase);
    stop.textContent = uiText(done ? 'library.send.done' : 'library.send.cancel');
  }
}

export async function pollSendStatus() {
  const current = send.current;
  if (!current) {
    stopSendPolling();
    return;
  }
  let status;
  try {
    status = await invoke('ereader_send_status');
  } catch {
    return; // the next second asks again
  }
  if (send.current !== current) return;
  let { phase, fetchCount } = current;
  if (status.active) {
    if (status.fetched) {
      phase = 'sent';
      fetchCount = status.fetch_count;
    }
  } else {
    phase = status.fetched ? 'sent' : 'closed';
    fetchCount = status.fetch_count;
    stopSendPolling();
  }
  if (phase === current.phase && fetchCount === current.fetchCount) return;
  setCurrent({ ...current, phase, fetchCount });
  renderSendDialog();
}

export async function startSend(book) {
  let path = sendableBookPath(book);
  if (!path) return;
  const epubId = book.epub_id;
  stopSendPolling();
  setCurrent({ epubId, phase: send.kepub ? 'converting' : 'serving', info: null, fetchCount: 0, error: null });
  renderSendDialog();
  // A closed dialog or another book's send makes a late answer void.
  const stale = () => send.current?.epubId !== epubId;
  try {
    if (send.kepub) {
      path = await invoke('kepub_convert', { epubPath: path });
      if (stale()) return;
    }
    const args = {
      path,
      title: book.title || uiText('library.untitled'),
      epubId,
      page: {
        heading: uiText('library.send.heading'),
        download: uiText('library.send.page.download'),
        hint: uiText('library.send.page.hint'),
      },
    };
    if (book.author) args.author = book.author;
    const info = await invoke('start_ereader_send', args);
    if (stale()) {
      invoke('stop_ereader_send').catch(() => {});
      return;
    }
    setCurrent({ ...send.current, phase: 'serving', info });
    stopSendPolling();
    send.pollTimer = setInterval(pollSendStatus, pollMs);
  } catch (error) {
    if (stale()) return;
    const text = errorText(error);
    const shown = text.includes('no-network') ? uiText('library.send.error.no_network') : uiText('library.send.error.generic', { error: text });
    setCurrent({ ...send.current, phase: 'error', error: shown });
    debugLog(`[send] start failed: ${text}`);
  }
  renderSendDialog();
}

// The book's cover, title and author, and the KEPUB option as last chosen.
function fillSendDialog(book) {
  const slot = byId('send-ereader-cover-slot');
  if (slot) slot.replaceChildren(coverElement(book, 'lib-cover-pane'));
  const title = byId('send-ereader-book-title');
  if (title) title.textContent = book.title || uiText('library.untitled');
  const author = byId('send-ereader-book-author');
  if (author) {
    author.textContent = book.author || '';
    author.hidden = !book.author;
  }
  const check = byId('send-ereader-kepub-check');
  if (check) check.checked = send.kepub;
  const label = byId('send-ereader-kepub-label');
  if (label) label.title = uiText('library.send.kepub.title');
}

export function openSendDialog(book) {
  const modal = dialog();
  if (!modal || !book) return;
  wireDialog();
  fillSendDialog(book);
  openModal(modal);
  startSend(book);
}

async function kepubChanged(checked) {
  send.kepub = checked;
  writeNativeUiFlag('sendToEreaderKepub', checked);
  const current = send.current;
  if (!current || current.phase === 'converting') return;
  const book = await app.findLibraryEntry(current.epubId);
  if (book && send.current === current) startSend(book);
}

let dialogWired = false;

function wireDialog() {
  if (dialogWired) return;
  const modal = dialog();
  if (!modal) return;
  dialogWired = true;
  byId('send-ereader-close')?.addEventListener('click', () => modal.close());
  byId('send-ereader-stop')?.addEventListener('click', () => modal.close());
  // Escape closes it too, through the dialog's own cancel; every close stops the server.
  modal.addEventListener('close', () => stopSend());
  byId('send-ereader-kepub-check')?.addEventListener('change', (event) => kepubChanged(event.target.checked));
}

// At start: the two flags (a failed read counts as off) and the Settings switch.
export async function loadSendFlags() {
  wireDialog();
  const check = byId('send-ereader-check');
  check?.addEventListener('change', () => {
    send.enabled = check.checked;
    writeNativeUiFlag('sendToEreaderEnabled', send.enabled);
    if (!send.enabled && dialog()?.open) dialog().close();
    app.setSendToEreaderEnabled(send.enabled);
  });
  // Both asked at once, while the boot runs, rather than the second after the first answers.
  [send.enabled, send.kepub] = await Promise.all([readNativeUiFlag('sendToEreaderEnabled'), readNativeUiFlag('sendToEreaderKepub')]);
  if (check) check.checked = send.enabled;
}

// For the page tests, which follow the send's phases and ask the server behind them,
// and the window's screenshots, which draw each phase without opening a real offer.
window.__TARNO_SEND__ = Object.freeze({
  state: send,
  serverStatus: () => invoke('ereader_send_status'),
  showPhase(book, current) {
    wireDialog();
    fillSendDialog(book);
    openModal(dialog());
    const { errorKey, ...rest } = current;
    setCurrent(errorKey ? { ...rest, error: uiText(errorKey) } : rest);
    renderSendDialog();
  },
});

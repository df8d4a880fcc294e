// The page's one way to the native core: named commands with one JSON argument
// object, and channels on which a running command reports back.
//
// In the window the page calls ipc://localhost/<command>; served by the development
// host over HTTP it calls /__tarno/ipc/<command> with the host's token, and fetches
// channel traffic by long polling.

const CHANNEL_KEY = '__TARNO_CHANNEL__';
const inWindow = location.protocol === 'tarno:';

function devhostToken() {
  return document.querySelector('meta[name="tarno-ipc-token"]')?.content ?? '';
}

function commandUrl(name) {
  const encoded = encodeURIComponent(name);
  return inWindow ? `ipc://localhost/${encoded}` : `/__tarno/ipc/${encoded}`;
}

// Answers asked for ahead of time (readNow), each taken by the first call with the
// same name and arguments: { ok: true, value } or { ok: false, error }.
const early = new Map();
const callKey = (name, args) => `${name} ${JSON.stringify(args)}`;

// Asks for reads at once, all in one synchronous request, and keeps their answers for
// the calls that take them; a failure is kept too. With its reads answered this way
// the boot runs to its end without giving way to the event loop, so the first frame
// (the page's costliest) shows the booted page instead of landing in the middle of
// the boot.
export function readNow(calls) {
  const asked = new Map();
  for (const [name, args = {}] of calls) {
    const key = callKey(name, args);
    if (!early.has(key) && !asked.has(key)) asked.set(key, [name, args]);
  }
  if (asked.size === 0) return;
  // The native side answers a call list with one answer per call, in order.
  const list = requestNow('call_list', [...asked.values()]);
  const answers = list.ok && Array.isArray(list.value) && list.value.length === asked.size ? list.value : null;
  [...asked.keys()].forEach((key, at) => {
    early.set(key, answers ? answers[at] : { ok: false, error: list.ok ? 'the call list was not answered' : list.error });
  });
}

function takeEarly(name, args) {
  if (early.size === 0) return null;
  const key = callKey(name, args);
  const answer = early.get(key) ?? null;
  early.delete(key);
  return answer;
}

function valueOf(answer) {
  if (!answer.ok) throw answer.error;
  return answer.value;
}

// Answers nobody took are not kept: a later call asks again.
export function dropEarly() {
  early.clear();
}

// Calls command `name` with `args`; resolves with its parsed value and rejects with
// its error text, a plain string.
export async function invoke(name, args = {}) {
  return withAnswer(name, args, (value) => value, (error) => {
    throw error;
  });
}

// Calls command `name` and hands its value to onValue or its error text to onError,
// giving what the handler returns. An answer read ahead is handed over at once, not
// in a later microtask: a boot step that needs nothing more then ends in the turn
// that began it, before the web view lays out the half-booted page. Otherwise this
// gives a promise of the handler's result.
export function withAnswer(name, args, onValue, onError) {
  const answer = takeEarly(name, args);
  if (!answer) return send(name, args).then(onValue, onError);
  return answer.ok ? onValue(answer.value) : onError(answer.error);
}

async function send(name, args) {
  const init = { method: 'POST', body: JSON.stringify(args) };
  if (!inWindow) init.headers = { 'X-Tarno-Token': devhostToken() };
  let response;
  let text;
  try {
    response = await fetch(commandUrl(name), init);
    text = await response.text();
  } catch (error) {
    throw String(error?.message ?? error);
  }
  return answerOf(response.ok, text);
}

// The same call as send, answered before it returns: { ok: true, value } or
// { ok: false, error }.
function requestNow(name, args) {
  const request = new XMLHttpRequest();
  try {
    request.open('POST', commandUrl(name), false);
    if (!inWindow) request.setRequestHeader('X-Tarno-Token', devhostToken());
    request.send(JSON.stringify(args));
  } catch (error) {
    return { ok: false, error: String(error?.message ?? error) };
  }
  try {
    return { ok: true, value: answerOf(request.status >= 200 && request.status <= 299, request.responseText) };
  } catch (error) {
    return { ok: false, error };
  }
}

// A command's value, or its error text thrown as a plain string.
function answerOf(ok, text) {
  if (!ok) throw text;
  return text === '' ? null : JSON.parse(text);
}

// Channel id -> delivery state. Ids start at a random point so that a reloaded page
// does not take the ids of channels the native side may still hold.
const channels = new Map();
let nextChannelId = 1 + Math.floor(Math.random() * 2 ** 30);

export class Channel {
  #id = nextChannelId++;
  onmessage = () => {};

  constructor(onmessage) {
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.#id, { channel: this, next: 0, waiting: new Map(), endAt: null, ended: false });
    if (!inWindow) startPolling();
  }

  get id() {
    return this.#id;
  }

  // True once the native side has ended the channel and every message was handled.
  get ended() {
    return channels.get(this.#id)?.ended ?? true;
  }

  toJSON() {
    return { [CHANNEL_KEY]: this.#id };
  }
}

// Hands over every message that is next in line; a message that arrived early waits.
function drain(id, state) {
  while (state.waiting.has(state.next)) {
    const message = state.waiting.get(state.next);
    state.waiting.delete(state.next);
    state.next += 1;
    try {
      state.channel.onmessage(message);
    } catch (error) {
      console.error('[ipc] channel handler failed:', error);
    }
  }
  if (state.endAt !== null && state.next >= state.endAt) {
    state.ended = true;
    channels.delete(id);
  }
}

function deliver(id, index, message) {
  const state = channels.get(id);
  if (!state || index < state.next) return;
  state.waiting.set(index, message);
  drain(id, state);
}

function end(id, count) {
  const state = channels.get(id);
  if (!state) return;
  state.endAt = count;
  drain(id, state);
}

// Development host only: one long poll at a time, for as long as the page lives.
let polling = false;
async function startPolling() {
  if (polling) return;
  polling = true;
  let after = 0;
  for (;;) {
    try {
      const response = await fetch(`/__tarno/channels?after=${after}`, {
        method: 'POST',
        headers: { 'X-Tarno-Token': devhostToken() },
      });
      if (!response.ok) throw new Error(`status ${response.status}`);
      for (const event of await response.json()) {
        after = event.seq;
        if (event.end) end(event.id, event.count);
        else deliver(event.id, event.index, event.message);
      }
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
}

// The native side delivers with window.__TARNO_IPC__.channel(id, index, message) and
// ends with window.__TARNO_IPC__.end(id, count).
window.__TARNO_IPC__ = Object.freeze({ channel: deliver, end, invoke, Channel });

// The window shell's own functions that the page uses.
export const shell = {
  version: () => invoke('plugin:app|version'),
  // options: {title, defaultPath, directory, multiple, filters: [{name, extensions}]}
  openDialog: (options = {}) => invoke('plugin:dialog|open', options),
  saveDialog: (options = {}) => invoke('plugin:dialog|save', options),
  // options: {title, kind: 'info'|'warning'|'error', okLabel}; resolves when closed.
  message: (message, options = {}) => invoke('plugin:dialog|message', { ...options, message, buttons: 'ok' }),
  // Resolves true for OK, false for Cancel or a closed dialog.
  confirm: (message, options = {}) => invoke('plugin:dialog|message', { ...options, message, buttons: 'okCancel' }),
  openUrl: (url) => invoke('plugin:opener|open_url', { url }),
  downloadDir: () => invoke('plugin:path|resolve_directory', { directory: 'download' }),
  join: (...paths) => invoke('plugin:path|join', { paths }),
  dirname: (path) => invoke('plugin:path|dirname', { path }),
  setZoom: (value) => invoke('plugin:webview|set_webview_zoom', { value }),
  // handler receives {type: 'enter'|'over'|'drop'|'leave', paths, position}.
  // Subscribed before it returns, like the boot's reads; throws the error text when
  // the subscription fails.
  onDragDrop: (handler) =>
    valueOf(requestNow('plugin:event|listen', { event: 'drag-drop', handler: new Channel(handler) })),
};

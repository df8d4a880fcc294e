// The News dialog: the service's notices with an unread mark on the header's News
// button, and below them the status of the providers the user holds keys for.
// Everything from the network reaches the page as text, never as markup.
import { invoke, shell } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { formatDuration, providerDisplayName } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';

const news = {
  items: [],
  fromCache: false,
  statusProviders: [],
  statusGeneratedAt: '',
  loaded: false,
  loading: false,
  lastSeen: 0,
};

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

const dialog = () => byId('news-dialog');

export function unreadNewsCount() {
  return news.items.filter((item) => item.published_epoch > news.lastSeen).length;
}

export async function loadNewsAndStatus() {
  if (news.loading) return;
  news.loading = true;
  try {
    const seen = await invoke('ui_pref_get_num', { name: 'newsLastSeenAt', fallback: 0 });
    news.lastSeen = Number.isFinite(seen) ? seen : 0;
  } catch {
    news.lastSeen = 0;
  }
  try {
    const reply = await invoke('fetch_news');
    news.items = Array.isArray(reply?.items) ? reply.items : [];
    news.fromCache = reply?.from_cache === true;
  } catch (error) {
    debugLog(`[news] fetch failed: ${errorText(error)}`);
    news.items = [];
    news.fromCache = false;
  }
  try {
    const reply = await invoke('fetch_provider_status');
    news.statusProviders = Array.isArray(reply?.providers) ? reply.providers : [];
    news.statusGeneratedAt = typeof reply?.generated_at === 'string' ? reply.generated_at : '';
  } catch (error) {
    debugLog(`[status] fetch failed: ${errorText(error)}`);
    news.statusProviders = [];
    news.statusGeneratedAt = '';
  }
  news.loaded = true;
  news.loading = false;
  byId('news-badge').hidden = unreadNewsCount() === 0;
  if (dialog()?.open) {
    renderNews();
    markNewsSeen();
  }
}

// The text for the page's language, its base language, or English; an entry that
// exists but is empty is taken as it is.
export function localizedFeedText(map) {
  if (!map || typeof map !== 'object') return '';
  const code = document.documentElement.lang || 'en';
  for (const key of [code, code.split('-')[0], 'en']) {
    if (Object.hasOwn(map, key) && typeof map[key] === 'string') return map[key].trim();
  }
  return '';
}

export function formatNewsDate(seconds) {
  if (!seconds) return '';
  const date = new Date(seconds * 1000);
  try {
    return new Intl.DateTimeFormat(document.documentElement.lang || 'en', {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
    }).format(date);
  } catch {
    return date.toISOString().slice(0, 10);
  }
}

const openInBrowser = (url) => {
  shell.openUrl(url).catch(() => {});
};

function linkButton(className, key, url) {
  const button = el('button', className, uiText(key));
  button.type = 'button';
  button.addEventListener('click', () => openInBrowser(url));
  return button;
}

function newsItemElement(item) {
  const li = el('li', 'news-item');
  if (item.severity === 'issue') li.classList.add('news-item--issue');
  if (item.severity === 'release') li.classList.add('news-item--release');
  if (item.published_epoch > news.lastSeen) li.classList.add('news-item-unread');
  const head = el('div', 'news-item-head');
  head.append(el('h3', 'news-item-title', localizedFeedText(item.title)));
  head.append(el('span', 'news-item-date', formatNewsDate(item.published_epoch)));
  li.append(head, el('p', 'news-item-body', localizedFeedText(item.body)));
  if (typeof item.link === 'string' && item.link.startsWith('https://')) {
    li.append(linkButton('btn-link news-item-link', 'news.readMore', item.link));
  }
  return li;
}

export function renderNews() {
  renderStatus();
  const list = byId('news-list');
  list.replaceChildren();
  byId('news-empty').hidden = !(news.loaded && news.items.length === 0);
  byId('news-loading').hidden = news.loaded;
  byId('news-offline').hidden = !(news.loaded && news.fromCache);
  for (const item of news.items) list.append(newsItemElement(item));
}

const stateWeight = { operational: 1, degraded: 2, outage: 3 };

export function worstStatusState(status) {
  const states = [status.realtime, status.batch].filter((s) => s && s !== 'unknown');
  if (states.length === 0) return 'unknown';
  let worst = states[0];
  for (const state of states.slice(1)) {
    if ((stateWeight[state] ?? 0) > (stateWeight[worst] ?? 0)) worst = state;
  }
  return worst;
}

const stateText = (state) => uiText(`status.state.${state}`);

export function statusModesText(status) {
  if (status.readable === false) return uiText('status.notPublished');
  if (status.combined === true) return uiText('status.both', { state: stateText(status.realtime) });
  if (status.batch == null) return uiText('status.realtimeOnly', { state: stateText(status.realtime) });
  return uiText('status.bothModes', { realtime: stateText(status.realtime), batch: stateText(status.batch) });
}

export function statusAge(generatedAt) {
  const then = Date.parse(generatedAt);
  if (Number.isNaN(then)) return generatedAt;
  return formatDuration(Math.max(0, Date.now() - then));
}

function statusRowElement([name, status]) {
  const li = el('li', 'news-status-row');
  li.append(el('span', `news-status-dot is-${worstStatusState(status)}`));
  li.append(el('span', 'news-status-provider', providerDisplayName(name)));
  const modes = statusModesText(status);
  const incident = typeof status.incident === 'string' ? status.incident : '';
  li.append(el('span', 'news-status-modes', incident ? `${incident} — ${modes}` : modes));
  if (status.source) li.append(linkButton('btn-link', 'status.openPage', status.source));
  return li;
}

export function renderStatus() {
  const section = byId('status-section');
  const list = byId('status-list');
  list.replaceChildren();
  if (!news.loaded || news.statusProviders.length === 0) {
    section.hidden = true;
    return;
  }
  for (const pair of news.statusProviders) list.append(statusRowElement(pair));
  const asOf = byId('status-asof');
  asOf.textContent = news.statusGeneratedAt ? uiText('status.asOf', { when: statusAge(news.statusGeneratedAt) }) : '';
  asOf.hidden = !news.statusGeneratedAt;
  section.hidden = false;
}

export function markNewsSeen() {
  const newest = news.items.reduce((max, item) => Math.max(max, item.published_epoch || 0), 0);
  if (!(newest > news.lastSeen)) return;
  news.lastSeen = newest;
  byId('news-badge').hidden = true;
  invoke('ui_pref_set_num', { name: 'newsLastSeenAt', value: newest }).catch(() => {});
}

export function wireNewsControls() {
  const box = dialog();
  byId('news-btn').addEventListener('click', () => {
    if (!news.loaded) loadNewsAndStatus();
    renderNews();
    openModal(box);
    if (news.loaded) markNewsSeen();
  });
  byId('news-close').addEventListener('click', () => box.close());
}

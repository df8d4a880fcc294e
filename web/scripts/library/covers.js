// Book covers: a generated cover drawn at once for every book, replaced by the real
// one when the book has it. Real covers are fetched once per book and only for
// elements near the visible window, so a large library opens without fetching all.
import { invoke } from '../shell/bridge.js';
import { uiText } from '../shell/i18n.js';

const nearPx = 700;

// Book id -> data URL, or null when the book has none or the fetch failed.
const cache = new Map();
const inFlight = new Map();

export function coverHue(title) {
  let h = 0;
  for (const ch of title) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

// A cover element for the book: the generated face, and the real jacket when cached.
export function coverElement(book, className) {
  const title = book.title || uiText('library.untitled');
  const el = document.createElement('div');
  el.className = `lib-cover ${className}`;
  el.dataset.epubId = book.epub_id;
  el.style.setProperty('--cover-hue', String(coverHue(title)));
  const face = document.createElement('span');
  face.className = 'lib-cover-title';
  face.textContent = title;
  el.append(face);
  if (book.polished) {
    const star = document.createElement('span');
    star.className = 'lib-cover-star';
    star.textContent = '✦';
    el.append(star);
  }
  if (cache.has(book.epub_id)) applyCover(el, cache.get(book.epub_id));
  return el;
}

function applyCover(el, url) {
  if (!url || el.classList.contains('has-jacket')) return;
  el.classList.add('has-jacket');
  const img = document.createElement('img');
  img.className = 'lib-cover-img';
  img.alt = '';
  img.src = url;
  el.replaceChildren(img);
}

export function fetchCover(epubId) {
  if (cache.has(epubId)) return Promise.resolve(cache.get(epubId));
  if (!inFlight.has(epubId)) {
    const request = invoke('get_book_cover', { epubId })
      .then((url) => (typeof url === 'string' && url ? url : null))
      .catch(() => null)
      .then((url) => {
        cache.set(epubId, url);
        inFlight.delete(epubId);
        return url;
      });
    inFlight.set(epubId, request);
  }
  return inFlight.get(epubId);
}

// The panel's cover is fetched at once.
export function loadCoverNow(el) {
  fetchCover(el.dataset.epubId).then((url) => applyCover(el, url));
}

// Covers load once their element comes within 700 px of the visible window; the
// browser's own observer tells, without laying the list out again on every scroll.
let observer = null;

function watcher() {
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        const el = entry.target;
        observer.unobserve(el);
        fetchCover(el.dataset.epubId).then((url) => applyCover(el, url));
      }
    },
    { rootMargin: `${nearPx}px 0px` },
  );
  return observer;
}

// Watches the covers of the list just drawn; those drawn before are gone.
export function queueCovers(elements) {
  const watch = watcher();
  watch.disconnect();
  for (const el of elements) {
    if (el && !el.classList.contains('has-jacket') && !cache.has(el.dataset.epubId)) watch.observe(el);
  }
}

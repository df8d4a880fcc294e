// The one filter for book markup (chapters, converted PDFs, fetched articles, the
// engine's rewrites) before the page inserts it: elements that load or run anything,
// comments, event handlers and script URLs go; the rest passes. DOMPurify does the
// parsing and walking; the rules are ours.
import { escapeHtml } from './format.js';

export const droppedElements = [
  'script', 'iframe', 'object', 'embed', 'link', 'meta', 'base', 'frame', 'frameset',
  'style', 'noscript', 'template', 'xmp', 'plaintext', 'listing',
];
// SVG animation can set a link's target to a script URL after the markup is checked.
const animationElements = ['animate', 'set', 'animateMotion', 'animateTransform'];
const urlAttributes = new Set([
  'href', 'src', 'xlink:href', 'data', 'formaction',
  'action', 'background', 'poster', 'cite', 'longdesc', 'lowsrc', 'dynsrc', 'codebase', 'ping', 'srcset',
]);
const scriptSchemes = ['javascript:', 'vbscript:'];
export const sanitizeMaxRounds = 3;

// White space (any Unicode kind) and control characters do not stop a browser from
// reading a scheme, so they do not stop this check either.
export function hasScriptScheme(value) {
  const compact = String(value).replace(/[\s\u0000-\u001f]/gu, '').toLowerCase();
  return scriptSchemes.some((scheme) => compact.startsWith(scheme));
}

const forbidden = [...droppedElements, ...animationElements];
// Only book markup needs DOMPurify: its code loads, and the filter is made, when the
// first fragment comes, not while the page starts.
let purifier = null;

// A filter that cannot be built must not pass for one that found nothing to keep: every
// chapter would show blank without a word. It throws, and says why once on the console.
function bookPurifier() {
  purifier ??= import('dompurify').then(({ default: DOMPurify }) => {
    const made = DOMPurify(window);
    if (typeof made?.sanitize !== 'function' || made.isSupported === false) throw new Error('DOMPurify does not support this document');
    made.addHook('uponSanitizeAttribute', (_node, data) => {
      const name = data.attrName.toLowerCase();
      if (name.startsWith('on') || (urlAttributes.has(name) && hasScriptScheme(data.attrValue))) data.keepAttr = false;
    });
    return made;
  }).catch((error) => {
    const failure = new Error(`the book markup filter could not be built: ${error?.message ?? error}`, { cause: error });
    console.error(`[sanitize] ${failure.message}`);
    throw failure;
  });
  return purifier;
}

const config = {
  // Elements other than the dropped ones pass, including forms, SVG and MathML.
  ADD_TAGS: (tag) => /^[a-z]/i.test(tag),
  ADD_ATTR: (name) => !name.toLowerCase().startsWith('on'),
  FORBID_TAGS: forbidden,
  // A dropped element goes with everything inside it.
  FORBID_CONTENTS: forbidden,
  KEEP_CONTENT: true,
  ALLOW_DATA_ATTR: true,
  // Other schemes pass; script and data URLs are still refused outside pictures.
  ALLOW_UNKNOWN_PROTOCOLS: true,
};

const passWith = (made) => (fragment) => made.sanitize(String(fragment ?? ''), config);

export async function sanitizeOnce(fragment) {
  return passWith(await bookPurifier())(fragment);
}

function textOf(markup) {
  try {
    return new DOMParser().parseFromString(markup, 'text/html').body?.textContent ?? '';
  } catch {
    return '';
  }
}

// Repeats passes until one changes nothing. A fragment that keeps changing is shown
// as its plain text, escaped, so that it creates no element at all.
export function settle(fragment, pass) {
  let current = pass(fragment);
  for (let round = 0; round < sanitizeMaxRounds; round += 1) {
    const next = pass(current);
    if (next === current) return current;
    current = next;
  }
  console.warn(`[sanitize] fragment did not settle in ${sanitizeMaxRounds} rounds — rendering it as text`);
  return escapeHtml(textOf(current));
}

export async function sanitizeHtml(fragment) {
  return settle(fragment, passWith(await bookPurifier()));
}

function bodyOfXhtml(text) {
  try {
    const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
    if (doc.getElementsByTagName('parsererror').length > 0) return null;
    const body = doc.getElementsByTagName('body')[0];
    if (!body) return null;
    // Written out as HTML, so that the elements do not each repeat the XHTML namespace.
    const html = document.implementation.createHTMLDocument('');
    html.body.append(...[...body.childNodes].map((node) => html.importNode(node, true)));
    return html.body.innerHTML;
  } catch {
    return null;
  }
}

function strippedByPattern(text) {
  return text
    .replace(/<\?xml[\s\S]*?\?>/g, '')
    .replace(/<html\b[^>]*>/gi, '')
    .replace(/<\/html\s*>/gi, '')
    .replace(/<head>[\s\S]*?<\/head\s*>/gi, '')
    .replace(/<body\b[^>]*>/gi, '')
    .replace(/<\/body\s*>/gi, '')
    .trim();
}

export async function chapterHtmlToSafeHtml(chapter) {
  const text = String(chapter ?? '');
  const body = bodyOfXhtml(text);
  return sanitizeHtml(body ?? strippedByPattern(text));
}

const webSchemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);

// A link in book markup must not take the page away: only same-page anchors move
// within it, and web, mail and phone links elsewhere go on to the shell, which hands
// them to the system. Any other target (a chapter file beside the page, file:, data:)
// stays put.
export function guardLinkNavigation() {
  const guard = (event) => {
    const link = event.target instanceof Element ? event.target.closest('a, area') : null;
    if (!link || link.closest('[data-url]')) return;
    const target = link.getAttribute('href') ?? link.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
    if (target === null || target.trim().startsWith('#')) return;
    let url = null;
    try {
      url = new URL(target, document.baseURI);
    } catch {
      url = null;
    }
    if (url && webSchemes.has(url.protocol) && url.origin !== location.origin) return;
    event.preventDefault();
  };
  document.addEventListener('click', guard, true);
  document.addEventListener('auxclick', guard, true);
}

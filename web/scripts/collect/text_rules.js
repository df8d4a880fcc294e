// How the intake and the paste dialog read what the user gives them: an address or
// text, a long paste or a short one, Markdown or plain text.
import { escapeHtml } from '../shell/format.js';

export const longPasteChars = 300;

const hostLabel = '[a-z0-9](?:[a-z0-9-]*[a-z0-9])?';
const bareHost = new RegExp(`^(?:${hostLabel}\\.)+[a-z]{2,}(?:[/?#]\\S*)?$`, 'i');

export function looksLikeAddress(text) {
  const t = String(text ?? '').trim();
  if (!t || /\s/.test(t)) return false;
  if (/^https?:\/\//i.test(t)) return true;
  if (/^[a-z][a-z0-9+.-]*:/i.test(t)) return false;
  return bareHost.test(t);
}

export function isLongPaste(text) {
  const t = String(text ?? '');
  return /\r|\n/.test(t.trim()) || t.trim().length > longPasteChars;
}

export function textToParagraphs(text) {
  return String(text ?? '')
    .split(/\r?\n\s*\r?\n/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .map((piece) => `<p>${escapeHtml(piece)}</p>`)
    .join('');
}

const lineKinds = [
  ['heading', /^ {0,3}#{1,6}\s+\S/],
  ['fence', /^ {0,3}(```|~~~)/],
  ['table', /^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)+\|?\s*$/],
  ['list', /^ {0,3}([-*+]|\d{1,3}[.)])\s+\S/],
  ['quote', /^ {0,3}>\s/],
];
const bold = /(\*\*|__)\S(.*?\S)?\1/;
const link = /\[[^\]]+\]\(\S+\)/;

export function looksLikeMarkdown(text) {
  const seen = new Set();
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const kind = lineKinds.find(([, pattern]) => pattern.test(line));
    if (kind) seen.add(kind[0]);
    if (bold.test(line)) seen.add('bold');
    if (link.test(line)) seen.add('link');
  }
  return seen.has('heading') || seen.has('fence') || seen.has('table') || seen.size >= 2;
}

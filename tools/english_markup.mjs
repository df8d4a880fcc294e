// Writes the English catalogue's texts into the page's markup, as the page's text
// machinery writes them into the document (data-i18n: "key" for the text,
// "[attribute]key" for an attribute, entries split by ";"; data-i18n-html: the text as
// markup). An English page then starts with its texts in place and needs no pass over
// the document. The markup is the page's own: well formed, every element with a text
// closed explicitly.

const startTag = /<!--[\s\S]*?-->|<([a-zA-Z][a-zA-Z0-9-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?)*)\s*\/?>/g;
const attributePattern = /([^\s=>/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/g;

const escapeText = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttribute = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

// The attributes of a start tag in order: { name, source } with the attribute's own
// source, which is written back as it stands unless a text replaces it.
function attributesOf(source) {
  return [...source.matchAll(attributePattern)].map(([written, name, double, single, bare]) => ({
    name: name.toLowerCase(),
    value: double ?? single ?? bare ?? null,
    source: written,
  }));
}

function startTagSource(tag, attributes, selfClosing) {
  return `<${tag}${attributes.map(({ source }) => ` ${source}`).join('')}${selfClosing ? ' />' : '>'}`;
}

// Where the element that starts at `from` (just past its start tag) closes: the start
// of its end tag, counting elements of the same name nested inside. -1 when it has none.
function contentEnd(html, tag, from) {
  const pattern = new RegExp(`<!--[\\s\\S]*?-->|<(/?)${tag}(?=[\\s>/])[^>]*>`, 'gi');
  pattern.lastIndex = from;
  let depth = 1;
  for (let match = pattern.exec(html); match; match = pattern.exec(html)) {
    if (match[0].startsWith('<!--') || match[0].endsWith('/>')) continue;
    depth += match[1] ? -1 : 1;
    if (depth === 0) return match.index;
  }
  return -1;
}

function entriesOf(spec) {
  return (spec ?? '')
    .split(';')
    .map((entry) => entry.trim())
    .filter(Boolean)
    .map((entry) => {
      const attribute = /^\[([^\]]+)\](.+)$/.exec(entry);
      return attribute ? { attribute: attribute[1], key: attribute[2] } : { key: entry };
    });
}

// The text of `key` as an English page shows it, or an error.
function englishText(english, key) {
  const text = english[key];
  if (typeof text !== 'string' || text === '') return { error: `index.html names ${key}, which locales/en.json does not hold` };
  if (text.includes('{{') || text.includes('$t(')) return { error: `index.html names ${key}, whose English text holds placeholders or nested texts` };
  return { text };
}

export function writeEnglishTexts(html, english) {
  const errors = [];
  const edits = [];
  for (const match of html.matchAll(startTag)) {
    if (!match[1]) continue;
    const attributes = attributesOf(match[2] ?? '');
    // The specs are keys and brackets: no character references to read.
    const spec = (name) => attributes.find((attribute) => attribute.name === name)?.value;
    const plain = entriesOf(spec('data-i18n'));
    const markup = entriesOf(spec('data-i18n-html'));
    if (plain.length === 0 && markup.length === 0) continue;
    let content = null;
    for (const [entries, asMarkup] of [[plain, false], [markup, true]]) {
      for (const { attribute, key } of entries) {
        const { text, error } = englishText(english, key);
        if (error) {
          errors.push(error);
          continue;
        }
        if (!attribute) {
          content = asMarkup ? text : escapeText(text);
          continue;
        }
        const name = attribute.toLowerCase();
        const source = `${name}="${escapeAttribute(text)}"`;
        const held = attributes.find((written) => written.name === name);
        if (held) held.source = source;
        else attributes.push({ name, value: text, source });
      }
    }
    const from = match.index + match[0].length;
    const tagSource = startTagSource(match[1], attributes, match[0].endsWith('/>'));
    const edit = { start: match.index, tagEnd: from, tagSource, content: null, contentEnd: from };
    if (content !== null) {
      const end = contentEnd(html, match[1], from);
      if (end < 0) {
        errors.push(`index.html: the <${match[1]}> that carries ${spec('data-i18n') ?? spec('data-i18n-html')} is not closed`);
        continue;
      }
      edit.content = content;
      edit.contentEnd = end;
    }
    edits.push(edit);
  }
  // An element whose content is written anew loses what was inside, as in the document.
  let out = '';
  let at = 0;
  for (const edit of edits) {
    if (edit.start < at) continue;
    out += html.slice(at, edit.start) + edit.tagSource;
    if (edit.content === null) {
      at = edit.tagEnd;
    } else {
      out += edit.content;
      at = edit.contentEnd;
    }
  }
  return { html: out + html.slice(at), errors };
}

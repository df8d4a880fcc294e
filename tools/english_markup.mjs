// Writes the English catalogue's texts into the page's markup with the page's own text
// machinery (translateDOM in web/scripts/shell/i18n.js) run over a DOM of the page, so
// that the build and the page write the texts the same way. An English page then
// starts with its texts in place and needs no pass over the document.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { parseHTML } = require('linkedom');

const textModule = fileURLToPath(new URL('../web/scripts/shell/i18n.js', import.meta.url));

function keysOf(spec) {
  return (spec ?? '')
    .split(';')
    .map((entry) => entry.trim())
    .filter(Boolean)
    .map((entry) => /^\[[^\]]+\](.+)$/.exec(entry)?.[1] ?? entry);
}

// Why the build cannot write `key`'s English text into the markup; null when it can.
function unwritable(english, key) {
  const text = english[key];
  if (typeof text !== 'string' || text === '') return `index.html names ${key}, which locales/en.json does not hold`;
  if (text.includes('{{') || text.includes('$t(')) return `index.html names ${key}, whose English text holds placeholders or nested texts`;
  return null;
}

// The page's text module with `english` as its catalogue and no other language, started
// in English. It is bundled as the page's build bundles it; each call has its own state.
async function englishPageTexts(english) {
  const esbuild = require('esbuild');
  const bundle = await esbuild.build({
    entryPoints: [textModule],
    bundle: true,
    write: false,
    format: 'esm',
    platform: 'node',
    logLevel: 'silent',
    plugins: [
      {
        name: 'english-only',
        setup(build) {
          build.onLoad({ filter: /[\\/]locales[\\/]en\.json$/ }, () => ({ contents: JSON.stringify(english), loader: 'json' }));
          build.onResolve({ filter: /^build:catalogue-urls$/ }, () => ({ path: 'catalogue-urls', namespace: 'english-only' }));
          build.onLoad({ filter: /.*/, namespace: 'english-only' }, () => ({ contents: '{}', loader: 'json' }));
        },
      },
    ],
  });
  const texts = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString('base64')}`);
  // Starting reads the stored language (none here: English) and marks a document's
  // root; a scratch document takes that mark, not the page.
  const held = globalThis.document;
  globalThis.document = parseHTML('<!DOCTYPE html><html><body></body></html>').document;
  try {
    texts.initI18n();
  } finally {
    globalThis.document = held;
  }
  return texts;
}

export async function writeEnglishTexts(html, english) {
  const { document } = parseHTML(html);
  const errors = [];
  for (const element of document.querySelectorAll('[data-i18n], [data-i18n-html]')) {
    for (const key of [...keysOf(element.getAttribute('data-i18n')), ...keysOf(element.getAttribute('data-i18n-html'))]) {
      const error = unwritable(english, key);
      if (error) errors.push(error);
    }
  }
  if (errors.length > 0) return { html, errors };
  (await englishPageTexts(english)).translateDOM(document);
  return { html: document.toString(), errors };
}

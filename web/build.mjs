// Builds the page into one folder: index.html plus content-hashed files under assets/.
// Usage: node build.mjs --out <dir>
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkCatalogueFolder } from '../tools/check_catalogues.mjs';
import { checkWiring } from '../tools/check_wiring.mjs';
import { writeEnglishTexts } from '../tools/english_markup.mjs';

const webDir = path.dirname(fileURLToPath(import.meta.url));
const scriptEntry = 'scripts/main.js';
const styleEntry = 'styles/index.css';
const catalogueUrlsModule = 'build:catalogue-urls';

function fail(message) {
  console.error(`web build: ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const at = argv.indexOf('--out');
  if (at < 0 || !argv[at + 1]) fail('usage: node build.mjs --out <dir>');
  return { out: path.resolve(argv[at + 1]) };
}

async function loadEsbuild() {
  try {
    return await import('esbuild');
  } catch {
    fail(`${path.join(webDir, 'node_modules')} is missing or incomplete: run scripts/deps`);
  }
}

// 8 characters of [A-Za-z0-9_-], stable for the same bytes.
function contentHash(bytes) {
  return createHash('sha256').update(bytes).digest('base64url').slice(0, 8);
}

function readCatalogues() {
  const dir = path.join(webDir, 'locales');
  return readdirSync(dir)
    .filter((name) => name.endsWith('.json'))
    .sort()
    .map((name) => {
      const code = name.slice(0, -'.json'.length);
      const bytes = readFileSync(path.join(dir, name));
      let parsed;
      try {
        parsed = JSON.parse(bytes.toString('utf8'));
      } catch (error) {
        fail(`locales/${name} is not valid JSON: ${error.message}`);
      }
      if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
        fail(`locales/${name} must hold one JSON object`);
      }
      return { code, bytes };
    });
}

// The script imports the catalogue map from a module that only exists at build time.
// The English catalogue it carries becomes one JSON text handed to JSON.parse, which
// the page reads faster than an object literal of some 1,900 keys.
function catalogueUrlsPlugin(urls) {
  return {
    name: 'catalogue-urls',
    setup(build) {
      build.onLoad({ filter: /[\\/]locales[\\/]en\.json$/ }, ({ path: file }) => {
        const text = JSON.stringify(JSON.parse(readFileSync(file, 'utf8')));
        return { contents: `export default JSON.parse(${JSON.stringify(text)});`, loader: 'js' };
      });
      build.onResolve({ filter: /^build:catalogue-urls$/ }, () => ({ path: catalogueUrlsModule, namespace: 'tarno-build' }));
      build.onLoad({ filter: /.*/, namespace: 'tarno-build' }, () => ({ contents: JSON.stringify(urls), loader: 'json' }));
    },
  };
}

// The stylesheet names each font file by its served stem ("font:Fraunces-VF-latin.woff2");
// the bytes come from the packaged variable fonts and are emitted as hashed assets.
const fontPackages = {
  'Fraunces-VF': ['@fontsource-variable/fraunces', 'fraunces', 'opsz-normal'],
  'Fraunces-Italic-VF': ['@fontsource-variable/fraunces', 'fraunces', 'opsz-italic'],
  'SchibstedGrotesk-VF': ['@fontsource-variable/schibsted-grotesk', 'schibsted-grotesk', 'wght-normal'],
  'SchibstedGrotesk-Italic-VF': ['@fontsource-variable/schibsted-grotesk', 'schibsted-grotesk', 'wght-italic'],
};

function fontSourceFile(fileName) {
  const match = /^((?:Fraunces|SchibstedGrotesk)(?:-Italic)?-VF)-(latin|latin-ext|vietnamese)\.woff2$/.exec(fileName);
  if (!match || !fontPackages[match[1]]) return null;
  const [pkg, stem, axes] = fontPackages[match[1]];
  return path.join(webDir, 'node_modules', pkg, 'files', `${stem}-${match[2]}-${axes}.woff2`);
}

function fontFilesPlugin() {
  return {
    name: 'font-files',
    setup(build) {
      build.onResolve({ filter: /^font:/ }, ({ path: spec }) => {
        const fileName = spec.slice('font:'.length);
        if (!fontSourceFile(fileName)) return { errors: [{ text: `unknown font file ${fileName}` }] };
        // The virtual path gives the asset its served name.
        return { path: path.join(webDir, 'assets', 'fonts', fileName), namespace: 'tarno-font' };
      });
      build.onLoad({ filter: /.*/, namespace: 'tarno-font' }, ({ path: virtual }) => {
        const source = fontSourceFile(path.basename(virtual));
        try {
          return { contents: readFileSync(source), loader: 'file' };
        } catch {
          return { errors: [{ text: `${source} is missing: run scripts/deps` }] };
        }
      });
    },
  };
}

// What the stylesheet's and the script's builds share.
const sharedBuildOptions = {
  minify: true,
  // Text outside ASCII is written as escapes: one such character anywhere makes the
  // web view hold the whole file as 16-bit text, which it parses and compiles slower.
  charset: 'ascii',
  target: ['es2022', 'safari16'],
  assetNames: 'assets/[name]-[hash]',
  publicPath: '/',
  loader: { '.woff2': 'file', '.svg': 'file', '.png': 'file' },
  logLevel: 'warning',
};

async function bundle(esbuild, entry, extra) {
  const result = await esbuild.build({
    absWorkingDir: webDir,
    entryPoints: [entry],
    bundle: true,
    write: false,
    outdir: 'dist',
    ...sharedBuildOptions,
    ...extra,
  }).catch(() => fail(`bundling ${entry} failed`));
  const main = result.outputFiles.find((file) => !file.path.includes(`${path.sep}assets${path.sep}`));
  const files = result.outputFiles.filter((file) => file !== main);
  return { bytes: Buffer.from(main.contents), files };
}

// The page script as ES modules: the entry, the chunks it shares with the features loaded
// on first use, and those features, all under assets/ with esbuild's content hashes
// (the files name one another, so the names must be fixed before the bytes are written).
async function bundleScript(esbuild, entry, extra) {
  const result = await esbuild.build({
    absWorkingDir: webDir,
    entryPoints: [{ in: entry, out: 'index' }],
    bundle: true,
    write: false,
    outdir: 'dist',
    format: 'esm',
    splitting: true,
    // Modules loaded on first use and code they share come out as chunks, never under
    // the entry's name.
    entryNames: 'assets/[name]-[hash]',
    chunkNames: 'assets/chunk-[hash]',
    metafile: true,
    ...sharedBuildOptions,
    ...extra,
  }).catch(() => fail(`bundling ${entry} failed`));
  const relative = (file) => path.relative(path.join(webDir, 'dist'), file).split(path.sep).join('/');
  const [entryOutput] = Object.entries(result.metafile.outputs).find(([, output]) => output.entryPoint === entry) ?? [];
  if (!entryOutput) fail(`bundling ${entry} named no output for it`);
  const files = result.outputFiles.map((file) => ({ name: relative(file.path), bytes: Buffer.from(file.contents) }));
  const name = relative(path.join(webDir, entryOutput));
  if (!/^assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(name)) fail(`the page script came out as ${name}`);
  // The chunks the entry imports before it runs, fetched beside it rather than after it.
  const preloads = result.metafile.outputs[entryOutput].imports
    .filter(({ kind, external }) => kind === 'import-statement' && !external)
    .map(({ path: file }) => relative(path.join(webDir, file)));
  return { name, files, preloads };
}

// Swaps the source reference for the hashed one; the reference must appear exactly once.
function replaceReference(html, attribute, from, to) {
  const needle = `${attribute}="${from}"`;
  const count = html.split(needle).length - 1;
  if (count !== 1) fail(`index.html must reference ${from} exactly once (found ${count})`);
  return html.replace(needle, `${attribute}="${to}"`);
}

// The page names a font file it preloads as the stylesheet does ("font:<file>"); each
// becomes the hashed asset the stylesheet's bundle emitted for that file.
function resolveFontReferences(html, emittedNames) {
  return html.replace(/href="font:([^"]+)"/g, (_, fileName) => {
    const stem = fileName.replace(/\.woff2$/, '');
    const emitted = emittedNames.find((name) => new RegExp(`^assets/${stem}-[A-Za-z0-9_-]{8}\\.woff2$`).test(name));
    if (!emitted) fail(`index.html preloads ${fileName}, which the stylesheet does not use`);
    return `href="/${emitted}"`;
  });
}

// The first non-ASCII character of a bundle, with a little context, or null. esbuild
// leaves some literally (a regular expression's astral characters), so the build says
// where instead of shipping a slower script.
function firstNonAscii(bytes) {
  const text = Buffer.from(bytes).toString('utf8');
  const at = text.search(/[^\x00-\x7f]/u);
  return at < 0 ? null : text.slice(Math.max(0, at - 40), at + 10);
}

// The page's own characters outside ASCII become character references, which parse to
// the same text: the web view then keeps the whole document as 8-bit text.
function asciiMarkup(html) {
  return html.replace(/[^\x00-\x7f]/gu, (character) => `&#x${character.codePointAt(0).toString(16)};`);
}

function checkNoInlineCode(html) {
  // The policy allows scripts only by origin and hash: inline code would be blocked.
  if (/<script\b(?![^>]*\bsrc\s*=)[^>]*>/i.test(html)) fail('index.html must not contain an inline script');
  if (/<style\b/i.test(html)) fail('index.html must not contain a style element');
}

async function main() {
  const { out } = parseArgs(process.argv.slice(2));
  // A catalogue that breaks the rules would show wrong or missing texts: no page is built.
  const breaches = checkCatalogueFolder(path.join(webDir, 'locales'));
  for (const breach of breaches) console.error(`catalogue check: ${breach}`);
  if (breaches.length) fail(`${breaches.length} catalogue rule(s) broken`);
  // A call that nothing wires would fail only when a reader reaches it.
  const unwired = checkWiring(path.join(webDir, 'scripts'));
  for (const problem of unwired) console.error(`wiring check: ${problem}`);
  if (unwired.length) fail(`${unwired.length} wiring problem(s)`);
  const esbuild = await loadEsbuild();
  const assetsDir = path.join(out, 'assets');
  const written = new Map();
  const emit = (name, bytes) => {
    if (written.has(name) && !written.get(name).equals(bytes)) fail(`two different files named ${name}`);
    written.set(name, Buffer.from(bytes));
  };

  const catalogueUrls = {};
  for (const { code, bytes } of readCatalogues()) {
    const name = `assets/${code}-${contentHash(bytes)}.json`;
    emit(name, bytes);
    catalogueUrls[code] = `/${name}`;
  }
  if (!catalogueUrls.en) fail('locales/en.json is missing');

  // Modules, so that rarely used screens and the book markup filter load on first use.
  const script = await bundleScript(esbuild, scriptEntry, {
    platform: 'browser',
    plugins: [catalogueUrlsPlugin(catalogueUrls)],
    // The maker's support address shown by the first run, a build setting.
    define: { __TARNO_SUPPORT_ADDRESS__: JSON.stringify(process.env.TARNO_SUPPORT_ADDRESS || 'support@tarno.example') },
  });
  const style = await bundle(esbuild, styleEntry, { plugins: [fontFilesPlugin()] });
  for (const file of script.files) {
    if (file.name.endsWith('.js')) {
      const found = firstNonAscii(file.bytes);
      if (found !== null) fail(`the script ${file.name} holds a character outside ASCII, near: ${found}`);
    }
    emit(file.name, file.bytes);
  }
  for (const file of style.files) {
    emit(path.relative(path.join(webDir, 'dist'), file.path).split(path.sep).join('/'), file.contents);
  }
  const found = firstNonAscii(style.bytes);
  if (found !== null) fail(`the stylesheet bundle holds a character outside ASCII, near: ${found}`);
  const scriptName = script.name;
  const styleName = `assets/index-${contentHash(style.bytes)}.css`;
  emit(styleName, style.bytes);

  let html = readFileSync(path.join(webDir, 'index.html'), 'utf8');
  checkNoInlineCode(html);
  // The English texts stand in the markup, so an English page starts without a pass
  // over the document.
  const english = JSON.parse(readFileSync(path.join(webDir, 'locales', 'en.json'), 'utf8'));
  const texts = await writeEnglishTexts(html, english);
  for (const error of texts.errors) console.error(`english texts: ${error}`);
  if (texts.errors.length) fail(`${texts.errors.length} text(s) of index.html cannot be written`);
  html = texts.html;
  html = replaceReference(html, 'src', `/${scriptEntry}`, `/${scriptName}`);
  const scriptTag = `<script type="module" src="/${scriptName}"></script>`;
  if (!html.includes(scriptTag)) fail(`index.html must load /${scriptEntry} as <script type="module" src="...">`);
  html = html.replace(scriptTag, () => [scriptTag, ...script.preloads.map((file) => `<link rel="modulepreload" href="/${file}">`)].join('\n    '));
  html = replaceReference(html, 'href', `/${styleEntry}`, `/${styleName}`);
  html = resolveFontReferences(html, [...written.keys()]);
  html = asciiMarkup(html);
  emit('index.html', Buffer.from(html, 'utf8'));

  // Old hashed names would otherwise linger and be embedded too.
  rmSync(assetsDir, { recursive: true, force: true });
  mkdirSync(assetsDir, { recursive: true });
  for (const [name, bytes] of written) writeFileSync(path.join(out, name), bytes);
}

await main();

// Runs the page's text modules under node: the build-time catalogue map and the
// English catalogue come from the test, and the few browser objects the modules touch
// (storage, synchronous requests, the root element, reload) are small stand-ins.
import { register } from 'node:module';
import { readFileSync } from 'node:fs';

const webScripts = new URL('../../web/scripts/', import.meta.url);
const englishUrl = new URL('../../web/locales/en.json', import.meta.url);

const hooks = `
let data;
export function initialize(given) { data = given; }
export async function resolve(specifier, context, next) {
  if (specifier === 'build:catalogue-urls') return { url: 'tarno-test:catalogue-urls', shortCircuit: true };
  return next(specifier, context);
}
export async function load(url, context, next) {
  if (url === 'tarno-test:catalogue-urls') {
    return { format: 'module', source: 'export default ' + JSON.stringify(data.urls) + ';', shortCircuit: true };
  }
  if (url === data.englishUrl) return { format: 'json', source: data.english, shortCircuit: true };
  return next(url, context);
}`;

class MemoryStorage {
  constructor(entries, { refuseWrites = false } = {}) {
    this.entries = new Map(Object.entries(entries));
    this.refuseWrites = refuseWrites;
  }
  getItem(key) {
    return this.entries.has(key) ? this.entries.get(key) : null;
  }
  setItem(key, value) {
    if (this.refuseWrites) throw new Error('QuotaExceededError');
    this.entries.set(key, String(value));
  }
}

// Minimal element: attributes, text and markup, enough for the text attributes.
export class FakeElement {
  constructor(attributes = {}) {
    this.attributes = new Map(Object.entries(attributes));
    this.textContent = '';
    this.innerHTML = '';
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, value);
  }
}

// responses: URL → { status, body } or { throws: message }. Options:
//   stored       value of tarno.uiLanguage (absent when undefined)
//   catalogues   code → URL, the build's map (English is added)
//   englishExtra keys appended to the real English catalogue
//   refuseWrites local storage throws on every write
export async function loadTextModules({ stored, catalogues = {}, responses = {}, englishExtra = {}, refuseWrites = false }) {
  const english = { ...JSON.parse(readFileSync(englishUrl, 'utf8')), ...englishExtra };
  register('data:text/javascript,' + encodeURIComponent(hooks), import.meta.url, {
    data: { urls: { en: '/assets/en-test.json', ...catalogues }, englishUrl: englishUrl.href, english: JSON.stringify(english) },
  });

  const world = { requests: [], warnings: [], reloads: 0, elements: [] };
  globalThis.localStorage = new MemoryStorage(stored === undefined ? {} : { 'tarno.uiLanguage': stored }, { refuseWrites });
  globalThis.XMLHttpRequest = class {
    open(method, url, async) {
      this.url = url;
      world.requests.push({ method, url, async });
    }
    send() {
      const answer = responses[this.url] ?? { status: 404, body: 'not found' };
      if (answer.throws) throw new Error(answer.throws);
      this.status = answer.status;
      this.responseText = answer.body;
    }
  };
  globalThis.document = {
    readyState: 'complete',
    documentElement: { lang: '', dir: '' },
    getElementById: () => null,
    querySelectorAll: () => world.elements,
    createElement: () => new FakeElement(),
  };
  globalThis.location = { reload: () => (world.reloads += 1) };
  const warn = console.warn;
  console.warn = (...args) => world.warnings.push(args.join(' '));
  world.restoreConsole = () => (console.warn = warn);

  world.i18n = await import(new URL('shell/i18n.js', webScripts));
  world.storage = globalThis.localStorage;
  return world;
}

export function importEngineMessages() {
  return import(new URL('jobs/engine_messages.js', webScripts));
}

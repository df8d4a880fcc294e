// The look in the real window: the palette follows the system colour scheme (GTK's dark
// theme preference), hidden stays hidden, and the fonts come from the embedded assets,
// only the Latin files the page shows at start.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Driver } from './webdriver.mjs';

const binary = process.env.TARNO_BIN;
// The light window's record of what the page asked the app's scheme for.
const logs = mkdtempSync(join(tmpdir(), 'tarno-e2e-look-'));
const requestLog = join(logs, 'requests.jsonl');
after(() => rmSync(logs, { recursive: true, force: true }));

function requestedFonts() {
  if (!existsSync(requestLog)) return [];
  return readFileSync(requestLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line).asset)
    .filter((uri) => uri?.endsWith('.woff2'))
    .map((uri) => /\/assets\/(.+)-[A-Za-z0-9_-]{8}\.woff2$/.exec(uri)?.[1] ?? uri);
}
const fontPackages = new URL('../../web/node_modules/@fontsource-variable/', import.meta.url);
const packaged = {
  'Fraunces-VF-latin': 'fraunces/files/fraunces-latin-opsz-normal.woff2',
  'Fraunces-VF-latin-ext': 'fraunces/files/fraunces-latin-ext-opsz-normal.woff2',
  'Fraunces-VF-vietnamese': 'fraunces/files/fraunces-vietnamese-opsz-normal.woff2',
  'Fraunces-Italic-VF-latin': 'fraunces/files/fraunces-latin-opsz-italic.woff2',
  'Fraunces-Italic-VF-latin-ext': 'fraunces/files/fraunces-latin-ext-opsz-italic.woff2',
  'Fraunces-Italic-VF-vietnamese': 'fraunces/files/fraunces-vietnamese-opsz-italic.woff2',
  'SchibstedGrotesk-VF-latin': 'schibsted-grotesk/files/schibsted-grotesk-latin-wght-normal.woff2',
  'SchibstedGrotesk-VF-latin-ext': 'schibsted-grotesk/files/schibsted-grotesk-latin-ext-wght-normal.woff2',
  'SchibstedGrotesk-Italic-VF-latin': 'schibsted-grotesk/files/schibsted-grotesk-latin-wght-italic.woff2',
  'SchibstedGrotesk-Italic-VF-latin-ext': 'schibsted-grotesk/files/schibsted-grotesk-latin-ext-wght-italic.woff2',
};

const windows = {};

async function openWindow(env) {
  const driver = await Driver.start({ env });
  const session = await driver.newSession(binary);
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");
  // A returning user: no first-run dialog in front, so the start shows the page itself.
  // The marker is taken back first, so that only the reloaded page can answer booted;
  // the reload waits for a task of its own, after the script's answer.
  await session.execute(`
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
    document.documentElement.dataset.booted = 'reloading';
    setTimeout(() => location.reload(), 0);`);
  await session.waitFor("return document.documentElement.dataset.booted === 'true' && document.readyState === 'complete'");
  return { driver, session };
}

before(async () => {
  windows.light = await openWindow({ TARNO_TEST_LOG: requestLog });
  windows.dark = await openWindow({ GTK_THEME: 'Adwaita:dark' });
});

after(async () => {
  for (const { driver, session } of Object.values(windows)) {
    await session?.close();
    await driver?.stop();
  }
});

const paletteScript = `
  const root = getComputedStyle(document.documentElement);
  return {
    dark: matchMedia('(prefers-color-scheme: dark)').matches,
    body: getComputedStyle(document.body).backgroundColor,
    accent: root.getPropertyValue('--accent').trim().toUpperCase(),
    noDialogOpen: document.querySelector('dialog[open]') === null,
  };`;

test('the page follows the system colour scheme', async () => {
  const cases = [
    ['light', { dark: false, body: 'rgb(245, 239, 228)', accent: '#846839', noDialogOpen: true }],
    ['dark', { dark: true, body: 'rgb(27, 24, 16)', accent: '#C9A463', noDialogOpen: true }],
  ];
  for (const [name, expected] of cases) assert.deepEqual(await windows[name].session.execute(paletteScript), expected, name);
});

// WCAG contrast of two [r, g, b] colours.
function contrast(a, b) {
  const luminance = (rgb) => {
    const [r, g, bl] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

test('the run screen\'s Open side by side reads at 4.5:1 or more on its panel in both schemes', async () => {
  for (const name of ['light', 'dark']) {
    // The text's colour over the backgrounds of its ancestors, translucent ones laid
    // over what is below them.
    const { text, back } = await windows[name].session.execute(`
      const parse = (colour) => (colour.match(/[\\d.]+/g) ?? []).map(Number);
      const link = document.getElementById('run-read-open');
      const layers = [];
      for (let at = link; at; at = at.parentElement) {
        const [r, g, b, a = 1] = parse(getComputedStyle(at).backgroundColor);
        if (a > 0) layers.push([r, g, b, a]);
        if (a === 1) break;
      }
      let back = [255, 255, 255];
      for (const [r, g, b, a] of layers.reverse()) back = [r, g, b].map((v, i) => v * a + back[i] * (1 - a));
      const [r, g, b, a = 1] = parse(getComputedStyle(link).color);
      return { text: [r, g, b].map((v, i) => v * a + back[i] * (1 - a)), back };`);
    const ratio = contrast(text, back);
    assert.ok(ratio >= 4.5, `${name}: ${text} on ${back} is ${ratio.toFixed(2)}:1`);
  }
});

test('an element with a flex display and the hidden attribute is not displayed', async () => {
  const displays = await windows.light.session.execute(`
    const element = document.createElement('footer');
    element.className = 'modal-footer';
    document.body.append(element);
    const shown = getComputedStyle(element).display;
    element.hidden = true;
    const hidden = getComputedStyle(element).display;
    element.remove();
    return [shown, hidden];`);
  assert.deepEqual(displays, ['flex', 'none']);
});

test('the ten fonts are served from the embedded assets, and the start loads only the Latin files it shows', async () => {
  const { session } = windows.light;
  // WebKit keeps no resource timing for the app's own scheme; the font faces' own load
  // states tell which files the page fetched.
  const loaded = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => {
      const subset = (range) => range.includes('U+1EA0') && !range.includes('U+1E00') ? 'vietnamese' : range.startsWith('U+0-') || range.startsWith('U+0000') ? 'latin' : 'latin-ext';
      const names = [...document.fonts]
        .filter((face) => face.status === 'loaded' || face.status === 'loading')
        .map((face) => [face.family.replaceAll('"', '').replace(' ', ''), face.style === 'italic' ? '-Italic' : '', '-VF-', subset(face.unicodeRange.toUpperCase())].join(''));
      done(names.sort());
    });`);
  assert.deepEqual(loaded, ['Fraunces-Italic-VF-latin', 'SchibstedGrotesk-VF-latin']);
  // The scheme handler's own log, before this test fetches every font: the starts of
  // this window (a first start, then a returning one) asked only for Latin files.
  const requested = [...new Set(requestedFonts())].sort();
  assert.ok(requested.includes('SchibstedGrotesk-VF-latin'), requested.join());
  for (const stem of requested) assert.match(stem, /-VF-latin$/);

  const served = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const urls = [];
    const walk = (sheet) => {
      for (const rule of sheet.cssRules) {
        if (rule instanceof CSSImportRule) walk(rule.styleSheet);
        else if (rule instanceof CSSFontFaceRule) urls.push(/url\\("([^"]+)"\\)/.exec(rule.style.getPropertyValue('src'))[1]);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet);
    Promise.all(urls.map(async (url) => {
      const response = await fetch(url);
      const bytes = new Uint8Array(await response.arrayBuffer());
      return { url, ok: response.ok, type: response.headers.get('content-type'), size: bytes.length, magic: String.fromCharCode(...bytes.slice(0, 4)) };
    })).then(done, (error) => done(String(error)));`);
  assert.equal(served.length, 10);
  for (const { url, ok, type, size, magic } of served) {
    const stem = /^\/assets\/(.+)-[A-Za-z0-9_-]{8}\.woff2$/.exec(url)?.[1];
    assert.ok(stem in packaged, url);
    assert.deepEqual({ ok, type, magic }, { ok: true, type: 'font/woff2', magic: 'wOF2' }, url);
    assert.equal(size, statSync(new URL(packaged[stem], fontPackages)).size, url);
  }
});

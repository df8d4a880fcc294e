// The look of the page: the palette of each system colour scheme, the page-wide rules,
// Minimalism, and the fonts served from the page's own assets.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';

const fontPackages = new URL('../../web/node_modules/@fontsource-variable/', import.meta.url);

const latin = 'U+0-FF, U+131, U+152-153, U+2BB-2BC, U+2C6, U+2DA, U+2DC, U+304, U+308, U+329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD';
const latinExt = 'U+100-2BA, U+2BD-2C5, U+2C7-2CC, U+2CE-2D7, U+2DD-2FF, U+304, U+308, U+329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF';
const vietnamese = 'U+102-103, U+110-111, U+128-129, U+168-169, U+1A0-1A1, U+1AF-1B0, U+300-301, U+303-304, U+308-309, U+323, U+329, U+1EA0-1EF9, U+20AB';

// The ten faces in their declared order: served stem, family, style, weights, range, packaged file.
const faces = [
  ['Fraunces-Italic-VF-vietnamese', 'Fraunces', 'italic', '100 900', vietnamese, 'fraunces/files/fraunces-vietnamese-opsz-italic.woff2'],
  ['Fraunces-Italic-VF-latin-ext', 'Fraunces', 'italic', '100 900', latinExt, 'fraunces/files/fraunces-latin-ext-opsz-italic.woff2'],
  ['Fraunces-Italic-VF-latin', 'Fraunces', 'italic', '100 900', latin, 'fraunces/files/fraunces-latin-opsz-italic.woff2'],
  ['Fraunces-VF-vietnamese', 'Fraunces', 'normal', '100 900', vietnamese, 'fraunces/files/fraunces-vietnamese-opsz-normal.woff2'],
  ['Fraunces-VF-latin-ext', 'Fraunces', 'normal', '100 900', latinExt, 'fraunces/files/fraunces-latin-ext-opsz-normal.woff2'],
  ['Fraunces-VF-latin', 'Fraunces', 'normal', '100 900', latin, 'fraunces/files/fraunces-latin-opsz-normal.woff2'],
  ['SchibstedGrotesk-Italic-VF-latin-ext', 'Schibsted Grotesk', 'italic', '400 900', latinExt, 'schibsted-grotesk/files/schibsted-grotesk-latin-ext-wght-italic.woff2'],
  ['SchibstedGrotesk-Italic-VF-latin', 'Schibsted Grotesk', 'italic', '400 900', latin, 'schibsted-grotesk/files/schibsted-grotesk-latin-wght-italic.woff2'],
  ['SchibstedGrotesk-VF-latin-ext', 'Schibsted Grotesk', 'normal', '400 900', latinExt, 'schibsted-grotesk/files/schibsted-grotesk-latin-ext-wght-normal.woff2'],
  ['SchibstedGrotesk-VF-latin', 'Schibsted Grotesk', 'normal', '400 900', latin, 'schibsted-grotesk/files/schibsted-grotesk-latin-wght-normal.woff2'],
];

let session;

before(async () => {
  session = await startSession();
  // A returning user, so that no first-run dialog is open at start.
  await session.context.addInitScript(() => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
  });
});

after(async () => {
  await session?.close();
});

function palette() {
  return session.page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const token = (name) => root.getPropertyValue(name).trim().toUpperCase();
    return {
      body: getComputedStyle(document.body).backgroundColor,
      bg: token('--bg'),
      accent: token('--accent'),
      surface: token('--surface'),
      text: token('--text'),
      danger: token('--danger'),
      paid: token('--paid'),
      cardBgFollowsSurface2: token('--card-bg') === token('--surface-2'),
      trackFollowsAccentSoft: token('--track') === token('--accent-soft'),
    };
  });
}

test('each system colour scheme has its palette, and aliases follow their target', async () => {
  const schemes = [
    ['light', { body: 'rgb(245, 239, 228)', bg: '#F5EFE4', accent: '#846839', surface: '#FAF6EC', text: '#1F1A14', danger: '#8B3A3A', paid: '#D7E6CD' }],
    ['dark', { body: 'rgb(27, 24, 16)', bg: '#1B1810', accent: '#C9A463', surface: '#221E15', text: '#EBE5D4', danger: '#CB7468', paid: '#33452F' }],
  ];
  await openPage(session);
  for (const [scheme, expected] of schemes) {
    await session.page.emulateMedia({ colorScheme: scheme });
    const { cardBgFollowsSurface2, trackFollowsAccentSoft, ...seen } = await palette();
    assert.deepEqual(seen, expected, scheme);
    assert.equal(cardBgFollowsSurface2 && trackFollowsAccentSoft, true, `${scheme}: aliases follow their target`);
  }
  await session.page.emulateMedia({ colorScheme: 'light' });
});

test('a change of scheme recolours an open dialog and its backdrop at once', async () => {
  await openPage(session);
  await session.page.evaluate(() => document.getElementById('how-tarno-modal').showModal());
  const look = () =>
    session.page.evaluate(() => {
      const dialog = document.getElementById('how-tarno-modal');
      return [getComputedStyle(dialog).backgroundColor, getComputedStyle(dialog, '::backdrop').backgroundColor];
    });
  await session.page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(await look(), ['rgb(255, 252, 245)', 'rgba(31, 26, 20, 0.35)']);
  await session.page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await look(), ['rgb(42, 36, 25)', 'rgba(0, 0, 0, 0.55)']);
  await session.page.emulateMedia({ colorScheme: 'light' });
});

// WCAG contrast of two computed rgb() colours.
function contrast(a, b) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

test('link buttons of the run screens take the theme\'s link colour, at 4.5:1 or more on their panel in both schemes', async () => {
  await openPage(session);
  for (const scheme of ['light', 'dark']) {
    await session.page.emulateMedia({ colorScheme: scheme });
    const seen = await session.page.evaluate((ids) => {
      // The first ancestor that paints a background is what the text stands on.
      const backdrop = (node) => {
        for (let at = node; at; at = at.parentElement) {
          const colour = getComputedStyle(at).backgroundColor;
          if (!/^rgba\(.*, 0\)$/.test(colour) && colour !== 'transparent') return colour;
        }
        return getComputedStyle(document.body).backgroundColor;
      };
      // The theme's accent as a computed colour.
      const probe = document.createElement('span');
      probe.style.color = 'var(--accent)';
      document.body.append(probe);
      const accent = getComputedStyle(probe).color;
      probe.remove();
      return ids.map((id) => {
        const button = document.getElementById(id);
        return { id, text: getComputedStyle(button).color, own: getComputedStyle(button).backgroundColor, back: backdrop(button), accent };
      });
    }, ['run-read-open', 'batch-progress-console-link']);
    for (const { id, text, own, back, accent } of seen) {
      // Drawn by the theme, not left to the web engine's own button.
      assert.deepEqual([text, own], [accent, 'rgba(0, 0, 0, 0)'], `${scheme} ${id}`);
      assert.ok(contrast(text, back) >= 4.5, `${scheme} ${id}: ${text} on ${back} is ${contrast(text, back).toFixed(2)}:1`);
    }
  }
  await session.page.emulateMedia({ colorScheme: 'light' });
});

test('the hidden attribute wins over every component display', async () => {
  await openPage(session);
  const classes = ['modal-footer', 'speed-card', 'option-card', 'btn-row', 'update-progress-wrap', 'view-toggle', 'section-label-row', 'info-btn', 'disclosure-btn'];
  const shown = await session.page.evaluate((names) => {
    const host = document.createElement('div');
    document.body.append(host);
    const answer = {};
    for (const name of names) {
      const element = document.createElement(name.endsWith('btn') ? 'button' : 'div');
      element.className = name;
      element.hidden = true;
      host.append(element);
      const hidden = getComputedStyle(element).display;
      element.hidden = false;
      answer[name] = [hidden, getComputedStyle(element).display];
    }
    host.remove();
    return answer;
  }, classes);
  for (const name of classes) {
    assert.equal(shown[name][0], 'none', `${name} with hidden`);
    assert.notEqual(shown[name][1], 'none', `${name} without hidden`);
  }
});

test('Minimalism hides elaboration and keeps substance', async () => {
  await openPage(session);
  const rows = [
    ['info-btn', true], ['info-popover', true], ['option-card-desc', true], ['sub-hint sub-hint-warn', true],
    ['speed-card-meta', true], ['intensity-card-meta', true], ['model-card-stars', true], ['model-card-price', true],
    ['force-fresh-hint', true],
    ['model-card-price model-card-price--est', false], ['option-card-cost', false], ['speed-card-total', false],
    ['speed-card-block-reason', false], ['disclosure-btn', false],
  ];
  const seen = await session.page.evaluate((names) => {
    const host = document.createElement('div');
    document.body.append(host);
    const elements = names.map((name) => {
      const element = document.createElement('span');
      element.className = name;
      host.append(element);
      return element;
    });
    const displays = () => elements.map((element) => getComputedStyle(element).display === 'none');
    const off = displays();
    document.body.classList.add('is-minimal');
    const on = displays();
    document.body.classList.remove('is-minimal');
    host.remove();
    return { off, on };
  }, rows.map(([name]) => name));
  rows.forEach(([name, hides], at) => {
    assert.equal(seen.off[at], false, `${name} shows without Minimalism`);
    assert.equal(seen.on[at], hides, `${name} under Minimalism`);
  });
});

test('button colours: primary, paid over primary, and the link hover in both schemes', async () => {
  await openPage(session);
  await session.page.evaluate(() => {
    document.body.insertAdjacentHTML(
      'afterbegin',
      '<div id="buttons"><button class="btn-primary" id="b-primary">Go</button>' +
        '<button class="btn-primary btn-paid" id="b-paid">Start</button>' +
        '<button class="btn-link" id="b-link">More</button></div>',
    );
    // The colours themselves are under test, not the easing between them.
    for (const button of document.querySelectorAll('#buttons button')) button.style.transition = 'none';
  });
  const colours = async (id) => {
    return session.page.evaluate((which) => {
      const style = getComputedStyle(document.getElementById(which));
      return [style.backgroundColor, style.color];
    }, id);
  };
  const cases = [
    ['light', 'b-primary', ['rgb(132, 104, 57)', 'rgb(255, 252, 245)']],
    ['light', 'b-paid', ['rgb(215, 230, 205)', 'rgb(31, 58, 27)']],
    ['dark', 'b-primary', ['rgb(201, 164, 99)', 'rgb(27, 24, 16)']],
    ['dark', 'b-paid', ['rgb(51, 69, 47)', 'rgb(200, 222, 187)']],
  ];
  for (const [scheme, id, expected] of cases) {
    await session.page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await colours(id), expected, `${scheme} ${id}`);
  }
  for (const scheme of ['light', 'dark']) {
    await session.page.emulateMedia({ colorScheme: scheme });
    await session.page.hover('#b-link');
    assert.equal((await colours('b-link'))[1], 'rgb(111, 86, 45)', `${scheme} link hover`);
    await session.page.mouse.move(0, 0);
  }
  await session.page.emulateMedia({ colorScheme: 'light' });
});

test('the stylesheet declares the ten faces in order, each served from the asset table', async () => {
  await openPage(session);
  const declared = await session.page.evaluate(() => {
    const rules = [];
    const walk = (sheet) => {
      for (const rule of sheet.cssRules) {
        if (rule instanceof CSSImportRule) walk(rule.styleSheet);
        else if (rule instanceof CSSFontFaceRule) rules.push(rule);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet);
    return rules.map((rule) => ({
      family: rule.style.getPropertyValue('font-family').replaceAll('"', ''),
      src: rule.style.getPropertyValue('src'),
      style: rule.style.getPropertyValue('font-style'),
      weight: rule.style.getPropertyValue('font-weight'),
      display: rule.style.getPropertyValue('font-display'),
      range: rule.style.getPropertyValue('unicode-range'),
    }));
  });
  assert.equal(declared.length, faces.length);
  for (const [at, [stem, family, style, weight, range, packaged]] of faces.entries()) {
    const rule = declared[at];
    const url = /^url\("([^"]+)"\) format\("woff2"\)$/.exec(rule.src)?.[1];
    assert.match(url ?? '', new RegExp(`^/assets/${stem}-[A-Za-z0-9_-]{8}\\.woff2$`), `${stem} src ${rule.src}`);
    assert.deepEqual(
      { family: rule.family, style: rule.style, weight: rule.weight, display: rule.display, range: rule.range.toUpperCase().replaceAll(/U\+0*([0-9A-F])/g, 'U+$1') },
      { family, style, weight, display: 'swap', range },
      stem,
    );
    const response = await fetch(new URL(url, session.url));
    assert.equal(response.status, 200, stem);
    assert.equal(response.headers.get('content-type'), 'font/woff2', stem);
    const bytes = Buffer.from(await response.arrayBuffer());
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'wOF2', stem);
    assert.equal(bytes.length, statSync(new URL(packaged, fontPackages)).size, stem);
    assert.ok(bytes.equals(readFileSync(new URL(packaged, fontPackages))), `${stem} bytes`);
  }
});

test('an English page loads only the Latin files it shows at start, and the roman serif with a dialog title', async () => {
  const requested = [];
  const onRequest = (request) => {
    const name = /\/assets\/(.+)-[A-Za-z0-9_-]{8}\.woff2$/.exec(new URL(request.url()).pathname)?.[1];
    if (name) requested.push(name);
  };
  session.page.on('request', onRequest);
  try {
    await openPage(session);
    await session.page.evaluate(() => document.fonts.ready);
    assert.deepEqual([...requested].sort(), ['Fraunces-Italic-VF-latin', 'SchibstedGrotesk-VF-latin']);
    // Those two are fetched with the stylesheet, so the first layout already has them.
    const preloaded = await session.page.evaluate(() =>
      [...document.querySelectorAll('link[rel="preload"][as="font"]')].map((link) => new URL(link.href).pathname),
    );
    assert.deepEqual(
      preloaded.map((name) => /^\/assets\/(.+)-[A-Za-z0-9_-]{8}\.woff2$/.exec(name)?.[1]).sort(),
      ['Fraunces-Italic-VF-latin', 'SchibstedGrotesk-VF-latin'],
    );
    await session.page.evaluate(() => document.getElementById('how-tarno-modal').showModal());
    await session.page.evaluate(() => document.fonts.ready);
    assert.deepEqual([...requested].sort(), ['Fraunces-Italic-VF-latin', 'Fraunces-VF-latin', 'SchibstedGrotesk-VF-latin']);
  } finally {
    session.page.off('request', onRequest);
  }
});

test('figures keep narrow punctuation where a rule asks for tabular ones', async () => {
  await openPage(session);
  // Elements the stylesheet gives tabular figures: a money cell, a counter, a time.
  const widths = await session.page.evaluate(async () => {
    await document.fonts.load('14px "Schibsted Grotesk"', '0.,:');
    const measure = (className, text) => {
      const span = document.createElement('span');
      span.className = className;
      span.textContent = text;
      span.style.position = 'absolute';
      document.body.append(span);
      const width = span.getBoundingClientRect().width;
      span.remove();
      return width;
    };
    return ['library-summary', 'progress-counter', 'stats-lead-value'].map((className) => ({
      className,
      digit: measure(className, '0000') / 4,
      marks: ['.', ',', ':'].map((mark) => measure(className, `0${mark}0`) - measure(className, '00')),
    }));
  });
  for (const { className, digit, marks } of widths) {
    for (const width of marks) assert.ok(width < digit * 0.6, `${className}: a mark ${width} px wide beside ${digit} px figures`);
  }
});

// Shared components in the real page: the card choice over its hidden select, the
// disclosure, and the CSS states of cards, tooltips and the progress bar.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, beforeEach, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const esbuild = require('esbuild');

let session;
let componentsScript;

// The helpers are bundled for the test and served from the page's own origin, which the
// page's policy allows; they expose themselves on window.__components.
async function bundleComponents() {
  const entry = `
    export * from './scripts/components/card_choice.js';
    export * from './scripts/components/disclosure.js';
    export * from './scripts/components/progress.js';`;
  const result = await esbuild.build({
    stdin: { contents: entry, resolveDir: new URL('../../web/', import.meta.url).pathname, loader: 'js' },
    bundle: true,
    write: false,
    format: 'iife',
    globalName: '__components',
  });
  return result.outputFiles[0].text;
}

const fixture = `
  <div id="fixture" class="card">
    <select id="speed-select">
      <option value="realtime">Realtime</option>
      <option value="batch">Batch</option>
      <option value="flex">Flex</option>
    </select>
    <div id="speed-cards" class="speed-grid">
      <label class="speed-card"><input type="radio" name="speed" value="realtime">
        <span class="speed-card-header"><span class="speed-card-title">Realtime</span>
        <span class="speed-card-badges"><span class="speed-card-recommended">Fast</span></span></span>
        <span class="speed-card-meta">Chapter by chapter</span></label>
      <label class="speed-card"><input type="radio" name="speed" value="batch">
        <span class="speed-card-header"><span class="speed-card-title">Batch</span>
        <span class="speed-card-badges"><span class="speed-card-discount">-50%</span></span></span>
        <span class="speed-card-meta">Half price</span></label>
      <label class="speed-card" id="blocked-card"><input type="radio" name="speed" value="flex" disabled>
        <span class="speed-card-header"><span class="speed-card-title">Flex</span>
        <span class="speed-card-badges"><span class="speed-card-discount">-30%</span></span></span>
        <span class="speed-card-block-reason">Not offered for this model.</span></label>
    </div>
    <section id="fold" class="form-section"><div class="section-label-row"><span class="section-label">Glossary</span>
      <button type="button" id="fold-btn" class="disclosure-btn"><span class="disclosure-chevron">›</span><span>Show</span></button></div>
      <div class="disclosure-body" id="fold-body">Body</div></section>
    <label class="option-card" id="option"><input type="checkbox"><span class="option-card-body">
      <span class="option-card-title">Bilingual<span class="option-card-cost">+$0.10</span></span>
      <span class="option-card-desc">Original beside the translation.</span></span></label>
    <div class="update-progress-wrap"><progress id="bar" class="update-progress-bar"></progress><span id="bar-label" class="update-progress-label"></span></div>
    <button type="button" id="tip" class="btn-secondary" data-tooltip="Explains">Tip</button>
  </div>`;

before(async () => {
  [session, componentsScript] = await Promise.all([startSession(), bundleComponents()]);
  // A returning user: no first-run dialog stands in front of the fixture.
  await session.context.addInitScript(() => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
  });
  await session.page.route('**/__test/components.js', (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript', body: componentsScript }),
  );
});

after(async () => {
  await session?.close();
});

beforeEach(async () => {
  await openPage(session);
  await session.page.evaluate((html) => {
    document.getElementById('fixture')?.remove();
    document.querySelector('main, body').insertAdjacentHTML('afterbegin', html);
    // The states themselves are under test, not the easing between them.
    for (const element of document.querySelectorAll('#fixture .speed-card, #fixture .option-card')) element.style.transition = 'none';
  }, fixture);
  await session.page.addScriptTag({ url: '/__test/components.js' });
  await session.page.evaluate(() => {
    const select = document.getElementById('speed-select');
    window.__changes = [];
    select.addEventListener('change', () => window.__changes.push(select.value));
    window.__components.bindCardChoice(select, document.getElementById('speed-cards'), 'speed');
  });
});

const checkedCard = () =>
  session.page.evaluate(() => document.querySelector('#speed-cards input:checked')?.value ?? null);

test('the select behind a card choice is hidden from the eye and the keyboard', async () => {
  const select = await session.page.evaluate(() => {
    const element = document.getElementById('speed-select');
    const box = element.getBoundingClientRect();
    return { width: box.width, height: box.height, ariaHidden: element.getAttribute('aria-hidden'), tabIndex: element.tabIndex };
  });
  assert.deepEqual(select, { width: 1, height: 1, ariaHidden: 'true', tabIndex: -1 });
  assert.equal(await checkedCard(), 'realtime');
});

test('choosing a card writes the select and fires one change there', async () => {
  const cases = [
    { click: 'batch', value: 'batch', changes: ['batch'] },
    { click: 'realtime', value: 'realtime', changes: ['realtime'] },
  ];
  for (const { click, value, changes } of cases) {
    await session.page.evaluate(() => (window.__changes = []));
    await session.page.click(`#speed-cards input[value="${click}"] >> xpath=..`);
    assert.equal(await session.page.inputValue('#speed-select'), value, `after clicking ${click}`);
    assert.deepEqual(await session.page.evaluate(() => window.__changes), changes, `changes after ${click}`);
  }
});

test('a disabled card cannot be chosen', async () => {
  await session.page.click('#blocked-card', { force: true });
  assert.equal(await session.page.inputValue('#speed-select'), 'realtime');
  assert.deepEqual(await session.page.evaluate(() => window.__changes), []);
});

test('the keyboard moves the choice through the radios, and the card draws the focus ring', async () => {
  await session.page.focus('#speed-cards input[value="realtime"]');
  await session.page.keyboard.press('ArrowRight');
  assert.equal(await session.page.inputValue('#speed-select'), 'batch');
  assert.deepEqual(await session.page.evaluate(() => window.__changes), ['batch']);
  const ring = await session.page.evaluate(() => {
    const card = document.querySelector('#speed-cards input[value="batch"]').closest('.speed-card');
    const style = getComputedStyle(card);
    return [style.outlineStyle, style.outlineWidth];
  });
  assert.deepEqual(ring, ['solid', '2px']);
});

test('setting the select by code checks the matching card, whatever way it is set', async () => {
  const writes = [
    ['select.value = "batch"', 'batch'],
    ['select.selectedIndex = 0', 'realtime'],
    ['select.value = "flex"', 'flex'],
    ['select.value = "nothing-like-it"', null],
  ];
  for (const [statement, expected] of writes) {
    await session.page.evaluate((code) => {
      const select = document.getElementById('speed-select');
      new Function('select', code)(select);
    }, statement);
    assert.equal(await checkedCard(), expected, statement);
  }
  // Code that sets the select does not fire change: only the user's choice does.
  assert.deepEqual(await session.page.evaluate(() => window.__changes), []);
});

test('cards built from the select follow its options after the allowed set shrinks', async () => {
  const built = await session.page.evaluate(() => {
    const { buildCardChoices, restrictSelectOptions } = window.__components;
    const select = document.getElementById('speed-select');
    const container = document.getElementById('speed-cards');
    select.value = 'flex';
    restrictSelectOptions(select, (value) => value !== 'flex');
    buildCardChoices(select, container, { name: 'speed', title: (option) => option.value.toUpperCase() });
    return {
      value: select.value,
      titles: [...container.querySelectorAll('.speed-card-title')].map((node) => node.textContent),
      checked: container.querySelector('input:checked')?.value,
    };
  });
  assert.deepEqual(built, { value: 'batch', titles: ['REALTIME', 'BATCH'], checked: 'batch' });
  await session.page.click('#speed-cards input[value="realtime"] >> xpath=..');
  assert.deepEqual(await session.page.evaluate(() => window.__changes), ['realtime']);
});

test('card states are drawn from the radio', async () => {
  await session.page.click('#speed-cards input[value="batch"] >> xpath=..');
  await session.page.mouse.move(0, 0);
  const states = await session.page.evaluate(() => {
    const card = (value) => document.querySelector(`#speed-cards input[value="${value}"]`).closest('.speed-card');
    const style = (element) => getComputedStyle(element);
    const root = getComputedStyle(document.documentElement);
    const blocked = document.getElementById('blocked-card');
    return {
      checkedBorder: style(card('batch')).borderTopColor,
      checkedFill: style(card('batch')).backgroundColor,
      accent: root.getPropertyValue('--accent').trim(),
      blockedTitleOpacity: style(blocked.querySelector('.speed-card-title')).opacity,
      blockedBadges: style(blocked.querySelector('.speed-card-badges')).display,
      blockedReasonOpacity: style(blocked.querySelector('.speed-card-block-reason')).opacity,
      blockedCursor: style(blocked).cursor,
    };
  });
  assert.equal(states.checkedBorder, 'rgb(132, 104, 57)');
  assert.equal(states.checkedFill, 'rgb(239, 228, 204)');
  assert.equal(states.blockedTitleOpacity, '0.45');
  assert.equal(states.blockedBadges, 'none');
  assert.equal(states.blockedReasonOpacity, '1');
  assert.equal(states.blockedCursor, 'not-allowed');
});

test('a checked option card keeps its fill and only gains the accent border', async () => {
  const before = await session.page.evaluate(() => getComputedStyle(document.getElementById('option')).backgroundColor);
  await session.page.click('#option');
  await session.page.mouse.move(0, 0);
  const checked = await session.page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('option'));
    return [style.backgroundColor, style.borderTopColor];
  });
  assert.equal(before, 'rgb(255, 252, 245)');
  assert.deepEqual(checked, ['rgb(255, 252, 245)', 'rgb(132, 104, 57)']);
});

test('a disclosure keeps aria-expanded the opposite of is-collapsed', async () => {
  const states = await session.page.evaluate(() => {
    const button = document.getElementById('fold-btn');
    const section = document.getElementById('fold');
    window.__components.wireDisclosure(button, section);
    const seen = [];
    const look = () => ({
      expanded: button.getAttribute('aria-expanded'),
      collapsed: section.classList.contains('is-collapsed'),
      bodyShown: getComputedStyle(document.getElementById('fold-body')).display !== 'none',
    });
    seen.push(look());
    button.click();
    seen.push(look());
    button.click();
    seen.push(look());
    return seen;
  });
  assert.deepEqual(states, [
    { expanded: 'true', collapsed: false, bodyShown: true },
    { expanded: 'false', collapsed: true, bodyShown: false },
    { expanded: 'true', collapsed: false, bodyShown: true },
  ]);
});

test('the progress bar shows a value, or the sweep when the amount is unknown', async () => {
  const looks = await session.page.evaluate(() => {
    const bar = document.getElementById('bar');
    const label = document.getElementById('bar-label');
    const { setProgress } = window.__components;
    const seen = [];
    for (const [fraction, text] of [[0.4, '40%'], [1.7, 'done'], [null, 'working']]) {
      setProgress(bar, fraction, label, text);
      seen.push({ position: bar.position, label: label.textContent, sweep: getComputedStyle(bar).animationName });
    }
    return seen;
  });
  assert.deepEqual(looks, [
    { position: 0.4, label: '40%', sweep: 'none' },
    { position: 1, label: 'done', sweep: 'none' },
    { position: -1, label: 'working', sweep: 'progress-sweep' },
  ]);
});

test('a tooltip shows on keyboard focus after its delay, in inverted colours', async () => {
  await session.page.focus('#tip');
  const bubble = await session.page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('tip'), '::after');
    return { content: style.content, delay: style.transitionDelay, fill: style.backgroundColor, ink: style.color };
  });
  assert.equal(bubble.content, '"Explains"');
  assert.match(bubble.delay, /^0\.3s/);
  assert.equal(bubble.fill, 'rgb(31, 26, 20)');
  assert.equal(bubble.ink, 'rgb(250, 246, 236)');
});

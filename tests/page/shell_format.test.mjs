// The shared formatting helpers under node, with the real English catalogue.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { loadTextModules } from './i18n_node.mjs';

let world;
let format;

before(async () => {
  world = await loadTextModules({});
  world.i18n.initI18n();
  format = await import(new URL('../../web/scripts/shell/format.js', import.meta.url));
});

after(() => world?.restoreConsole());

test('formatMoney: the minus sign, the currency and two or four decimals', () => {
  const cases = [
    [[0.004], '$0.0040'],
    [[-1.5], '\u2212$1.50'],
    [[1234.5], '$1234.50'],
    [[0], '$0.00'],
    [[0.01], '$0.01'],
    [[0.00999], '$0.0100'],
    [[0.004, 'EUR'], '€0.0040'],
    [[-0.004, 'EUR'], '\u2212€0.0040'],
    [[12, 'USD'], '$12.00'],
  ];
  for (const [args, expected] of cases) assert.equal(format.formatMoney(...args), expected, `formatMoney(${args})`);
});

test('formatDuration: hours and minutes, minutes, or less than a minute', () => {
  const cases = [
    [125 * 60000, '2h 5m'],
    [5 * 60000, '5m'],
    [30000, 'less than a minute'],
    [59999, 'less than a minute'],
    [60000, '1m'],
    [3600000, '1h 0m'],
    [0, 'less than a minute'],
    [-90 * 60000, 'less than a minute'],
  ];
  for (const [ms, expected] of cases) assert.equal(format.formatDuration(ms), expected, `formatDuration(${ms})`);
});

test('escapeHtml escapes the five markup characters, the ampersand first', () => {
  const cases = [
    ['Tom & Jerry', 'Tom &amp; Jerry'],
    ['<img src=x onerror="a()">', '&lt;img src=x onerror=&quot;a()&quot;&gt;'],
    ["it's", 'it&#39;s'],
    ['&lt;', '&amp;lt;'],
    ['', ''],
  ];
  for (const [text, expected] of cases) assert.equal(format.escapeHtml(text), expected);
});

test('provider and language names', () => {
  const providers = [
    ['gemini', 'Google'],
    ['google', 'Google'],
    ['anthropic', 'Anthropic'],
    ['openrouter', 'OpenRouter'],
    ['custom', 'custom'],
    ['', 'the provider'],
    [undefined, 'the provider'],
    ['constructor', 'constructor'],
  ];
  for (const [id, expected] of providers) assert.equal(format.providerDisplayName(id), expected, String(id));
  assert.equal(format.languageDisplayName('Swedish'), 'Swedish');
  assert.equal(format.languageDisplayName(''), '');
  assert.equal(format.languageDisplayName(undefined), '');
});

test('a catalogue text set as markup gets its text values escaped, its counts kept', () => {
  const text = format.uiMarkup('reveal.failed.body', { path: '/tmp/<b>x</b>.epub', error: "it's \"bad\"" });
  assert.ok(text.includes('/tmp/&lt;b&gt;x&lt;/b&gt;.epub'), text);
  assert.ok(text.includes('it&#39;s &quot;bad&quot;'), text);
  assert.equal(format.uiMarkup('time.minutes', { minutes: 5 }), '5m');
});

// The catalogue rules that stop the page build, over small catalogues written to a
// temp folder.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { checkCatalogueFolder } from '../../tools/check_catalogues.mjs';

const checker = fileURLToPath(new URL('../../tools/check_catalogues.mjs', import.meta.url));
const locales = fileURLToPath(new URL('../../web/locales', import.meta.url));

const english = {
  'common.close': 'Close',
  'job.left': ' · roughly {{time}} left',
  'grid.done_one': '1 chapter done',
  'grid.done_other': '{{count}} chapters done',
  'prose.note': 'Keys stay <strong>on this computer</strong>, see <em>{{where}}</em>.',
};
const german = {
  'common.close': 'Schließen',
  'job.left': ' · noch etwa {{time}}',
  'grid.done_one': '1 Kapitel fertig',
  'grid.done_other': '{{count}} Kapitel fertig',
  'prose.note': 'Schlüssel bleiben <strong>auf diesem Rechner</strong>, siehe {{where}}.',
};

const json = (object) => `${JSON.stringify(object, null, 2)}\n`;
const without = (object, key) => Object.fromEntries(Object.entries(object).filter(([k]) => k !== key));

function withFolder(files, body) {
  const folder = mkdtempSync(path.join(tmpdir(), 'tarno-catalogues-'));
  try {
    for (const [name, text] of Object.entries(files)) writeFileSync(path.join(folder, name), text);
    return body(folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test('catalogue rules', async (t) => {
  const cases = [
    { name: 'a faithful translation passes', files: { 'de.json': json(german) }, want: [] },
    { name: 'English alone passes', files: {}, want: [] },
    {
      name: 'a key too many',
      files: { 'de.json': json({ ...german, 'common.extra': 'Extra' }) },
      want: ['de.json: has "common.extra", which English lacks'],
    },
    { name: 'a key too few', files: { 'de.json': json(without(german, 'common.close')) }, want: ['de.json: lacks "common.close"'] },
    {
      name: 'a non-string value',
      files: { 'de.json': json({ ...german, 'common.close': 3 }) },
      want: ['de.json: "common.close" is not a string'],
    },
    { name: 'an empty value', files: { 'de.json': json({ ...german, 'common.close': '' }) }, want: ['de.json: "common.close" is empty'] },
    {
      name: 'a changed placeholder set',
      files: { 'de.json': json({ ...german, 'job.left': ' · noch etwa {{zeit}}' }) },
      want: ['de.json: "job.left" has placeholders {zeit} where English has {time}'],
    },
    {
      name: 'a dropped placeholder',
      files: { 'de.json': json({ ...german, 'grid.done_other': 'Kapitel fertig' }) },
      want: ['de.json: "grid.done_other" has placeholders {} where English has {count}'],
    },
    {
      name: 'a tag its English text lacks',
      files: { 'de.json': json({ ...german, 'prose.note': 'Schlüssel <code>bleiben</code> hier, {{where}}.' }) },
      want: ['de.json: "prose.note" holds <code>, which its English text does not', 'de.json: "prose.note" holds </code>, which its English text does not'],
    },
    {
      name: 'markup where English has none',
      files: { 'de.json': json({ ...german, 'common.close': '<strong>Schließen</strong>' }) },
      want: ['de.json: "common.close" holds <strong>, which its English text does not', 'de.json: "common.close" holds </strong>, which its English text does not'],
    },
    {
      name: 'unbalanced markup',
      files: { 'de.json': json({ ...german, 'prose.note': 'Schlüssel <strong>bleiben hier, {{where}}.' }) },
      want: ['de.json: "prose.note" has unbalanced markup'],
    },
    {
      name: 'keys out of the English order',
      files: { 'de.json': json({ 'job.left': german['job.left'], ...without(german, 'job.left') }) },
      want: ['de.json: keys leave the English order at "job.left"'],
    },
    {
      name: 'a key twice',
      files: { 'de.json': json(german).replace('"common.close": "Schließen",', '"common.close": "Schließen",\n  "common.close": "Zu",') },
      want: ['de.json: "common.close" appears twice'],
    },
    { name: 'not JSON', files: { 'de.json': '{"common.close": ' }, want: [/^de\.json: not valid JSON \(/] },
    { name: 'not one object', files: { 'de.json': '["Schließen"]' }, want: ['de.json: must hold one JSON object'] },
    {
      name: 'English with a plural form alone',
      english: without(english, 'grid.done_other'),
      files: {},
      want: ['en.json: "grid.done_one" has no partner "grid.done_other"'],
    },
    {
      name: 'English with a bare plural base',
      english: { ...english, 'grid.done': 'done' },
      files: {},
      want: ['en.json: "grid.done" stands bare beside its plural forms'],
    },
    {
      name: 'English with a tag outside the markup set',
      english: { ...english, 'common.close': '<b>Close</b>' },
      files: {},
      want: ['en.json: "common.close" holds <b>, which its English text does not', 'en.json: "common.close" holds </b>, which its English text does not'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const breaches = withFolder({ 'en.json': json(c.english ?? english), ...c.files }, checkCatalogueFolder);
      assert.equal(breaches.length, c.want.length, breaches.join('\n'));
      c.want.forEach((want, index) => {
        if (want instanceof RegExp) assert.match(breaches[index], want);
        else assert.equal(breaches[index], want);
      });
    });
  }
});

test('the command fails with each breach on standard error, and passes clean folders', () => {
  const run = (folder) => spawnSync(process.execPath, [checker, folder], { encoding: 'utf8' });
  const broken = withFolder({ 'en.json': json(english), 'de.json': json(without(german, 'common.close')) }, run);
  assert.equal(broken.status, 1);
  assert.equal(broken.stderr, 'catalogue check: de.json: lacks "common.close"\n');
  const clean = withFolder({ 'en.json': json(english), 'de.json': json(german) }, run);
  assert.equal(clean.status, 0, clean.stderr);
});

test('the shipped catalogues keep the rules', () => {
  assert.deepEqual(checkCatalogueFolder(locales), []);
});

test('the review list names the texts with words left as in English', () => {
  const english = { 'common.close': 'Close', 'provider.openai': 'OpenAI', 'job.left': ' · roughly {{time}} left', 'stats.pair': '{{label}} ({{count}})', 'prose.bold': '<strong>{{name}}</strong>' };
  const german = { 'common.close': 'Close', 'provider.openai': 'OpenAI', 'job.left': ' · noch etwa {{time}}', 'stats.pair': '{{label}} ({{count}})', 'prose.bold': '<strong>{{name}}</strong>' };
  const run = withFolder({ 'en.json': json(english), 'de.json': json(german) }, (folder) =>
    spawnSync(process.execPath, [checker, '--same', folder], { encoding: 'utf8' }));
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'de.json: 2 text(s) as in English\n  common.close: Close\n  provider.openai: OpenAI\n');
});

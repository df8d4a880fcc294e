// The build's writing of the English texts into the markup, over small fixtures.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { writeEnglishTexts } from '../../tools/english_markup.mjs';

const english = {
  'a.close': 'Close & go',
  'a.quote': 'Say "hi"',
  'a.markup': '<strong>Keys</strong> stay here',
  'a.new': 'New text',
  'a.values': '{{count}} left',
  'a.nested': 'see $t(a.new)',
};

test('texts, attributes and markup are written as the page writes them', async (t) => {
  const cases = [
    {
      name: 'a text, escaped, replacing what the element held',
      html: '<p class="x" data-i18n="a.close">old <em>words</em></p>',
      want: '<p class="x" data-i18n="a.close">Close &amp; go</p>',
    },
    {
      name: 'attributes set or replaced, the others kept',
      html: '<button hidden title="it&rsquo;s" aria-label="old" data-i18n="[aria-label]a.quote;[placeholder]a.close">x</button>',
      want: '<button placeholder="Close & go" hidden title="it\u2019s" aria-label="Say &quot;hi&quot;" data-i18n="[aria-label]a.quote;[placeholder]a.close">x</button>',
    },
    {
      name: 'markup as it stands, after the plain text',
      html: '<p data-i18n="a.new" data-i18n-html="a.markup">old</p>',
      want: '<p data-i18n="a.new" data-i18n-html="a.markup"><strong>Keys</strong> stay here</p>',
    },
    {
      name: 'an element written anew loses the texts inside it, nested same-name elements counted',
      html: '<div data-i18n="a.new"><div><span data-i18n="a.close">x</span></div></div><div data-i18n="a.close">y</div>',
      want: '<div data-i18n="a.new">New text</div><div data-i18n="a.close">Close &amp; go</div>',
    },
    {
      name: 'comments are left alone',
      html: '<!-- <p data-i18n="a.new">x</p> --><p>y</p>',
      want: '<!-- <p data-i18n="a.new">x</p> --><p>y</p>',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => assert.deepEqual(await writeEnglishTexts(c.html, english), { html: c.want, errors: [] }));
  }
});

test('a text the build cannot write stops it, each named', async () => {
  const html = '<p data-i18n="a.missing">x</p><p data-i18n="a.values">x</p><i data-i18n="[title]a.nested">x</i><p data-i18n="a.new">y</p>';
  assert.deepEqual((await writeEnglishTexts(html, english)).errors, [
    'index.html names a.missing, which locales/en.json does not hold',
    'index.html names a.values, whose English text holds placeholders or nested texts',
    'index.html names a.nested, whose English text holds placeholders or nested texts',
  ]);
});

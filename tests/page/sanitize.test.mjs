// The HTML sanitiser in a real browser engine, on the page as it is built.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';
import { asReturningUser } from './shell_session.mjs';

let session;
const warnings = [];

before(async () => {
  session = await startSession();
  await asReturningUser(session);
  session.page.on('console', (message) => {
    if (message.type() === 'warning') warnings.push(message.text());
  });
  await openPage(session);
});

after(async () => {
  await session?.close();
});

function sanitize(fragments) {
  return session.page.evaluate((list) => Promise.all(list.map((f) => window.__TARNO_PAGE__.sanitizeHtml(f))), fragments);
}

test('elements that load or run anything go with their content; handlers and script URLs go', async () => {
  const cases = [
    ['<p>a<script>alert(1)</script>b</p>', '<p>ab</p>'],
    ['<p>one</p><style>p{color:red}</style><p>two</p>', '<p>one</p><p>two</p>'],
    ['<div><iframe src="x.html"><b>in</b></iframe><object data="a.swf">alt</object><embed src="b">c</div>', '<div>c</div>'],
    ['<p>a</p><noscript><p>n</p></noscript><template><p>t</p></template><xmp><p>x</p></xmp>ok', '<p>a</p>ok'],
    // What the parser puts in the head never reaches the body.
    ['<title>T</title><meta charset="x"><p>b</p>', '<p>b</p>'],
    ['<a href="JaVa\n script:alert(1)">text</a>', '<a>text</a>'],
    ['<a href=" &#x09;vbscript:msgbox(1)">v</a>', '<a>v</a>'],
    ['<a href="java\u00a0script:alert(1)">nbsp</a>', '<a>nbsp</a>'],
    ['<img src="pic.png" onerror="alert(1)">', '<img src="pic.png">'],
    ['<p onclick="a()" onfoo="b" data-note="1" class="c" id="n1" style="color: red">t</p>', '<p data-note="1" class="c" id="n1" style="color: red">t</p>'],
    ['<form><button formaction="javascript:alert(1)">go</button></form>', '<form><button>go</button></form>'],
    [
      '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
      '<svg><a><text>x</text></a></svg>',
    ],
    [
      '<svg><a href="#"><set attributeName="href" to="javascript:alert(1)"></set><animate attributeName="href" values="javascript:alert(2)"></animate><text>t</text></a></svg>',
      '<svg><a href="#"><text>t</text></a></svg>',
    ],
    ['<p>a<!-- hidden --></p><!-- b -->', '<p>a</p>'],
    ['<a href="https://example.org/page?q=1">web</a><img src="images/fig1.png" alt="Fig">', '<a href="https://example.org/page?q=1">web</a><img src="images/fig1.png" alt="Fig">'],
    ['<section epub:type="chapter"><math><mi>x</mi></math></section>', '<section epub:type="chapter"><math><mi>x</mi></math></section>'],
    ['', ''],
  ];
  const results = await sanitize(cases.map(([input]) => input));
  cases.forEach(([input, expected], i) => assert.equal(results[i], expected, JSON.stringify(input)));
  assert.deepEqual(warnings, []);
});

test('a chapter file yields its body: parsed as XHTML, else by pattern without its head', async () => {
  const wellFormed =
    '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>T</title>' +
    '<style>p{}</style></head><body class="c"><h1>One</h1><p>Text <script>x()</script>here</p></body></html>';
  const broken =
    '<?xml version="1.0"?>\n<!DOCTYPE html>\n<HTML lang="en"><head>\n<title>Hidden title</title>\n</head>\n' +
    '<BODY><h1>Two</h1><p>Unclosed <b>bold</p></BODY></html>';
  const results = await session.page.evaluate(
    (list) => Promise.all(list.map((c) => window.__TARNO_PAGE__.chapterHtmlToSafeHtml(c))),
    [wellFormed, broken, ''],
  );
  assert.equal(results[0], '<h1>One</h1><p>Text here</p>');
  assert.equal(results[1], '<h1>Two</h1><p>Unclosed <b>bold</b></p>');
  assert.equal(results[2], '');
});

test('a fragment that keeps changing is shown as escaped text, with one warning', async () => {
  warnings.length = 0;
  const result = await session.page.evaluate(() => {
    let round = 0;
    // Each pass wraps the fragment once more, as a serialiser that never agrees with its parser would.
    const restless = (fragment) => `<span data-round="${(round += 1)}">${fragment}</span>`;
    return window.__TARNO_PAGE__.settle('<b>1 < 2 & "x"</b>', restless);
  });
  assert.equal(result, '1 &lt; 2 &amp; &quot;x&quot;');
  assert.deepEqual(warnings, ['[sanitize] fragment did not settle in 3 rounds — rendering it as text']);
});

test('a link in book markup never takes the page elsewhere', async () => {
  const before = session.page.url();
  const hrefs = await session.page.evaluate(async () => {
    const host = document.createElement('div');
    host.id = 'book-host';
    host.innerHTML = await window.__TARNO_PAGE__.sanitizeHtml(
      '<a id="l1" href="chapter2.xhtml#p3">next</a><a id="l2" href="#note-1">note</a><a id="l3" href="file:///etc/passwd">f</a>' +
        '<svg><a id="l4" href="chapter3.xhtml"><text y="10">svg</text></a></svg><p id="note-1">n</p>',
    );
    document.body.append(host);
    return [...host.querySelectorAll('a')].map((a) => a.getAttribute('href'));
  });
  assert.deepEqual(hrefs, ['chapter2.xhtml#p3', '#note-1', 'file:///etc/passwd', 'chapter3.xhtml']);
  // Last in the bubbling order: whether the click's navigation was stopped is known as
  // soon as the click has been handled, with nothing to wait for afterwards.
  await session.page.evaluate(() => {
    window.linkClicks = [];
    window.addEventListener('click', (event) => window.linkClicks.push([event.target.closest('a')?.id, event.defaultPrevented]));
  });
  for (const id of ['l1', 'l3']) {
    await session.page.click(`#${id}`);
    await session.page.waitForFunction((n) => window.linkClicks.length === n, id === 'l1' ? 1 : 2);
  }
  assert.deepEqual(await session.page.evaluate(() => window.linkClicks), [['l1', true], ['l3', true]]);
  const followed = await session.page.evaluate(() =>
    document.getElementById('l4').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })),
  );
  assert.equal(followed, false, 'the SVG link is stopped too');
  assert.equal(session.page.url(), before);
  await session.page.click('#l2');
  assert.equal(session.page.url(), `${before}#note-1`);
  assert.equal(await session.page.evaluate(() => document.documentElement.dataset.booted), 'true');
});

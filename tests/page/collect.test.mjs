// The Collect tab on the page over a stand-in engine that answers each pile action from
// a file and notes what it was asked: selection, reordering, the book card, binding and
// the hand-off, and the rules that tell an address, Markdown and a long paste.
import { after, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { ceilingMs, eventually, openPage, shootPage } from './harness.mjs';
import { featureCalls, recordFeatures, returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

const scratch = mkdtempSync(path.join(tmpdir(), 'tarno-collect-page-'));
const asked = path.join(scratch, 'asked.log');
const engine = path.join(scratch, 'engine.sh');
// "pile <action> ..." answers reply-<action>.json; every call is noted, one line each.
writeFileSync(engine, `#!/bin/sh\necho "$*" >> "${asked}"\ncat "${scratch}/reply-$2.json" 2>/dev/null || echo '{"ok":false,"error":"no reply"}'\n`);
chmodSync(engine, 0o755);
after(() => rmSync(scratch, { recursive: true, force: true }));

const article = (id, title, extra = {}) => ({
  id, title, source_url: '', origin: 'paste', language: 'en', words: 300, chars: 2000, chapters: 1,
  added_at: '2026-12-01T10:00:00Z', bound_at: '', keep_original: false, dropped: [], warnings: [], root: `/tmp/${id}`, ...extra,
});
const threeArticles = [article('a1', 'First'), article('a2', 'Second'), article('a3', 'Third')];

function answer(action, reply) {
  writeFileSync(path.join(scratch, `reply-${action}.json`), JSON.stringify({ ok: true, error: null, ...reply }));
}
const askedLines = () => {
  try {
    return readFileSync(asked, 'utf8').trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

let session;
returningUserSession((s) => {
  session = s;
}, { env: { TARNO_SIDECAR: engine } });

const run = (fn, arg) => session.page.evaluate(fn, arg);

async function showPile(articles) {
  answer('list', { pile: articles, cover: null });
  await openPage(session);
  await run(() => window.__TARNO_PAGE__.switchTab('collect', { skipConfirm: true }));
  await session.page.waitForFunction((n) => document.querySelectorAll('#collect-list .collect-row').length === n,
    articles.length, { timeout: ceilingMs });
}

beforeEach(() => writeFileSync(asked, ''));

test('an address, Markdown and a long paste are told apart by their rules', async () => {
  await openPage(session);
  const results = await run(() => {
    const { looksLikeAddress, looksLikeMarkdown, isLongPaste, textToParagraphs } = window.__TARNO_PILE__.textRules;
    return {
      address: ['example.org/news/today?x=1', 'https://Example.org', 'mailto:a@b.org', 'ftp://x.org/a', 'localhost',
        'example.c', 'two words', 'sub.example.co.uk#top'].map(looksLikeAddress),
      markdown: ['# Heading\ntext', '- one bullet\nplain', '- one bullet\nsee [this](https://x.org)', '```\ncode', 'a | b\n--- | ---',
        'just **bold** text', 'plain text'].map(looksLikeMarkdown),
      long: [isLongPaste('x'.repeat(300)), isLongPaste('x'.repeat(301)), isLongPaste('one\ntwo')],
      paragraphs: textToParagraphs('One <b>\n\n  Two & more  \n'),
    };
  });
  assert.deepEqual(results.address, [true, true, false, false, false, false, false, true]);
  assert.deepEqual(results.markdown, [true, false, true, true, true, false, false]);
  assert.deepEqual(results.long, [false, true, true]);
  assert.equal(results.paragraphs, '<p>One &lt;b&gt;</p><p>Two &amp; more</p>');
});

test('shift-click ticks a range, and the selection limits the book card', async () => {
  await showPile([...threeArticles, article('a4', 'Fourth'), article('a5', 'Fifth')]);
  // A click on a row's tick box, as the user makes it (with Shift or without).
  const tick = (index, shiftKey = false) => run(([i, shift]) => {
    document.querySelector(`#collect-list .collect-row[data-index="${i}"] .collect-pick input`)
      .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, shiftKey: shift }));
  }, [index, shiftKey]);
  await tick(1);
  await tick(3, true);
  const picked = await run(() => [...document.querySelectorAll('.collect-row.is-picked')].map((r) => r.dataset.id));
  assert.deepEqual(picked, ['a2', 'a3', 'a4']);
  assert.equal(await run(() => document.getElementById('collect-selbar').hidden), false);
  assert.equal(await run(() => document.getElementById('collect-selcount').textContent), '3 selected');
  assert.equal(await run(() => document.querySelectorAll('#collect-toc li').length), 3);
  assert.equal(await run(() => document.getElementById('collect-bind-sub').textContent), en['collect.book.bindSubPicked']);
  await session.page.click('#collect-selnone');
  assert.equal(await run(() => document.getElementById('collect-selbar').hidden), true);
  // Shift with no earlier tick ticks that row alone.
  await tick(4, true);
  assert.deepEqual(await run(() => [...document.querySelectorAll('.collect-row.is-picked')].map((r) => r.dataset.id)), ['a5']);
});

test('dragging the first row below the last sends the order 2, 3, 1; a short drag sends nothing', async () => {
  await showPile(threeArticles);
  answer('order', { pile: [threeArticles[1], threeArticles[2], threeArticles[0]], cover: null });
  const grip = await session.page.$('#collect-list .collect-row[data-index="0"] .collect-grip');
  const from = await grip.boundingBox();
  await session.page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await session.page.mouse.down();
  await session.page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + 2);
  await session.page.mouse.up();
  assert.deepEqual(askedLines().filter((l) => l.startsWith('pile order')), []);
  const last = await (await session.page.$('#collect-list .collect-row[data-index="2"]')).boundingBox();
  await session.page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await session.page.mouse.down();
  await session.page.mouse.move(from.x + from.width / 2, from.y + 30, { steps: 4 });
  await session.page.mouse.move(from.x + from.width / 2, last.y + last.height + 10, { steps: 6 });
  await session.page.mouse.up();
  const order = await eventually(() => askedLines().filter((l) => l.startsWith('pile order')), ['pile order a2 a3 a1']);
  assert.deepEqual(order, ['pile order a2 a3 a1']);
  await eventually(() => run(() => document.querySelector('#collect-list .collect-row').dataset.id), 'a2');
});

test('the cost line, and an all-kept pile made into an EPUB without the Translate tab', async () => {
  await showPile(threeArticles);
  assert.match(await run(() => document.getElementById('collect-stat-cost').textContent), /^≈ \$\d+\.\d\d$/);
  assert.equal(await run(() => document.getElementById('collect-stat-cost-sub').textContent), en['collect.book.costSub']);
  const kept = threeArticles.map((a, i) => ({ ...a, keep_original: true, language: ['de', 'de-AT', 'de'][i] }));
  await showPile(kept);
  assert.equal(await run(() => document.getElementById('collect-bind-label').textContent), en['collect.bindKept']);
  assert.equal(await run(() => document.getElementById('collect-stat-cost').textContent), '—');
  assert.equal(await run(() => document.getElementById('collect-stat-cost-sub').textContent), en['collect.book.costKept']);
  answer('bind', { epub_path: '/tmp/bound/x/source.epub', preview_root: '/tmp/bound/x', title: 'Reading pile', chapters: 3, words: 900, pile: kept, cover: null });
  await session.page.click('#collect-bind-btn');
  await eventually(() => askedLines().filter((l) => l.startsWith('pile bind')), ['pile bind a1 a2 a3 --title Reading pile --language de']);
  assert.deepEqual(askedLines().filter((l) => l.startsWith('pile bind')), ['pile bind a1 a2 a3 --title Reading pile --language de']);
  assert.equal(await run(() => window.__TARNO_PAGE__.page.currentTab), 'collect');
  await eventually(() => run(() => document.querySelector('#collect-msg .collect-reveal') !== null), true);
});

test('binding hands the book to the Translate tab with the kept article told apart', async () => {
  const pile = threeArticles.map((a, i) => ({ ...a, keep_original: i === 2 }));
  await showPile(pile);
  await recordFeatures(session, ['openBoundBook']);
  answer('bind', { epub_path: '/tmp/bound/y/source.epub', preview_root: '/tmp/bound/y', title: 'Reading pile', chapters: 3, words: 900, pile, cover: null });
  await session.page.click('#collect-bind-btn');
  const calls = await eventually(async () => (await featureCalls(session)).length, 1);
  assert.equal(calls, 1);
  const [[name, reply, prefixes]] = await featureCalls(session);
  assert.equal(name, 'openBoundBook');
  assert.equal(reply.epub_path, '/tmp/bound/y/source.epub');
  assert.deepEqual(prefixes, ['a003_']);
  assert.deepEqual(askedLines().filter((l) => l.startsWith('pile bind')), ['pile bind a1 a2 a3 --title Reading pile']);
  assert.equal(await run(() => window.__TARNO_PAGE__.page.currentTab), 'translate');
});

test('the paste dialog keeps remote pictures as markers and needs words to add', async () => {
  await showPile(threeArticles);
  await session.page.click('#collect-paste-btn');
  await session.page.waitForSelector('#paste-dialog[open]');
  await session.page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/html', '<h2 style="color:red">A title</h2><p onclick="x()">Words here <img src="https://example.org/p.png" alt="a heron"> <img src="rel.png"></p>');
    document.getElementById('paste-body').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await session.page.waitForSelector('#paste-body .paste-pic');
  const body = await run(() => document.getElementById('paste-body').innerHTML);
  assert.match(body, /data-tarno-remote="https:\/\/example.org\/p.png"/);
  assert.doesNotMatch(body, /onclick|style=|rel\.png/);
  assert.equal(await run(() => document.getElementById('paste-confirm').disabled), false);
  await shootPage(session, 'collect-paste-dialog');
  // Only a pasted picture: no words, so no Add.
  await run(() => {
    document.getElementById('paste-body').innerHTML = '<figure><img src="data:image/png;base64,iVBORw0KGgo="></figure>';
    document.getElementById('paste-body').dispatchEvent(new Event('input'));
  });
  assert.equal(await run(() => document.getElementById('paste-confirm').disabled), true);
  await session.page.keyboard.press('Escape');
});

test('Fetch waits for an address, sends it trimmed, and is offered again once the engine has answered', async () => {
  await showPile(threeArticles);
  await session.page.click('#collect-paste-btn');
  await session.page.waitForSelector('#paste-dialog[open]');
  const fetchOffered = () => run(() => !document.getElementById('paste-fetch-btn').disabled);
  assert.equal(await fetchOffered(), false, 'no address, no Fetch');
  await session.page.fill('#paste-url', '   ');
  assert.equal(await fetchOffered(), false, 'blanks are no address');
  await session.page.fill('#paste-url', '  https://example.org/story  ');
  assert.equal(await fetchOffered(), true);
  await session.page.click('#paste-fetch-btn');
  await session.page.waitForFunction(() => !document.getElementById('paste-msg').hidden
    && document.getElementById('paste-msg').classList.contains('is-error'), null, { timeout: ceilingMs });
  assert.ok(askedLines().some((line) => line.endsWith('fetch-article https://example.org/story')), askedLines().join('\n'));
  assert.equal(await fetchOffered(), true, 'offered again after a refusal');
  await session.page.keyboard.press('Escape');
});

test('the tab with a pile, for the screenshots', async () => {
  await showPile(threeArticles.map((a, i) => ({ ...a, keep_original: i === 1, source_url: i === 0 ? 'https://www.example.org/a' : '' })));
  await shootPage(session, 'collect-tab');
});

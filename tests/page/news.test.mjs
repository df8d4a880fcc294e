// The News dialog against a loopback stand-in of the web service: the unread dot, the
// notices as text only, the offline and empty hints, the provider status rows, and the
// newest notice remembered as seen.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { eventually, openPage, startSession } from './harness.mjs';

const day = (n) => `2024-05-${String(n).padStart(2, '0')}T09:00:00Z`;
const epoch = (n) => Date.parse(day(n)) / 1000;

const newsFeed = {
  schema: 1,
  items: [
    {
      id: 'older',
      published_at: day(1),
      severity: 'release',
      title: { en: 'Tarno 0.4.5' },
      body: { en: 'Line one\nLine two' },
      link: 'https://tarno.app/releases',
    },
    {
      id: 'hostile',
      published_at: day(3),
      severity: 'issue',
      title: { en: '<img src=x onerror="window.__pwned=1">Gemini slow' },
      body: { en: '<script>window.__pwned=2</script>Use batch meanwhile.' },
      link: 'javascript:window.__pwned=3',
    },
    { id: 'not-mine', published_at: day(2), providers: ['anthropic'], title: { en: 'Hidden' }, body: { en: '' } },
  ],
};

const statusFeed = {
  schema: 1,
  generated_at: 'not a date',
  providers: {
    openai: {
      checked_at: day(3),
      source: 'https://status.openai.com',
      realtime: 'degraded',
      batch: 'outage',
      readable: true,
      incident: 'Elevated errors',
    },
    gemini: { checked_at: day(3), source: 'https://status.cloud.google.com', realtime: 'unknown', batch: null, readable: false },
    anthropic: { checked_at: day(3), source: 'https://status.anthropic.com', realtime: 'operational', readable: true },
  },
};

let service;
let answers;
let session;

before(async () => {
  answers = { '/news.json': JSON.stringify(newsFeed), '/status.json': JSON.stringify(statusFeed) };
  service = createServer((req, res) => {
    const body = answers[req.url];
    if (body === undefined) {
      res.writeHead(500).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(body);
  });
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
  session = await startSession({
    env: { TARNO_TEST_SERVICE_URL: `http://127.0.0.1:${service.address().port}`, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' },
    keys: { openai: 'sk-test-openai', gemini: 'test-gemini' },
  });
  await session.context.addInitScript(() => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
  });
});

after(async () => {
  await session?.close();
  await new Promise((resolve) => service?.close(resolve));
});

const badgeHidden = () => session.page.evaluate(() => document.getElementById('news-badge').hidden);

test('the unread dot comes with the load, notices show as text newest first, and opening marks them seen', async () => {
  await openPage(session);
  assert.equal(await eventually(badgeHidden, false), false);
  await session.page.click('#news-btn');
  const shown = await session.page.evaluate(() => ({
    open: document.getElementById('news-dialog').open,
    items: [...document.querySelectorAll('#news-list .news-item')].map((li) => ({
      classes: li.className,
      title: li.querySelector('.news-item-title').textContent,
      body: li.querySelector('.news-item-body').textContent,
      readMore: li.querySelectorAll('.news-item-link').length,
      markup: li.querySelectorAll('img, script').length,
    })),
    hints: ['news-loading', 'news-empty', 'news-offline'].filter((id) => !document.getElementById(id).hidden),
    pwned: window.__pwned ?? null,
    badge: document.getElementById('news-badge').hidden,
  }));
  assert.deepEqual(shown, {
    open: true,
    items: [
      {
        classes: 'news-item news-item--issue news-item-unread',
        title: '<img src=x onerror="window.__pwned=1">Gemini slow',
        body: '<script>window.__pwned=2</script>Use batch meanwhile.',
        readMore: 0,
        markup: 0,
      },
      { classes: 'news-item news-item--release news-item-unread', title: 'Tarno 0.4.5', body: 'Line one\nLine two', readMore: 1, markup: 0 },
    ],
    hints: [],
    pwned: null,
    badge: true,
  });
  const store = path.join(session.data, 'Tarno', 'ui_prefs.json');
  const stored = await eventually(() => {
    try {
      return JSON.parse(readFileSync(store, 'utf8')).newsLastSeenAt;
    } catch {
      return null;
    }
  }, epoch(3));
  assert.equal(stored, epoch(3));

  const rows = await session.page.evaluate(() => ({
    section: !document.getElementById('status-section').hidden,
    rows: [...document.querySelectorAll('#status-list .news-status-row')].map((li) => ({
      dot: li.querySelector('.news-status-dot').className,
      provider: li.querySelector('.news-status-provider').textContent,
      modes: li.querySelector('.news-status-modes').textContent,
      link: li.querySelector('.btn-link')?.textContent ?? null,
    })),
    asOf: document.getElementById('status-asof').textContent,
  }));
  assert.equal(rows.section, true);
  assert.deepEqual(rows.rows.map((r) => r.dot), ['news-status-dot is-unknown', 'news-status-dot is-outage']);
  assert.match(rows.rows[0].modes, /^Google publishes no status/);
  assert.equal(rows.rows[1].modes, 'Elevated errors — Realtime degraded · Batch down');
  assert.equal(rows.rows[1].link, 'Status page →');
  assert.match(rows.asOf, /^Read from the providers not a date ago\./);
  assert.deepEqual(session.problems, []);
});

test('seen notices leave no dot on the next launch; offline the cached list shows with the offline hint', async () => {
  answers = {};
  await openPage(session);
  await session.page.click('#news-btn');
  const hints = () =>
    session.page.evaluate(() => ['news-loading', 'news-empty', 'news-offline'].filter((id) => !document.getElementById(id).hidden));
  assert.deepEqual(await eventually(hints, ['news-offline']), ['news-offline']);
  const state = await session.page.evaluate(() => ({
    items: document.querySelectorAll('#news-list .news-item').length,
    unread: document.querySelectorAll('#news-list .news-item-unread').length,
    status: !document.getElementById('status-section').hidden,
  }));
  assert.deepEqual(state, { items: 2, unread: 0, status: true });
  assert.equal(await badgeHidden(), true);
});

// The News dialog in the real window, fed by a loopback stand-in of the web service: the
// notices that concern this user with an unread mark, the status of the providers the
// user has keys for, and a hostile feed item shown as plain text with no link.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test, before, after } from 'node:test';

import { reload, shoot } from './road_kit.mjs';
import { bootedWindow } from './webdriver.mjs';

const now = Date.now();
const iso = (msAgo) => new Date(now - msAgo).toISOString().replace(/\.\d{3}Z$/, 'Z');
const newsFeed = {
  schema: 1,
  items: [
    { id: 'release', published_at: iso(3600e3), severity: 'release', title: { en: 'Tarno 0.5.0 is out' },
      body: { en: 'Chapters start sooner, and the glossary editor remembers its filters.' }, link: 'https://tarno.app/releases' },
    { id: 'issue', published_at: iso(7200e3), severity: 'issue', providers: ['openai'], title: { en: 'Slow batches at OpenAI' },
      body: { en: 'Batch jobs take up to a day to finish this week.' } },
    { id: 'hostile', published_at: iso(86400e3), title: { en: '<img src=x onerror="window.__pwned = 1">Read me' },
      body: { en: '<script>window.__pwned = 1</script>Plain words.' }, link: 'javascript:window.__pwned=1' },
    { id: 'not-mine', published_at: iso(1800e3), providers: ['deepseek'], title: { en: 'DeepSeek maintenance' }, body: { en: 'Tonight.' } },
  ],
};
const statusEntry = (realtime, batch, source) =>
  ({ checked_at: iso(120e3), source, realtime, batch, combined: false, readable: true });
const statusFeed = {
  schema: 1,
  generated_at: iso(60e3),
  providers: {
    openai: statusEntry('operational', 'degraded', 'https://status.openai.com'),
    anthropic: statusEntry('operational', null, 'https://status.anthropic.com'),
    deepseek: statusEntry('outage', null, 'https://status.deepseek.com'),
  },
};

let server;
let base = '';
before(async () => {
  server = createServer((req, res) => {
    const body = { '/news.json': newsFeed, '/status.json': statusFeed }[req.url];
    res.statusCode = body ? 200 : 404;
    res.end(body ? JSON.stringify(body) : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

const window = bootedWindow(process.env.TARNO_BIN, {
  returningUser: true,
  env: {
    get TARNO_TEST_SERVICE_URL() { return base; },
    ...(process.env.TARNO_SHOTS_SCHEME === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {}),
  },
});

test('News shows what concerns this user, the status of their providers, and hostile text as text', async () => {
  const { session } = window;
  const saved = await session.executeAsync(
    `const done = arguments[0];
     const { invoke } = window.__TARNO_IPC__;
     invoke('save_key', { provider: 'openai', key: 'sk-e2e-news' })
       .then(() => invoke('save_key', { provider: 'anthropic', key: 'sk-ant-e2e-news' }))
       .then(() => invoke('get_key_statuses'))
       .then(done, (e) => done({ error: String(e) }));`,
  );
  assert.equal(saved?.statuses?.openai, true, JSON.stringify(saved));
  await reload(session);

  // The load after start marks the button with the unread dot.
  await session.waitFor("return document.getElementById('news-badge').hidden === false");
  await session.execute("document.getElementById('news-btn').click()");
  await session.waitFor("return document.getElementById('news-dialog').open && document.querySelectorAll('#news-list .news-item').length > 0");

  const shown = await session.execute(`
    return {
      titles: [...document.querySelectorAll('#news-list .news-item-title')].map((e) => e.textContent),
      links: [...document.querySelectorAll('#news-list .news-item')].map((e) => e.querySelector('.news-item-link') !== null),
      unread: document.querySelectorAll('#news-list .news-item-unread').length,
      markup: document.querySelectorAll('#news-list img, #news-list script').length,
      status: [...document.querySelectorAll('#status-list .news-status-row')].map((e) =>
        [e.querySelector('.news-status-provider').textContent, e.querySelector('.news-status-dot').className]),
      badge: document.getElementById('news-badge').hidden,
    };`);
  assert.deepEqual(shown.titles, ['Tarno 0.5.0 is out', 'Slow batches at OpenAI', '<img src=x onerror="window.__pwned = 1">Read me']);
  assert.deepEqual(shown.links, [true, false, false]);
  assert.equal(shown.unread, 3);
  assert.equal(shown.markup, 0);
  assert.equal(await session.execute('return window.__pwned === undefined'), true);
  // Only the providers with a key, worst state first in each dot.
  assert.deepEqual(shown.status.map(([name]) => name).sort(), ['Anthropic', 'OpenAI']);
  assert.ok(shown.status.some(([name, dot]) => name === 'OpenAI' && dot.includes('is-degraded')));
  // Opening the dialog marks the news as seen.
  assert.equal(shown.badge, true);
  await shoot(session, 'news-dialog');
});

// The page's command bridge against the real dispatcher, served by the development host.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';

import { ceilingMs, openPage, startSession } from './harness.mjs';

let session;

before(async () => {
  session = await startSession();
  await openPage(session);
});

after(async () => {
  await session?.close();
});

// Runs invoke in the page; a rejection comes back as {error}.
function call(name, args) {
  return session.page.evaluate(
    async ([n, a]) => {
      try {
        return { value: await window.__TARNO_IPC__.invoke(n, a) };
      } catch (error) {
        return { error, type: typeof error };
      }
    },
    [name, args],
  );
}

test('argument and name errors reach the page as the exact texts', async () => {
  const cases = [
    ['ui_flag_get', {}, 'invalid args `name` for command `ui_flag_get`: command ui_flag_get missing required key name'],
    ['Pile', {}, 'Command Pile not found'],
    ['piles', {}, 'Command piles not found'],
    ['pile ', {}, 'Command pile  not found'],
    ['set_dock_progress', { running: true, percent: 'x' },
      'invalid args `percent` for command `set_dock_progress`: invalid type: string "x", expected a number'],
    ['structure_passes', { epubId: '0123456789ab', root: '/nowhere', model: 'm', channel: { __TARNO_CHANNEL__: 1 } },
      'Command structure_passes not found'],
  ];
  for (const [name, args, text] of cases) {
    assert.deepEqual(await call(name, args), { error: text, type: 'string' }, name);
  }
  assert.deepEqual(await call('test:echo', { value: { a: [1, null, 'ü'] } }), { value: { a: [1, null, 'ü'] } });
  assert.deepEqual(await call('ui_flag_set', { name: 'libraryIntroSeen', value: true }), { value: null });
  assert.deepEqual(await call('ui_flag_get', { name: 'libraryIntroSeen' }), { value: true });
  assert.deepEqual(session.problems, []);
});

test('a channel delivers every message in order, from several native threads, then ends', async () => {
  const result = await session.page.evaluate(async (ceiling) => {
    const { Channel, invoke } = window.__TARNO_IPC__;
    const received = [];
    const channel = new Channel((message) => received.push(message));
    const answer = await invoke('test:channel', { count: 100, threads: 4, channel });
    const deadline = Date.now() + ceiling;
    while (!channel.ended && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return { answer, ended: channel.ended, received };
  }, ceilingMs);
  assert.equal(result.answer, 100);
  assert.equal(result.ended, true);
  assert.equal(result.received.length, 100);
  for (let thread = 0; thread < 4; thread += 1) {
    const seqs = result.received.filter((m) => m.thread === thread).map((m) => m.seq);
    assert.deepEqual(seqs, [...seqs.keys()], `thread ${thread} in the order it sent`);
  }
});

test('early messages wait for their predecessors; a replaced handler gets nothing more', async () => {
  const result = await session.page.evaluate(() => {
    const ipc = window.__TARNO_IPC__;
    const ordered = [];
    const channel = new ipc.Channel((m) => ordered.push(m));
    ipc.channel(channel.id, 2, 'c');
    ipc.end(channel.id, 4);
    ipc.channel(channel.id, 0, 'a');
    const midway = [...ordered];
    ipc.channel(channel.id, 1, 'b');
    ipc.channel(channel.id, 3, 'd');
    ipc.channel(channel.id, 4, 'after the end');

    const first = [];
    const replaced = new ipc.Channel((m) => {
      first.push(m);
      replaced.onmessage = () => {};
    });
    for (let i = 0; i < 5; i += 1) ipc.channel(replaced.id, i, i);
    return { midway, ordered, ended: channel.ended, first };
  });
  assert.deepEqual(result.midway, ['a']);
  assert.deepEqual(result.ordered, ['a', 'b', 'c', 'd']);
  assert.equal(result.ended, true);
  assert.deepEqual(result.first, [0]);
});

test('plugin commands: refused outside the grant, opener only for web, mail and phone links', async () => {
  await session.control('record');
  assert.deepEqual(await call('plugin:window|set_title', { title: 'x' }), {
    error: 'Command plugin:window|set_title not allowed by ACL',
    type: 'string',
  });
  assert.deepEqual(await call('plugin:shell|spawn', {}), {
    error: 'Command plugin:shell|spawn not allowed by ACL',
    type: 'string',
  });
  assert.deepEqual(await call('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
    error: 'Not allowed to open url file:///etc/passwd',
    type: 'string',
  });
  assert.deepEqual(await call('plugin:opener|open_url', { url: 'https://example.com/help' }), { value: null });
  assert.deepEqual((await session.control('record')).opened_urls, ['https://example.com/help']);
});

test('dialogs answer from the script and window events reach a listener', async () => {
  await session.control('dialogs', [{ paths: ['/books/a.epub'] }, { confirmed: true }]);
  const result = await session.page.evaluate(async () => {
    const { invoke, Channel } = window.__TARNO_IPC__;
    const events = [];
    window.dropEvents = events;
    await invoke('plugin:event|listen', { event: 'drag-drop', handler: new Channel((e) => events.push(e)) });
    const picked = await invoke('plugin:dialog|open', { title: 'Pick', filters: [{ name: 'EPUB', extensions: ['epub'] }] });
    const confirmed = await invoke('plugin:dialog|message', { message: 'Sure?', buttons: 'okCancel' });
    const cancelled = await invoke('plugin:dialog|save', { defaultPath: '/books/b.epub' });
    return { picked, confirmed, cancelled, version: await invoke('plugin:app|version'), events };
  });
  assert.deepEqual(result, { picked: '/books/a.epub', confirmed: true, cancelled: null, version: '0.4.5', events: [] });
  await session.control('emit', { event: 'drag-drop', payload: { type: 'drop', paths: ['/books/c.epub'] } });
  await session.page.waitForFunction(() => window.dropEvents.length === 1);
  assert.deepEqual(await session.page.evaluate(() => window.dropEvents), [{ type: 'drop', paths: ['/books/c.epub'] }]);
});

test('a page from another origin cannot call any command', async () => {
  const foreign = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  try {
    await session.control('record');
    const other = await session.context.newPage();
    await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const attempts = await other.evaluate(async (host) => {
      const target = new URL('__tarno/ipc/plugin%3Aopener%7Copen_url', host).href;
      const body = JSON.stringify({ url: 'https://example.com/stolen' });
      const outcomes = [];
      for (const init of [
        { method: 'POST', body },
        { method: 'POST', body, mode: 'no-cors' },
        { method: 'POST', body, headers: { 'X-Tarno-Token': 'guess' } },
      ]) {
        try {
          const response = await fetch(target, init);
          outcomes.push(response.type === 'opaque' ? 'opaque' : `status ${response.status}`);
        } catch {
          outcomes.push('blocked');
        }
      }
      return outcomes;
    }, session.url);
    await other.close();
    assert.deepEqual(attempts, ['blocked', 'opaque', 'blocked']);
    assert.deepEqual((await session.control('record')).opened_urls, []);
  } finally {
    foreign.close();
  }
});

// Commands, channels and page permissions in the real window under Xvfb. The system's
// URL handler is a recorder script registered for web, mail and phone links.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dragOntoWindow } from './drag.mjs';
import { pressInDialog } from './app_process.mjs';
import { recordingHandlerEnv } from './fixtures.mjs';
import { bootedWindow, ceilingMs } from './webdriver.mjs';

const TARNO = process.env.TARNO_BIN;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let openedFile;

// The system's handler of http, https, mailto and tel records each URL it is given.
function installUrlRecorder(dir) {
  openedFile = join(dir, 'opened');
  return recordingHandlerEnv(dir, openedFile, ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`));
}

const MARK = 'https://example.com/mark-';
let marks = 0;

// The URLs handed to the system so far, once there are `expected` of them and a mark
// opened after them has arrived as well: an open that was still on its way would
// have been handed over before the mark. Marks are left out.
async function openedUrls(expected) {
  const read = () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []);
  const opened = () => read().filter((url) => !url.startsWith(MARK));
  const deadline = Date.now() + ceilingMs;
  while (opened().length < expected && Date.now() < deadline) await sleep(50);
  marks += 1;
  const mark = `${MARK}${marks}`;
  assert.deepEqual(await call('plugin:opener|open_url', { url: mark }), { value: null });
  while (!read().includes(mark) && Date.now() < deadline) await sleep(50);
  assert.ok(read().includes(mark), 'the mark reached the system');
  return opened();
}

const handlers = mkdtempSync(join(tmpdir(), 'tarno-e2e-handlers-'));
// The state database's folder is the data folder the static replies are read from.
const app = bootedWindow(TARNO, {
  env: { ...installUrlRecorder(handlers), TARNO_STATE_DB: join(handlers, 'state.db') },
  returningUser: true,
});
after(() => rmSync(handlers, { recursive: true, force: true }));

// Runs invoke in the page; a rejection comes back as {error}.
function call(name, args) {
  return app.session.executeAsync(
    `const [name, args, done] = arguments;
     window.__TARNO_IPC__.invoke(name, args).then(
       (value) => done({ value }), (error) => done({ error, type: typeof error }));`,
    [name, args],
  );
}

test('argument and name errors reach the page as the exact texts', async () => {
  const cases = [
    ['ui_flag_get', {}, 'invalid args `name` for command `ui_flag_get`: command ui_flag_get missing required key name'],
    ['Pile', {}, 'Command Pile not found'],
    ['piles', {}, 'Command piles not found'],
    ['pile ', {}, 'Command pile  not found'],
  ];
  for (const [name, args, text] of cases) {
    assert.deepEqual(await call(name, args), { error: text, type: 'string' }, name);
  }
  assert.deepEqual(await call('test:echo', { value: ['ü', 2] }), { value: ['ü', 2] });
});

test('a static reply hands over a ready file of the data folder as it stands', async () => {
  writeFileSync(join(handlers, 'reply.json'), '{"b":[1,"\u00fc"],"a":null}');
  assert.deepEqual(await call('test:static', { name: 'reply.json' }), { value: { b: [1, 'ü'], a: null } });
  for (const name of ['../reply.json', 'sub/reply.json', '..', '', 'missing.json']) {
    const answer = await call('test:static', { name });
    assert.equal(answer.type, 'string', name);
    assert.match(answer.error, /^test:static/, name);
  }
});

test('synchronous calls complete in the order sent, asynchronous ones as they finish', async () => {
  const order = await app.session.executeAsync(
    `const done = arguments[0];
     const { invoke } = window.__TARNO_IPC__;
     const order = [];
     const track = (p, tag) => p.then(() => order.push(tag), () => order.push(tag + ' failed'));
     Promise.all([
       track(invoke('test:sleep', { ms: 400, tag: 'slow' }), 'slow'),
       track(invoke('test:sleep', { ms: 10, tag: 'fast' }), 'fast'),
       track(invoke('test:fail', { message: 'boom' }), 'fail'),
       track(invoke('test:echo', { value: 1 }), 'sync 1'),
       track(invoke('test:echo', { value: 2 }), 'sync 2'),
     ]).then(() => done(order));`,
  );
  assert.deepEqual(order.filter((t) => t.startsWith('sync')), ['sync 1', 'sync 2']);
  assert.ok(order.indexOf('fast') < order.indexOf('slow'), order.join(', '));
  assert.ok(order.includes('fail failed'));
});

test('a channel delivers 100 messages from four native threads in order, then ends', async () => {
  const result = await app.session.executeAsync(
    `const done = arguments[0];
     const { Channel, invoke } = window.__TARNO_IPC__;
     const received = [];
     const channel = new Channel((m) => received.push(m));
     const first = [];
     const replaced = new Channel((m) => { first.push(m); replaced.onmessage = () => {}; });
     Promise.all([
       invoke('test:channel', { count: 100, threads: 4, channel }),
       invoke('test:channel', { count: 10, threads: 2, channel: replaced }),
     ]).then(async (answers) => {
       const deadline = Date.now() + ${ceilingMs};
       while (!(channel.ended && replaced.ended) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
       done({ answers, ended: channel.ended, received, first });
     });`,
  );
  assert.deepEqual(result.answers, [100, 10]);
  assert.equal(result.ended, true);
  assert.equal(result.received.length, 100);
  for (let thread = 0; thread < 4; thread += 1) {
    const seqs = result.received.filter((m) => m.thread === thread).map((m) => m.seq);
    assert.deepEqual(seqs, [...seqs.keys()], `thread ${thread}`);
  }
  assert.equal(result.first.length, 1);
});

test('plugin commands outside the grant are refused; the opener takes only web, mail and phone links', async () => {
  assert.deepEqual(await call('plugin:window|set_title', { title: 'x' }), {
    error: 'Command plugin:window|set_title not allowed by ACL',
    type: 'string',
  });
  assert.deepEqual(await call('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
    error: 'Not allowed to open url file:///etc/passwd',
    type: 'string',
  });
  assert.deepEqual(await call('plugin:opener|open_url', { url: 'https://example.com/help' }), { value: null });
  assert.deepEqual(await openedUrls(1), ['https://example.com/help']);
  assert.deepEqual(await call('plugin:app|version', {}), { value: '0.4.5' });
});

test('native dialogs answer what the user chose', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-save-'));
  try {
    const cases = [
      ['plugin:dialog|message', { title: 'Go on', message: 'Sure?', buttons: 'okCancel' }, 'Go on', 'Return', true],
      ['plugin:dialog|message', { title: 'Go on', message: 'Sure?', buttons: 'okCancel' }, 'Go on', 'Escape', false],
      ['plugin:dialog|save', { title: 'Save as', defaultPath: join(folder, 'out.epub') }, 'Save as', 'Return',
        join(folder, 'out.epub')],
      ['plugin:dialog|save', { title: 'Save as', defaultPath: join(folder, 'out.epub') }, 'Save as', 'Escape', null],
    ];
    for (const [name, args, title, key, expected] of cases) {
      const answer = call(name, args);
      await pressInDialog(title, key);
      assert.deepEqual(await answer, { value: expected }, `${name} ${key}`);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a file dragged onto the window reaches the page with its path, and the view stays', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'tarno-e2e-drop-'));
  const file = join(folder, 'Dropped book.epub');
  writeFileSync(file, 'not really a book');
  try {
    await dragOntoWindow([file], {
      ready: () =>
        app.session.executeAsync(
          `const done = arguments[0];
           window.dropEvents = [];
           const { invoke, Channel } = window.__TARNO_IPC__;
           invoke('plugin:event|listen', { event: 'drag-drop', handler: new Channel((e) => window.dropEvents.push(e)) })
             .then(done, done);`,
        ),
      dropped: () => app.session.waitFor("return window.dropEvents.some((e) => e.type === 'drop')"),
    });
    const events = await app.session.execute('return window.dropEvents');
    const types = events.map((e) => e.type);
    assert.equal(types[0], 'enter');
    assert.ok(!types.includes('leave'), types.join(' '));
    assert.equal(types.at(-1), 'drop');
    assert.deepEqual(events.at(-1).paths, [file]);
    assert.equal(await app.session.execute('return location.href'), 'tarno://localhost/index.html');
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('the view stays on its own pages and hands links to the system', async () => {
  let hits = 0;
  const foreign = createServer((req, res) => {
    hits += 1;
    res.setHeader('Content-Type', 'text/html');
    res.end('<script>fetch("ipc://localhost/test:echo", {method: "POST", body: "{}"})</script>');
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  try {
    const before = (await openedUrls(0)).length;
    const link = `http://127.0.0.1:${foreign.address().port}/elsewhere`;
    await app.session.execute(
      `const a = document.createElement('a');
       a.id = 'outside-link'; a.href = arguments[0]; a.textContent = 'outside';
       document.body.prepend(a);`,
      [link],
    );
    await app.session.click(await app.session.find('#outside-link'));
    await app.session.execute('location.href = arguments[0] + "?scripted"', [link]);
    // Both navigations were decided once both links reached the system.
    assert.deepEqual((await openedUrls(before + 2)).slice(before), [link, `${link}?scripted`]);
    assert.equal(await app.session.execute('return location.href'), 'tarno://localhost/index.html');
    assert.equal(hits, 0);
    assert.deepEqual(await call('test:echo', { value: 'still here' }), { value: 'still here' });
  } finally {
    foreign.close();
  }
});

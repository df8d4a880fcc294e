// The drop router on the real page: drag-and-drop events go through the real
// subscription (the development host emits them on the page's channel); the importers
// it hands files to are recorders.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { openPage } from './harness.mjs';
import { featureCalls, recordFeatures, returningUserSession, setState } from './shell_session.mjs';

let session;
const importers = ['openBookFile', 'dropIntoCollect', 'dropPicturesIntoPaste'];

returningUserSession((started) => {
  session = started;
});

beforeEach(async () => {
  await openPage(session);
  await recordFeatures(session, importers);
  // The drop zones and the paste dialog belong to features that bring their own markup.
  await session.page.evaluate(() => {
    const view = document.getElementById('view-translate');
    for (const id of ['pick-btn', 'simple-pick-btn']) {
      const zone = document.createElement('button');
      zone.id = id;
      view.append(zone);
    }
    const collect = document.getElementById('view-collect');
    for (const id of ['collect-intake', 'collect-cover']) {
      const zone = document.createElement('div');
      zone.id = id;
      collect.append(zone);
    }
    const paste = document.createElement('dialog');
    paste.id = 'paste-dialog';
    document.body.append(paste);
  });
});

// Emits one window event and waits until the page's drop router has handled it. The
// router listened first, so it has each event before this watcher; the watcher counts
// one task later, when the router's awaited steps have run too.
async function emit(payload) {
  await session.page.evaluate(() => {
    window.dropsSeen = 0;
    return window.__TARNO_IPC__.invoke('plugin:event|listen', {
      event: 'drag-drop',
      handler: new window.__TARNO_IPC__.Channel(() => setTimeout(() => (window.dropsSeen += 1), 0)),
    });
  });
  await session.control('emit', { event: 'drag-drop', payload });
  await session.page.waitForFunction(() => window.dropsSeen > 0);
}

function marks() {
  return session.page.evaluate(() =>
    ['pick-btn', 'simple-pick-btn', 'collect-intake', 'collect-cover'].filter((id) => {
      const el = document.getElementById(id);
      return el.classList.contains('drag-active') || el.classList.contains('is-dragover');
    }),
  );
}

// Read by its text, which stays when the line hides after its four seconds: a loaded
// machine can take that long between the drop and the look.
function dropMessage() {
  return session.page.evaluate(() => document.getElementById('drop-msg').textContent || null);
}

test('drops go by the page state and the file kinds', async () => {
  const cases = [
    {
      name: 'idle translate view, a picture and a book',
      paths: ['/books/cover.png', '/books/Book One.EPUB'],
      calls: [['openBookFile', '/books/Book One.EPUB']],
      message: 'Multiple files dropped — only the first EPUB was loaded.',
    },
    { name: 'a PDF alone', paths: ['/books/scan.pdf'], calls: [['openBookFile', '/books/scan.pdf']], message: null },
    {
      name: 'a book picked already, two books',
      state: { translateViewState: { kind: 'file-picked' } },
      paths: ['/a/first.pdf', '/a/second.epub'],
      calls: [['openBookFile', '/a/first.pdf']],
      message: 'Multiple files dropped — only the first EPUB was loaded.',
    },
    { name: 'a document', paths: ['/docs/notes.docx'], calls: [], message: 'Only EPUB and PDF files are supported.' },
    {
      name: 'a book whose name is not UTF-8, alone',
      paths: [],
      refusedNames: ['caf\uFFFD.epub'],
      calls: [],
      message: '“caf\uFFFD.epub” cannot be opened because its file name is not valid UTF-8. Rename the file and drop it again.',
    },
    {
      name: 'such a book beside one that opens',
      paths: ['/books/ok.epub'],
      refusedNames: ['caf\uFFFD.epub', 'na\uFFFDve.pdf'],
      calls: [['openBookFile', '/books/ok.epub']],
      message: '“caf\uFFFD.epub” cannot be opened because its file name is not valid UTF-8. Rename the file and drop it again.',
    },
    {
      name: 'such a file dropped while translating',
      state: { translateViewState: { kind: 'translating' } },
      paths: [],
      refusedNames: ['caf\uFFFD.epub'],
      calls: [],
      message: null,
    },
    { name: 'a translation running', state: { translateViewState: { kind: 'translating' } }, paths: ['/b/x.epub'], calls: [], message: null },
    { name: 'a run shown from the polish view', state: { runViewKind: 'polish' }, paths: ['/b/x.epub'], calls: [], message: null },
    {
      name: 'the Library shown, translate view idle',
      state: { currentTab: 'library' },
      paths: ['/b/x.epub'],
      calls: [['openBookFile', '/b/x.epub']],
      message: null,
      tab: 'library',
    },
    {
      name: 'the Collect tab',
      state: { currentTab: 'collect' },
      paths: ['/b/x.epub', '/b/y.md', '/b/c.png'],
      calls: [['dropIntoCollect', ['/b/x.epub', '/b/y.md', '/b/c.png']]],
      message: null,
      tab: 'collect',
    },
    {
      name: 'the paste dialog open, even while translating',
      state: { translateViewState: { kind: 'translating' } },
      paste: true,
      paths: ['/p/a.gif'],
      calls: [['dropPicturesIntoPaste', ['/p/a.gif']]],
      message: null,
    },
  ];
  for (const { name, state = {}, paste = false, paths, refusedNames, calls, message, tab = 'translate' } of cases) {
    await setState(session, { translateViewState: { kind: 'idle' }, runViewKind: 'translate', currentTab: 'translate', ...state });
    await session.page.evaluate((open) => {
      const dialog = document.getElementById('paste-dialog');
      if (open) dialog.show();
      else dialog.close();
      window.featureCalls = [];
      const line = document.getElementById('drop-msg');
      line.hidden = true;
      line.textContent = '';
    }, paste);
    await emit({ type: 'drop', paths, position: { x: 10, y: 10 }, ...(refusedNames ? { refusedNames } : {}) });
    assert.deepEqual(await featureCalls(session), calls, name);
    assert.equal(await dropMessage(), message, name);
    assert.equal(await session.page.evaluate(() => window.__TARNO_PAGE__.page.currentTab), tab, name);
  }
  assert.deepEqual(session.problems, []);
});

test('dragging over marks the zone a drop would go to; leaving and dropping clear it', async () => {
  const cases = [
    { name: 'translate view', state: {}, paths: ['/b/x.epub'], marked: ['pick-btn', 'simple-pick-btn'] },
    { name: 'two pictures over Collect', state: { currentTab: 'collect' }, paths: ['/p/a.PNG', '/p/b.webp'], marked: ['collect-cover'] },
    { name: 'a picture and a book over Collect', state: { currentTab: 'collect' }, paths: ['/p/a.png', '/b/x.epub'], marked: ['collect-intake'] },
    { name: 'while translating', state: { translateViewState: { kind: 'translating' } }, paths: ['/b/x.epub'], marked: [] },
  ];
  for (const { name, state, paths, marked } of cases) {
    await setState(session, { translateViewState: { kind: 'idle' }, currentTab: 'translate', ...state });
    await emit({ type: 'enter', paths, position: { x: 1, y: 1 } });
    await emit({ type: 'over', paths: [], position: { x: 2, y: 2 } });
    assert.deepEqual(await marks(), marked, name);
    await emit({ type: 'leave', paths: [] });
    assert.deepEqual(await marks(), [], name);
  }
  await setState(session, { translateViewState: { kind: 'idle' }, currentTab: 'translate' });
  await emit({ type: 'enter', paths: ['/docs/a.docx'] });
  await emit({ type: 'drop', paths: ['/docs/a.docx'] });
  assert.deepEqual(await marks(), []);
});

test('the drop message shows for four seconds', async () => {
  // Timers run in the order they fall due: two set when the message shows, due a little
  // before and a little after its four seconds, find it still shown and gone, however
  // late a loaded machine runs them.
  await session.page.evaluate(() => {
    window.dropMessageSeen = [];
    const line = document.getElementById('drop-msg');
    const look = (when) => window.dropMessageSeen.push(`${when}: ${line.hidden ? 'hidden' : line.textContent}`);
    new MutationObserver(() => {
      look('changed');
      if (line.hidden) return;
      setTimeout(() => look('3.9 s'), 3900);
      setTimeout(() => look('4.1 s'), 4100);
    }).observe(line, { attributes: true, attributeFilter: ['hidden'] });
  });
  await emit({ type: 'drop', paths: ['/docs/notes.docx'] });
  await session.page.waitForFunction(() => window.dropMessageSeen.length === 4);
  const text = 'Only EPUB and PDF files are supported.';
  assert.deepEqual(await session.page.evaluate(() => window.dropMessageSeen), [
    `changed: ${text}`,
    `3.9 s: ${text}`,
    'changed: hidden',
    '4.1 s: hidden',
  ]);
});

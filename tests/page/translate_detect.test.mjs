// The Detect chapters dialog of a book kept as one long document: the chapter list a cut
// makes on the page, the dialog's rows, badge and confirm, the cut carried by the launch,
// and the engine's refusals shown where the user looks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
process.env.TARNO_SIDECAR = path.resolve(path.dirname(process.env.TARNO_DEVHOST ?? '.'), '../../bin/tarno-sidecar');

let session;
returningUserSession((started) => {
  session = started;
});

const boundary = (block, title, words) => ({ block_index: block, title, kind: 'heading', anchor: `a${block}`, ...(words === undefined ? {} : { words }) });
const book = '/books/one long story.epub';
const report = {
  verdict: 'yellow',
  signals: [],
  is_monolith: true,
  monolith_boundaries: [boundary(12, 'The Harbour'), boundary(40, ''), boundary(75, 'The Storm')],
  monolith_confidence: 'high',
  monolith_confidence_reason: 'Chapters 1–3 found in order — this guess looks reliable.',
  monolith_confidence_reason_key: 'detect.confidence.high',
  monolith_confidence_reason_params: { last: 3 },
  chapters: [{ ids: ['text'], label: 'The Story', words: 9000, chars: 60000, default_skip: false }],
  total_bytes: 60000,
};

// The report accepted for `book`, as an assessment of a picked file leaves it.
async function assessed(extra = {}) {
  await openPage(session);
  await session.page.evaluate(([r, p, extra]) => {
    const state = window.__TARNO_PAGE__.page;
    state.assessmentReport = r;
    state.assessedPath = p;
    state.assessedEpubId = null;
    state.detectedChapterCut = null;
    state.detectedChapterCutPath = null;
    Object.assign(state, extra);
    window.__TARNO_TRANSLATE__.renderTranslatabilityPanel(r);
  }, [report, book, extra]);
}

const dialogState = () =>
  session.page.evaluate(() => ({
    open: document.getElementById('detect-dialog').open,
    sub: document.getElementById('detect-sub').textContent,
    status: document.getElementById('detect-status').textContent,
    badge: [document.getElementById('detect-badge').className, document.getElementById('detect-badge').textContent],
    rows: [...document.querySelectorAll('#detect-list .detect-row')].map((r) => [r.querySelector('.detect-title').textContent, r.classList.contains('detect-off')]),
    confirm: document.getElementById('detect-confirm').disabled,
    note: document.getElementById('detect-ai-note').textContent,
  }));

test('a cut on the page lists a front part and one chapter per break, sized by words or shared evenly', async () => {
  await openPage(session);
  const cases = [
    {
      name: 'no words, text before the first break',
      boundaries: [boundary(40, 'B'), boundary(12, 'A'), boundary(75, '')],
      want: [['tarnoch000', 'Beginning', true, 'front', 2250, 15000], ['tarnoch001', 'A', false, 'body', 2250, 15000],
        ['tarnoch002', 'B', false, 'body', 2250, 15000], ['tarnoch003', 'Chapter 4', false, 'body', 2250, 15000]],
    },
    {
      name: 'the first break at block 0',
      boundaries: [boundary(0, 'A'), boundary(30, 'B')],
      want: [['tarnoch000', 'A', false, 'body', 4500, 30000], ['tarnoch001', 'B', false, 'body', 4500, 30000]],
    },
    {
      name: 'words on every break',
      boundaries: [boundary(12, 'A', 3000), boundary(40, 'B', 4500)],
      want: [['tarnoch000', 'Beginning', true, 'front', 1500, 10000], ['tarnoch001', 'A', false, 'body', 3000, 20000],
        ['tarnoch002', 'B', false, 'body', 4500, 30000]],
    },
  ];
  for (const { name, boundaries, want } of cases) {
    const list = await session.page.evaluate(([b, r]) => window.__TARNO_DETECT__.cutChapterList(b, r), [boundaries, report]);
    assert.deepEqual(list.map((e) => [e.ids[0], e.label, e.default_skip, e.section, e.words, e.chars]), want, name);
    assert.equal(list[0].skip_reason, want[0][2] ? 'front matter' : null, name);
  }
});

test('the dialog shows the guess, keeps Use these chapters for a ticked row, and the cut goes with the launch', async () => {
  await assessed();
  const { page } = session;
  // The panel's own button (the panel stands in a view this test does not show).
  await page.evaluate(() => document.querySelector('#translatability-panel .tp-detect-btn').click());
  await page.waitForFunction(() => document.getElementById('detect-dialog').open);
  const shown = await dialogState();
  assert.equal(shown.sub, en['detect.chaptersGuessed_other'].replace('{{count}}', '3'));
  assert.equal(shown.status, en['detect.confidence.high'].replace('{{last}}', '3'));
  assert.deepEqual(shown.badge, ['detect-badge detect-badge--high', en['detect.badgeReliable']]);
  assert.deepEqual(shown.rows, [['The Harbour', false], [en['detect.untitled'], false], ['The Storm', false]]);
  assert.equal(shown.confirm, false);
  assert.ok(shown.note.startsWith(en['detect.aiNoteIntro']) && shown.note.endsWith(en['detect.aiNoteOutro']), shown.note);

  const boxes = await page.$$('#detect-list .detect-row input');
  for (const box of boxes) await box.uncheck();
  assert.equal((await dialogState()).confirm, true, 'nothing ticked, nothing to use');
  assert.ok((await dialogState()).rows.every(([, off]) => off));
  await boxes[0].check();
  await boxes[2].check();
  await page.click('#detect-confirm');
  await page.waitForFunction(() => !document.getElementById('detect-dialog').open);

  const after = await page.evaluate((p) => {
    const state = window.__TARNO_PAGE__.page;
    return {
      cut: state.detectedChapterCut,
      cutPath: state.detectedChapterCutPath,
      chapters: state.assessmentReport.chapters.map((c) => [c.ids[0], c.label]),
      detectButton: document.querySelector('#translatability-panel .tp-detect-btn') !== null,
    };
  }, book);
  assert.deepEqual(after.cut, [
    { block_index: 12, title: 'The Harbour', kind: 'heading', anchor: 'a12' },
    { block_index: 75, title: 'The Storm', kind: 'heading', anchor: 'a75' },
  ]);
  assert.equal(after.cutPath, book);
  assert.deepEqual(after.chapters, [['tarnoch000', 'Beginning'], ['tarnoch001', 'The Harbour'], ['tarnoch002', 'The Storm']]);
  assert.equal(after.detectButton, false, 'a cut book is no longer offered a cut');
  assert.deepEqual(session.problems, []);
});

test('closing the dialog changes nothing, and a picked file without a path cannot be refined', async () => {
  await assessed();
  const { page } = session;
  await page.evaluate(() => window.__TARNO_DETECT__.openDetectDialog());
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('detect-dialog').open);
  assert.equal(await page.evaluate(() => window.__TARNO_PAGE__.page.detectedChapterCut), null);

  await page.evaluate(() => {
    window.__TARNO_PAGE__.page.assessedPath = '';
    window.__TARNO_DETECT__.openDetectDialog();
  });
  assert.equal(await page.isDisabled('#detect-ai-btn'), true);
  await page.evaluate(() => window.__TARNO_DETECT__.refineWithAi());
  assert.equal((await dialogState()).status, en['detect.needsOriginalFile']);
  await page.click('#detect-close');
  await page.waitForFunction(() => !document.getElementById('detect-dialog').open);
});

test('the engine\'s answers reach the status line, and a folder Tarno did not make is cut on the page instead', async () => {
  await assessed({ generatedSourceRoot: '/books' });
  const { page } = session;
  await page.evaluate(() => window.__TARNO_DETECT__.openDetectDialog());
  // The real engine, asked about a file that is not there.
  await page.click('#detect-ai-btn');
  await page.waitForFunction(() => !document.getElementById('detect-ai-btn').disabled);
  const status = (await dialogState()).status;
  assert.ok(status.startsWith(en['detect.aiErrorResult'].replace('{{error}}', '')), status);
  assert.equal((await dialogState()).rows.length, 3, 'the guess stays');

  await page.click('#detect-confirm');
  await page.waitForFunction(() => !document.getElementById('detect-dialog').open);
  const after = await page.evaluate(() => ({
    cut: window.__TARNO_PAGE__.page.detectedChapterCut?.length,
    log: window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith('[detect]')),
  }));
  assert.equal(after.cut, 3);
  assert.deepEqual(after.log, ['[detect] resplit failed: not a folder Tarno may edit']);
});

test('the model\'s chapters replace the guess and the badge says where they came from; an empty answer keeps the guess', async () => {
  await assessed();
  const { page } = session;
  const answers = [
    { ok: true, boundaries: [boundary(5, 'Prologue'), boundary(60, 'The End')], error: null },
    { ok: true, boundaries: [], error: null },
  ];
  await page.route('**/__tarno/ipc/get_chapter_detection', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers.shift()) }),
  );
  try {
    await page.evaluate(() => window.__TARNO_DETECT__.openDetectDialog());
    await page.click('#detect-ai-btn');
    await page.waitForFunction(() => !document.getElementById('detect-ai-btn').disabled);
    let shown = await dialogState();
    assert.equal(shown.status, en['detect.aiFoundChapters_other'].replace('{{count}}', '2'));
    assert.deepEqual(shown.badge, ['detect-badge detect-badge--ai', en['detect.badgeAi']]);
    assert.deepEqual(shown.rows, [['Prologue', false], ['The End', false]]);

    await page.click('#detect-ai-btn');
    await page.waitForFunction(() => !document.getElementById('detect-ai-btn').disabled);
    shown = await dialogState();
    assert.equal(shown.status, en['detect.aiFoundNone']);
    assert.deepEqual(shown.rows, [['Prologue', false], ['The End', false]]);
  } finally {
    await page.unroute('**/__tarno/ipc/get_chapter_detection');
  }
  await page.click('#detect-close');
});

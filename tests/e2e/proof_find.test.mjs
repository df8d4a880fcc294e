// Find and replace across a long converted book in Proof & Fix, in the real window: a
// pattern over 187 chapters counted without holding the window, stepping across
// chapters, "Replace all" after the confirmation, written into the book, and one Undo
// that takes every paragraph back.
// With TARNO_SHOTS naming a folder, the panel with its hits is left there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { writeProofBook } from './proof_book.mjs';
import { en, fill, press, roadWindow, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const chapters = 187;
const { app, folder } = roadWindow('proof-find', 'http://127.0.0.1:9');
const root = join(folder, 'data', 'clippings', 'notes');
writeProofBook(root, {
  title: "Keeper's Log",
  uuid: '3c2f6c1e-5b1a-4c55-9a44-2f3c1d9e8a12',
  chapters: Array.from({ length: chapters }, (_, i) => ({
    title: `Chapter ${i + 1}`,
    body: `<h1>Chapter ${i + 1}</h1><p>The keeper climbed the stair at the end.${(i + 1) % 200} Next came the gulls over the grey water.</p>
<p>He read page 23 of the log, as he did every night.</p><p>Nothing moved on the quay.${((i + 1) * 7) % 100} Then the bell rang.</p>`,
  })),
});

const unzipText = (entry) => execFileSync('unzip', ['-p', join(root, 'source.epub'), entry]).toString();
const toastSays = (text) => `return [...document.querySelectorAll('#proof-toasts .proof-toast-text')].some((t) => t.textContent === ${JSON.stringify(text)})`;

// The longest wait between two frames while `during` runs: what a reader would feel as
// a frozen window.
async function longestFrameGap(session, during) {
  await session.execute(`window.__gap = { longest: 0, last: performance.now(), on: true };
    const tick = (now) => { const g = window.__gap; if (!g.on) return;
      g.longest = Math.max(g.longest, now - g.last); g.last = now; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);`);
  await during();
  return session.execute('window.__gap.on = false; return Math.round(window.__gap.longest);');
}

test('a pattern over 187 chapters is counted, stepped through and replaced, and one Undo takes it back', async () => {
  const { session } = app;
  await session.execute(`window.__TARNO_PAGE__.openProofForRoot(arguments[0], "Keeper's Log", null)`, [root]);
  await session.waitFor("return document.getElementById('proof-dialog').open && document.querySelector('#proof-col .proof-ch-marker') !== null", ceilingMs);
  await press(session, '#proof-find-toggle');
  assert.equal(await session.execute("return document.getElementById('proof-find-toggle').getAttribute('aria-expanded')"), 'true');
  await session.execute("document.getElementById('proof-find-re').click()");
  assert.equal(await session.execute("return document.getElementById('proof-find-word').disabled"), true);
  const counted = fill('proof.find.count', { count: 2 * chapters, chapters });
  const findGap = await longestFrameGap(session, async () => {
    await press(session, '#proof-find-note .proof-find-example');
    await session.waitFor(`return document.getElementById('proof-find-count').textContent === ${JSON.stringify(counted)}`, ceilingMs);
  });
  console.log(`longest frame gap while finding: ${findGap} ms`);
  assert.ok(findGap < 5000, `the window held still for ${findGap} ms`);
  assert.deepEqual(await session.execute("return [document.getElementById('proof-find-q').value, document.getElementById('proof-find-r').value]"),
    ['([.!?”])\\s?\\d{1,3}(?=\\s+[A-Z])', '$1']);

  // Previous first goes to the last hit, in the last chapter.
  await press(session, '#proof-find-prev');
  await session.waitFor(`return document.getElementById('proof-find-pos').textContent === '${2 * chapters} / ${2 * chapters}'
    && document.getElementById('proof-pos').textContent === '${chapters} / ${chapters}'`, ceilingMs);
  await shoot(session, 'proof-find');

  await session.execute("document.getElementById('proof-toasts').replaceChildren()");
  await press(session, '#proof-find-replace');
  await pressInDialog(en['proof.find.replaceTitle'].replace('?', '\\?'), 'Return');
  await session.waitFor(toastSays(fill('proof.find.replaced', { count: 2 * chapters })), ceilingMs);
  const replaced = unzipText('OEBPS/Text/c100.xhtml');
  assert.match(replaced, /at the end\. Next came/);
  assert.match(replaced, /on the quay\. Then the bell/);
  assert.match(replaced, /page 23 of the log/);
  await session.waitFor(`return document.getElementById('proof-find-count').textContent === ${JSON.stringify(en['proof.find.none'])}`, ceilingMs);

  await session.execute("document.getElementById('proof-toasts').replaceChildren()");
  await press(session, '#proof-undo');
  await session.waitFor(toastSays(en['proof.undo.done']), ceilingMs);
  for (const n of [1, 100, chapters]) {
    const text = unzipText(`OEBPS/Text/c${n}.xhtml`);
    assert.match(text, new RegExp(`at the end\\.${n % 200} Next came`), `chapter ${n}`);
    assert.match(text, new RegExp(`on the quay\\.${(n * 7) % 100} Then`), `chapter ${n}`);
  }
});

// Glossary adherence, the term sweep and Replace all in Compare & Edit, in the real
// window on a book the engine translated against the fake provider while it followed
// the book's glossary but for one term in three chapters: the panel counts exactly
// those misses, the sweep proposes exactly those paragraphs and the engine saves them,
// and a word replaced across the book is taken back by one Undo.
// With TARNO_SHOTS naming a folder, the panel and the review are left there.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { startFakeProvider } from './fixtures.mjs';
import { bookActions, call, en, fill, jobDone, openLibrary, press, roadWindow, runCeilingMs, saveOpenAiKey, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const missed = [2, 4, 5];

const { provider, url: providerUrl } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN,
  ['--follow-glossary', ...missed.flatMap((n) => ['--leave-out', `mill-race@Chapter ${n}`])]);
after(() => provider.kill());
const { app, folder } = roadWindow('compare-glossary', providerUrl);
const data = join(folder, 'data');

const story = join(folder, 'story.txt');
const book = join(folder, 'Mill Race.epub');
writeFileSync(story, 'Elena crossed the mill-race at dawn while Tomas slept.\nThen Tomas found Elena by the mill-race again.\n');
execFileSync(process.env.MAKE_EPUB, [book, '6', '3', 'Mill Race', story]);

const page = (session, script, args = []) => session.execute(script, args);
const savedEntries = (epubId) => {
  try {
    return Object.values(JSON.parse(readFileSync(join(data, epubId, 'edits_translate.json'), 'utf8'))).flat();
  } catch {
    return [];
  }
};

test('the misses of one glossary term are counted, swept and saved; Replace all is undone in one step', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  const glossaryJob = await call(session, 'start_glossary', {
    epubPath: book, target: 'French', glossaryFastModel: 'gpt-5.4-mini', glossaryStyleModel: 'gpt-5.4-mini', autoGlossary: true, deepAnalysis: false, batch: false,
  });
  assert.equal(typeof glossaryJob, 'string', JSON.stringify(glossaryJob));
  const epubId = await jobDone(session, glossaryJob);
  const translateJob = await call(session, 'start_translation', {
    epubPath: book, target: 'French', model: 'gpt-5.4-mini', glossaryMode: 'auto', polishMode: 'off',
    polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '', chapterConcurrency: 1,
  });
  assert.equal(await jobDone(session, translateJob), epubId);

  await openLibrary(session, 1);
  await bookActions(session, epubId);
  await press(session, '#library-detail .lib-action[data-action="compare"]');
  await session.waitFor(`return document.getElementById('compare-modal').open && document.getElementById('compare-empty').hidden
    && document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length > 0`, ceilingMs);

  // The chip, then the panel: the term hit in the 9 paragraphs of chapters 1, 3 and 6, missed in the other 9.
  const chipValue = await session.waitFor(`const chip = [...document.querySelectorAll('#compare-summary .cmp-chip')]
      .find((c) => c.querySelector('.cmp-chip-label').textContent === ${JSON.stringify(en['compare.chip.glossary'])});
    return chip && chip.querySelector('.cmp-chip-value').textContent`, runCeilingMs);
  assert.equal(chipValue, '0 / 3');
  await page(session, `[...document.querySelectorAll('#compare-summary .cmp-chip')]
    .find((c) => c.querySelector('.cmp-chip-label').textContent === ${JSON.stringify(en['compare.chip.glossary'])}).click()`);
  const rows = await session.waitFor(`const rows = [...document.querySelectorAll('#compare-finding-panel .cmp-gloss-row')];
    return rows.length > 0 && rows.map((r) => [r.querySelector('.cmp-gloss-entry').textContent, r.querySelector('.cmp-gloss-score').textContent])`, ceilingMs);
  assert.deepEqual(rows, [['mill-race → mill-race-tr', '9/18'], ['Elena → Elena-r', '18/18'], ['Tomas → Tomas-r', '18/18']]);
  await shoot(session, 'compare-glossary-panel');
  // Its first miss is in chapter 2.
  await page(session, "document.querySelector('#compare-finding-panel .cmp-gloss-row .cmp-gloss-show').click()");
  await session.waitFor("return document.getElementById('compare-select').value === '1'", ceilingMs);

  // Make the book follow it: the sweep proposes the nine missed paragraphs and no other.
  await page(session, "document.querySelector('#compare-finding-panel .cmp-gloss-row .cmp-gloss-fix-book').click()");
  await session.waitFor(`return document.getElementById('compare-term-note').textContent === ${JSON.stringify(fill('compare.gloss.fixBook.ready', { source: 'mill-race', target: 'mill-race-tr' }))}
    && !document.getElementById('compare-term-apply').disabled`, ceilingMs);
  await press(session, '#compare-term-apply');
  const places = await session.waitFor(`const box = document.getElementById('compare-term-review');
    const note = document.getElementById('compare-term-note');
    if (note.classList.contains('is-warning')) return note.textContent;
    return !box.hidden && [...box.querySelectorAll('li .cmp-find-place')].map((p) => p.textContent)`, runCeilingMs);
  assert.deepEqual(places, missed.flatMap((n) => Array(3).fill(`${n}. Chapter ${n}`)));
  await shoot(session, 'compare-term-review');
  await press(session, '#compare-term-apply-checked');
  await session.waitFor(`return document.getElementById('compare-term-note').textContent === ${JSON.stringify(fill('compare.term.done', { count: 9, chapters: 3 }))}`, ceilingMs);
  const swept = savedEntries(epubId);
  assert.equal(swept.length, 9);
  // The fake translation writes the term in capitals, and the new word follows their case.
  assert.ok(swept.every((e) => e.html.includes('MILL-RACE-TR') && e.was.includes('MILL-RACE ')), JSON.stringify(swept));

  // Replace all in the translation, then Undo: the engine's edits go back to the sweep's.
  await page(session, `document.getElementById('compare-find-side').value = 'right';
    document.getElementById('compare-find-side').dispatchEvent(new Event('change'));
    const q = document.getElementById('compare-find-q'); q.value = 'Elena-r'; q.dispatchEvent(new Event('input'));
    const r = document.getElementById('compare-find-r'); r.value = 'Jelena'; r.dispatchEvent(new Event('input'));`);
  await session.waitFor(`return document.getElementById('compare-find-replace-all').textContent === ${JSON.stringify(fill('compare.find.replaceAllN', { count: 18 }))}`, ceilingMs);
  // The hit list draws in slices and can move the button between a look and a pointer
  // click, which then lands beside it: the button is clicked where it stands.
  await session.waitFor("const b = document.getElementById('compare-find-replace-all'); return !b.disabled && b.getClientRects().length > 0", ceilingMs);
  await page(session, "document.getElementById('compare-find-replace-all').click()");
  await pressInDialog(en['compare.find.confirmTitle'].replace('?', '\\?'), 'Return');
  await session.waitFor(`return document.getElementById('compare-find-note').textContent === ${JSON.stringify(fill('compare.find.replaced', { replacements: 18, paragraphs: 18 }))}`, runCeilingMs);
  const replaced = savedEntries(epubId);
  assert.equal(replaced.length, 18);
  assert.ok(replaced.every((e) => e.html.includes('Jelena') && e.html.toLowerCase().includes('mill-race-tr')), JSON.stringify(replaced));
  assert.deepEqual((await call(session, 'count_book_edits', { epubId })).translate, { blocks: 18, chapters: 6 });
  await press(session, '#compare-find-undo');
  await session.waitFor(`return document.getElementById('compare-find-note').textContent === ${JSON.stringify(fill('compare.find.undone', { count: 18 }))}`, runCeilingMs);
  assert.deepEqual(savedEntries(epubId), swept);
  assert.ok(await page(session, "return document.querySelector('#compare-right .cmp-flow').textContent.includes('Elena-r')"));
});

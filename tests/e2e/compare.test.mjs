// Compare & Edit in the real window on a book the engine translated and then polished
// against the fake provider: opened from the Library, the pairings offered, the
// findings bar and the polish pairing's word changes, rows kept level, an edit saved by
// the engine into the book's folder, and a save that fails guarding the typing on close.
// With TARNO_SHOTS naming a folder, the main states are left there as screenshots.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmdirSync } from 'node:fs';
import { join } from 'node:path';

import { startFakeProvider } from './fixtures.mjs';
import { bookActions, call, en, fill, openLibrary, press, roadWindow, saveOpenAiKey, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const runCeilingMs = 240_000;
const { provider, url: providerUrl } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, folder, downloads, stateDb } = roadWindow('compare', providerUrl);
const data = join(stateDb, '..');

const book = join(folder, 'Lantern Bay.epub');
execFileSync(process.env.MAKE_EPUB, [book, '3', '6', 'Lantern Bay']);

const page = (session, script, args = []) => session.execute(script, args);

// A press once nothing moves: a dialog that is still growing in would take the click
// on another of its buttons.
async function pressStill(session, selector) {
  await session.waitFor("return document.getAnimations().every((a) => a.playState !== 'running')");
  await press(session, selector);
}

// Types `text` at the end of the right column's block `index`.
async function typeInto(session, index, text) {
  const selector = `#compare-right .cmp-flow [data-cmp-block="${index}"]`;
  await press(session, selector);
  await page(session, `const block = document.querySelector(arguments[0]);
    const range = document.createRange(); range.selectNodeContents(block); range.collapse(false);
    const s = window.getSelection(); s.removeAllRanges(); s.addRange(range);`, [selector]);
  const element = await session.find(selector);
  await session.cmd('POST', `/element/${element}/value`, { text });
}

const openDialog = (session) =>
  session.waitFor(`return document.getElementById('compare-modal').open && document.getElementById('compare-empty').hidden
    && document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length > 0`, ceilingMs);

test('a translated and polished book: compared, edited and guarded in the real window', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  const jobId = await call(session, 'start_translation', {
    epubPath: book, target: 'French', model: 'gpt-5.4-mini', glossaryMode: 'off', polishMode: 'off',
    polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '', chapterConcurrency: 1,
  });
  assert.equal(typeof jobId, 'string', JSON.stringify(jobId));
  await session.waitFor("return window.__TARNO_IPC__.invoke('list_library').then((l) => l.length === 1 && l[0].status === 'completed')", runCeilingMs);
  const [{ epub_id: epubId }] = await call(session, 'list_library', {});
  const polishJob = await call(session, 'start_polish', {
    epubId, targetLanguage: 'French', model: 'gpt-5.4-mini', intensity: 'standard', customInstructions: '',
    outputPath: join(downloads, 'Lantern Bay (Polished).epub'),
  });
  assert.equal(typeof polishJob, 'string', JSON.stringify(polishJob));
  await session.waitFor(`return window.__TARNO_IPC__.invoke('list_library').then((l) => l[0]?.polished === true)`, runCeilingMs);

  // (a) The Library's action opens the polished book on Original ⇄ Polished, three pairings offered.
  await openLibrary(session, 1);
  const actions = await bookActions(session, epubId);
  assert.equal(actions.compare, en['library.action.compare_versions']);
  await press(session, '#library-detail .lib-action[data-action="compare"]');
  await openDialog(session);
  const opened = await page(session, `return {
    options: [...document.getElementById('compare-pairing').options].map((o) => o.value),
    value: document.getElementById('compare-pairing').value,
    field: !document.getElementById('compare-pairing-field').hidden,
    title: document.getElementById('compare-sub').textContent }`);
  assert.deepEqual(opened, { options: ['source_polished', 'source_translation', 'translation_polished'], value: 'source_polished', field: true, title: 'Lantern Bay' });

  // (b) The findings bar counts the rows that echo the source: a heading and six paragraphs in
  // each of the three chapters, none echoed (the fake provider marks every passage it translates).
  await page(session, "document.getElementById('compare-pairing').value = 'source_translation'; document.getElementById('compare-pairing').dispatchEvent(new Event('change'))");
  const lead = await session.waitFor(`const chip = document.querySelector('#compare-summary .cmp-chip');
    return chip && document.getElementById('compare-pairing').value === 'source_translation' && [chip.querySelector('.cmp-chip-value').textContent, chip.querySelector('.cmp-chip-label').textContent, chip.className]`, ceilingMs);
  assert.deepEqual(lead.slice(0, 2), ['0 / 21', en['compare.chip.rowsEcho']]);
  assert.match(lead[2], /is-ok/);
  await shoot(session, 'compare-source-translation');

  // The polish pairing marks the words the polish pass added and measures the share.
  await page(session, "document.getElementById('compare-pairing').value = 'translation_polished'; document.getElementById('compare-pairing').dispatchEvent(new Event('change'))");
  const marks = await session.waitFor(`const ins = [...document.querySelectorAll('#compare-right ins.cmp-ins')].map((i) => i.textContent);
    const stat = document.getElementById('compare-stat').textContent;
    return ins.length > 0 && /words rewritten/.test(stat) && { ins: [...new Set(ins)], del: document.querySelectorAll('#compare-left del.cmp-del').length, stat }`, ceilingMs);
  assert.deepEqual(marks.ins, ['[POLISHED]']);
  assert.equal(marks.del, 0);
  assert.match(marks.stat, /^~\d+% of words rewritten · 7 of 7 paragraphs touched/);
  await shoot(session, 'compare-translation-polished');

  // (e) Rows stay level, and a scroll of one column carries the other.
  await page(session, "document.getElementById('compare-pairing').value = 'source_polished'; document.getElementById('compare-pairing').dispatchEvent(new Event('change'))");
  await session.waitFor("return document.getElementById('compare-pairing').value === 'source_polished' && document.querySelector('#compare-right .cmp-flow [data-cmp-block]') !== null");
  const level = await page(session, `const tops = (side) => [...document.querySelectorAll('#compare-' + side + ' .cmp-flow [data-cmp-block]')].map((b) => Math.round(b.getBoundingClientRect().top));
    return [tops('left'), tops('right')]`);
  assert.deepEqual(level[0], level[1]);
  await shoot(session, 'compare-source-polished');

  // (c) Edit mode: typing is saved by the engine after a pause, and "Saved" shows.
  await press(session, '#compare-edit-toggle');
  await typeInto(session, 1, ' Mended.');
  await session.waitFor(`return document.getElementById('compare-edit-indicator').textContent === ${JSON.stringify(en['compare.edit.saved'])}`, ceilingMs);
  await shoot(session, 'compare-edit-mode');
  const stored = JSON.parse(readFileSync(join(data, epubId, 'edits_polish.json'), 'utf8'));
  const [entries] = Object.values(stored);
  assert.equal(entries.length, 1);
  assert.ok(entries[0].html.endsWith(' Mended.'), JSON.stringify(entries));
  assert.equal(entries[0].occurrence, 0);
  const counts = await call(session, 'count_book_edits', { epubId });
  assert.deepEqual(counts.polish, { blocks: 1, chapters: 1 });

  // (d) A save that fails keeps the typing and asks before the dialog closes.
  await page(session, "document.getElementById('compare-pairing').value = 'source_translation'; document.getElementById('compare-pairing').dispatchEvent(new Event('change'))");
  await session.waitFor(`return document.querySelector('#compare-right .cmp-col-head').textContent.startsWith(${JSON.stringify(en['compare.side.translation'])})
    && document.querySelector('#compare-right .cmp-flow [data-cmp-block]')?.isContentEditable`);
  const blocker = join(data, epubId, 'edits_translate.json');
  mkdirSync(blocker);
  await typeInto(session, 1, ' Kept?');
  await session.waitFor("return document.querySelector('#compare-right [data-cmp-block=\"1\"]').textContent.endsWith(' Kept?')");
  await session.waitFor(`return document.getElementById('compare-export-status').textContent.startsWith(${JSON.stringify(fill('compare.edit.saveFailed', { error: '' }))})`, ceilingMs);
  await press(session, '#compare-close');
  await session.waitFor("return document.getElementById('compare-unsaved-dialog').open", ceilingMs);
  await shoot(session, 'compare-unsaved');
  await pressStill(session, '#compare-unsaved-stay');
  const kept = await page(session, "return { open: document.getElementById('compare-modal').open, text: document.querySelector('#compare-right [data-cmp-block=\"1\"]').textContent }");
  assert.equal(kept.open, true);
  assert.ok(kept.text.endsWith(' Kept?'), kept.text);
  await press(session, '#compare-close');
  await session.waitFor("return document.getElementById('compare-unsaved-dialog').open", ceilingMs);
  rmdirSync(blocker);
  await pressStill(session, '#compare-unsaved-save');
  await session.waitFor("return !document.getElementById('compare-modal').open", ceilingMs);
  const saved = JSON.parse(readFileSync(blocker, 'utf8'));
  assert.ok(Object.values(saved)[0][0].html.endsWith(' Kept?'), JSON.stringify(saved));
});

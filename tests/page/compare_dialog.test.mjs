// Compare & Edit in the real page against the real core, with an engine stand-in that
// answers `compare` from files the test writes and records every chapter save: the
// pairings offered, echo rows and the findings chip, the polish pairing's word diff,
// the rows kept level, the rail width bounds, autosave in edit mode and the guard that
// keeps typing whose save failed.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { ceilingMs, eventually, openPage, shootPage, startSession } from './harness.mjs';
import { bookId, openCompareOn, writeBooks } from './library_fixture.mjs';
import { asReturningUser } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

let session;
let scratch;

const xhtml = (body) => `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>${body}</body></html>`;
const paras = (list) => xhtml(list.map((p) => `<p>${p}</p>`).join(''));

const long = 'The harbour lay still under a low grey sky while the boats came in one by one, heavy with fish and salt. '.repeat(6);
const source = [
  'Il était une fois un phare au bout du monde.',
  'Smith, J. Bibliographie des phares. Paris, 1999.',
  '* * *',
  `${long} (fr)`,
];
const translated = [
  'Once upon a time there was a lighthouse at the end of the world.',
  'Smith, J. Bibliographie des phares. Paris, 1999.',
  '* * *',
  'Short.',
];
const polishedText = [
  'Once upon a time a <i>lighthouse</i> stood at the end of the world.',
  'Smith, J. Bibliographie des phares. Paris, 1999.',
  '* * *',
  'Short.',
];

function chapter(n, { src = source, tr = translated, pol = null, state = 'translated' } = {}) {
  return {
    chapter_id: `ch${n}`, safe_id: `ch${n}`, name: `Chapter ${n}`, state,
    source_html: paras(src), translated_html: tr ? paras(tr) : null, polished_html: pol ? paras(pol) : null,
    source_blocks: src.length, unchanged_blocks: 0, total_blocks: src.length,
  };
}

const replies = {
  [bookId(1)]: {
    ok: true, translated: true, polished: true, source_language: 'French', target_language: 'English',
    chapters: [chapter(1, { pol: polishedText }), chapter(2, { pol: polishedText }), { ...chapter(3), source_blocks: 0 }],
    edits: { translate: {}, polish: {} },
    run: { model: 'gpt-5.4-mini', mode: 'standard', cost_usd: 0.42, started_at: 1000, finished_at: 1300, translatable_chapters: 2, total_chapters: 3 },
    polish_run: { model: 'gpt-5.4-mini', mode: 'polish', intensity: 'standard', cost_usd: 0.1, started_at: 2000, finished_at: 2100 },
  },
  [bookId(2)]: {
    ok: true, translated: true, polished: false, source_language: 'fr', target_language: 'English',
    chapters: [chapter(1), chapter(2, { state: 'unchanged_skipped', tr: source })],
    edits: { translate: {}, polish: {} },
  },
};

const saves = () => (existsSync(path.join(scratch, 'saves.jsonl')) ? readFileSync(path.join(scratch, 'saves.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
const answerSaves = (reply) => writeFileSync(path.join(scratch, 'save-reply.json'), JSON.stringify(reply));

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'tarno-compare-'));
  for (const [id, reply] of Object.entries(replies)) writeFileSync(path.join(scratch, `compare-${id}.json`), JSON.stringify(reply));
  answerSaves({ ok: true });
  // The engine stand-in: `compare` answers the file written for the book; a chapter save
  // records its argument words and payload, then answers save-reply.json.
  const script = path.join(scratch, 'engine.sh');
  writeFileSync(script, `#!/bin/sh
case "$1" in
  compare) cat '${scratch}'/compare-"$2".json ;;
  save-chapter-edits) printf '{"pass":"%s","chapter":"%s","payload":%s}\\n' "$3" "$4" "$(cat "$5")" >> '${scratch}/saves.jsonl'; cat '${scratch}/save-reply.json' ;;
  *) echo '{"ok":false,"error":"unexpected"}' ;;
esac
`);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  session = await startSession();
  writeBooks(session.data, [
    { n: 1, meta: { title: 'Lighthouse', target_language: 'English' }, summary: { total_chapters: 3, translatable_chapters: 2 }, polish: { model: 'gpt-5.4-mini' }, job: { status: 'complete', target_language: 'English' } },
    { n: 2, meta: { title: 'Harbour', target_language: 'English' }, summary: { total_chapters: 2, translatable_chapters: 1 }, job: { status: 'complete', target_language: 'English' } },
  ]);
  await asReturningUser(session);
});

after(async () => {
  await session?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const run = (fn, arg) => session.page.evaluate(fn, arg);
const shown = (id) => run((i) => { const el = document.getElementById(i); return Boolean(el) && !el.hidden && el.getClientRects().length > 0; }, id);

async function openBook(n) {
  await openPage(session);
  await openCompareOn(session, n);
}

async function waitForChips() {
  await session.page.waitForFunction(() => document.querySelectorAll('#compare-summary .cmp-chip').length > 0);
}

test('a polished book opens on Original ⇄ Polished with three pairings; an unpolished one offers no choice', async () => {
  await openBook(1);
  const polished = await run(() => ({
    options: [...document.getElementById('compare-pairing').options].map((o) => o.textContent),
    value: document.getElementById('compare-pairing').value,
    field: !document.getElementById('compare-pairing-field').hidden,
    chapters: document.querySelectorAll('#compare-rail-list .cmp-rail-row').length,
    heads: [...document.querySelectorAll('#compare-columns .cmp-col-head')].map((h) => h.textContent),
    title: document.getElementById('compare-sub').textContent,
  }));
  assert.deepEqual(polished, {
    options: [en['compare.pairing.sourcePolished'], en['compare.pairing.sourceTranslation'], en['compare.pairing.translationPolished']],
    value: 'source_polished', field: true, chapters: 2,
    heads: [`${en['compare.side.original']} · French`, `${en['compare.side.polished']} · English`],
    title: 'Lighthouse',
  });
  await shootPage(session, 'compare-source-polished');

  await openBook(2);
  const plain = await run(() => ({
    field: document.getElementById('compare-pairing-field').hidden,
    value: document.getElementById('compare-pairing').value,
    heads: [...document.querySelectorAll('#compare-columns .cmp-col-head')].map((h) => h.textContent),
  }));
  // A language code is named by the platform.
  assert.deepEqual(plain, { field: true, value: 'source_translation', heads: [`${en['compare.side.original']} · French`, `${en['compare.side.translation']} · English`] });
});

test('echo rows carry the badge and the findings chip counts them; rows without letters are no echo', async () => {
  await openBook(2);
  await waitForChips();
  const seen = await run(() => ({
    badges: [...document.querySelectorAll('#compare-right .cmp-echo-badge')].map((b) => b.closest('[data-cmp-block]').dataset.cmpBlock),
    lead: [...document.querySelector('#compare-summary .cmp-chip').children].map((c) => c.textContent),
    middle: document.getElementById('compare-middle-filter').textContent,
    stat: document.getElementById('compare-stat').textContent,
  }));
  assert.deepEqual(seen.badges, ['1']);
  assert.deepEqual(seen.lead.slice(-2), ['1 / 3', en['compare.chip.rowsEcho']]);
  assert.equal(seen.middle, fill('compare.filterWithCount', { label: en['compare.onlyIdentical'], count: 1 }));
  assert.equal(seen.stat, fill('compare.cross.identicalRows', { count: 1, total: 3 }));
  // The skipped chapter is counted as such.
  assert.ok(await run(() => [...document.querySelectorAll('#compare-summary .cmp-chip')].some((c) => c.textContent.includes('chapters you skipped'))));
  // "Identical" leaves one gap marker before the echo row and none after it.
  await session.page.click('#compare-middle-filter');
  await session.page.waitForFunction(() => document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length === 1);
  assert.deepEqual(await run(() => [...document.querySelector('#compare-right .cmp-flow').children].map((c) => c.className.split(' ')[0] || c.tagName)), ['cmp-gap', 'cmp-row-identical']);
  await shootPage(session, 'compare-source-translation');
});

test('the polish pairing marks word changes and measures the rewritten share', async () => {
  await openBook(1);
  await session.page.selectOption('#compare-pairing', 'translation_polished');
  await session.page.waitForFunction(() => document.querySelector('#compare-right ins.cmp-ins') !== null);
  await waitForChips();
  const seen = await run(() => ({
    del: [...document.querySelectorAll('#compare-left del.cmp-del')].map((d) => d.textContent),
    ins: [...document.querySelectorAll('#compare-right ins.cmp-ins')].map((d) => d.textContent),
    italic: document.querySelector('#compare-right [data-cmp-block="0"] i')?.textContent ?? null,
    changed: document.querySelectorAll('#compare-right .cmp-block-changed').length,
    legend: !document.getElementById('compare-diff-legend').hidden,
    chips: [...document.querySelectorAll('#compare-summary .cmp-chip')].map((c) => c.querySelector('.cmp-chip-label').textContent),
  }));
  assert.deepEqual(seen.del, ['there', 'was']);
  assert.deepEqual(seen.ins, ['stood']);
  assert.equal(seen.italic, 'lighthouse');
  assert.equal(seen.changed, 1);
  assert.equal(seen.legend, true);
  assert.deepEqual(seen.chips.slice(0, 2), [en['compare.chip.wordsRewritten'], en['compare.chip.paragraphsTouched']]);
  // The share comes once the book is measured.
  await session.page.waitForFunction(() => document.getElementById('compare-stat').textContent.includes('rewritten'));
  const stat = await run(() => document.getElementById('compare-stat').textContent.split(' · '));
  assert.match(stat[0], /^~\d+% of words rewritten$/);
  assert.equal(stat[1], fill('compare.paragraphsTouched', { count: 1, total: 4 }));
  await shootPage(session, 'compare-translation-polished');
});

test('rows stay level on both sides, and scrolling one column carries the other', async () => {
  await session.page.setViewportSize({ width: 1100, height: 500 });
  await openBook(2);
  // Levelled after every drawing and once the fonts are in.
  const level = () => run(() => {
    const top = (side) => [...document.querySelectorAll(`#compare-${side} .cmp-flow [data-cmp-block]`)].map((b) => Math.round(b.getBoundingClientRect().top));
    const [l, r] = [top('left'), top('right')];
    return l.length === 4 && l.every((t, i) => Math.abs(t - r[i]) <= 1);
  });
  assert.equal(await eventually(level, true), true);
  // A narrower window wraps the lines anew; the rows are levelled again.
  await session.page.setViewportSize({ width: 900, height: 500 });
  assert.equal(await eventually(level, true), true);
  await run(() => {
    document.getElementById('compare-right').scrollTop = 120;
  });
  const follow = await eventually(() => run(() => Math.abs(document.getElementById('compare-left').scrollTop - document.getElementById('compare-right').scrollTop) < 1), true);
  assert.equal(follow, true);
});

test('the rail width opens within 170..520 whatever was stored', async () => {
  for (const [stored, opened] of [[900, '520px'], [100, '170px']]) {
    await openPage(session);
    await run((value) => window.__TARNO_IPC__.invoke('ui_pref_set_num', { name: 'compareRailWidth', value }), stored);
    await openBook(2);
    assert.equal(await run(() => document.getElementById('compare-body').style.getPropertyValue('--cmp-rail-w')), opened);
  }
});

async function typeAtEnd(index, text) {
  const selector = `#compare-right .cmp-flow [data-cmp-block="${index}"]`;
  await session.page.click(selector);
  await session.page.evaluate((sel) => {
    const block = document.querySelector(sel);
    const range = document.createRange();
    range.selectNodeContents(block);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }, selector);
  await session.page.keyboard.type(text);
}

test('edit mode: typing is saved after a pause as one chapter save, and the identical filter goes off', async () => {
  answerSaves({ ok: true });
  const before = saves().length;
  await openBook(2);
  await session.page.click('#compare-middle-filter');
  await session.page.waitForFunction(() => document.getElementById('compare-only-changes').checked);
  await session.page.click('#compare-edit-toggle');
  const mode = await run(() => ({
    filter: document.getElementById('compare-only-changes').checked,
    rows: document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length,
    allRows: document.getElementById('compare-all-rows').disabled,
    middle: document.getElementById('compare-middle-filter').disabled,
    editable: document.querySelector('#compare-right [data-cmp-block]').isContentEditable,
  }));
  assert.deepEqual(mode, { filter: false, rows: 4, allRows: true, middle: true, editable: true });
  await typeAtEnd(0, ' Really');
  await eventually(() => saves().length > before, true);
  const [save] = saves().slice(before);
  assert.deepEqual(save, {
    pass: 'translate', chapter: 'ch1',
    payload: { blocks: [{ was: translated[0], html: `${translated[0]} Really`, occurrence: 0 }] },
  });
  await session.page.waitForFunction((text) => document.getElementById('compare-edit-indicator').textContent === text, en['compare.edit.saved']);
  assert.equal(await run(() => document.querySelector('#compare-right [data-cmp-block="0"]').classList.contains('cmp-edited')), true);
  await shootPage(session, 'compare-edit-mode');
});

test('a failed save keeps the typing and asks before the dialog closes', async () => {
  answerSaves({ ok: false, error: 'disk full' });
  await openBook(2);
  await session.page.click('#compare-edit-toggle');
  const before = saves().length;
  await typeAtEnd(0, ' Lost?');
  await eventually(() => saves().length > before, true);
  await session.page.waitForFunction((text) => document.getElementById('compare-export-status').textContent === text, fill('compare.edit.saveFailed', { error: 'disk full' }));
  await session.page.click('#compare-close');
  await session.page.waitForFunction(() => document.getElementById('compare-unsaved-dialog').open);
  const asked = await run(() => ({
    title: document.getElementById('compare-unsaved-title').textContent,
    buttons: [...document.querySelectorAll('#compare-unsaved-dialog button')].map((b) => b.textContent),
  }));
  assert.deepEqual(asked, { title: en['compare.unsaved.title'], buttons: [en['compare.unsaved.discard'], en['compare.unsaved.stay'], en['compare.unsaved.save']] });
  await shootPage(session, 'compare-unsaved');
  await session.page.click('#compare-unsaved-stay');
  const stayed = await run(() => ({ modal: document.getElementById('compare-modal').open, text: document.querySelector('#compare-right [data-cmp-block="0"]').textContent }));
  assert.deepEqual(stayed, { modal: true, text: `${translated[0]} Lost?` });
  // Saving again works once the engine answers: the dialog then closes.
  await session.page.click('#compare-close');
  await session.page.waitForFunction(() => document.getElementById('compare-unsaved-dialog').open);
  answerSaves({ ok: true });
  await session.page.click('#compare-unsaved-save');
  await session.page.waitForFunction(() => !document.getElementById('compare-modal').open, null, { timeout: ceilingMs });
  assert.deepEqual(session.problems, []);
});

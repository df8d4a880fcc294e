// Compare & Edit's paid paragraph action and the rebuilt EPUB in the real window, on a book
// the engine translated against the fake provider: "Translate this paragraph again" asks
// the model, "Use this" puts the answer in and the engine stores it, and Build writes a
// new EPUB (plain and bilingual) holding it, which epubcheck finds no worse than the source.
// With TARNO_SHOTS naming a folder, the panel, the build dialog and the receipt are left
// there as screenshots.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { pressInDialog } from './app_process.mjs';
import { startFakeProvider } from './fixtures.mjs';
import { bookActions, call, en, fill, openLibrary, press, roadWindow, runCeilingMs, saveOpenAiKey, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { provider, url: providerUrl } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, folder, downloads, stateDb } = roadWindow('compare-build', providerUrl);
const data = join(stateDb, '..');

const book = join(folder, 'Lantern Bay.epub');
execFileSync(process.env.MAKE_EPUB, [book, '3', '6', 'Lantern Bay']);

// A press once nothing moves: a dialog that is still growing in would take the click
// on another of its buttons.
async function pressStill(session, selector) {
  await session.waitFor("return document.getAnimations().every((a) => a.playState !== 'running')");
  await press(session, selector);
}

// The errors epubcheck reports for `epub` (ID, places and message), as a multiset.
function checkerErrors(epub) {
  const report = `${epub}.check.json`;
  try {
    execFileSync('java', ['-jar', '/usr/share/java/epubcheck.jar', epub, '--json', report], { stdio: 'ignore' });
  } catch {
    // A book with errors ends the checker with a failure status; the report says which.
  }
  const { messages } = JSON.parse(readFileSync(report, 'utf8'));
  return messages
    .filter((m) => m.severity === 'ERROR' || m.severity === 'FATAL')
    .map((m) => `${m.ID}${(m.locations ?? []).map((l) => ` ${l.path}`).join('')}: ${m.message}`)
    .sort();
}

const chapterTexts = (epub) => execFileSync('unzip', ['-p', epub, '*.xhtml']).toString();

test('a paragraph translated again, used, and carried into rebuilt EPUBs that pass the checker', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  const jobId = await call(session, 'start_translation', {
    epubPath: book, target: 'French', model: 'gpt-5.4-mini', glossaryMode: 'off', polishMode: 'off',
    polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '', chapterConcurrency: 1,
    outputPath: join(downloads, 'Lantern Bay (French).epub'),
  });
  assert.equal(typeof jobId, 'string', JSON.stringify(jobId));
  await session.waitFor("return window.__TARNO_IPC__.invoke('list_library').then((l) => l.length === 1 && l[0].status === 'completed')", runCeilingMs);
  const [{ epub_id: epubId }] = await call(session, 'list_library', {});

  await openLibrary(session, 1);
  await bookActions(session, epubId);
  await press(session, '#library-detail .lib-action[data-action="compare"]');
  await session.waitFor(`return document.getElementById('compare-modal').open && document.getElementById('compare-empty').hidden
    && document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length > 0 && !document.getElementById('compare-build').hidden`, ceilingMs);
  // The run's model is the one with a key here.
  await session.execute("const s = document.getElementById('compare-model'); s.value = 'gpt-5.4-mini'; s.dispatchEvent(new Event('change'))");

  // Edit mode: the caret in the second paragraph brings up its bar; ⟳ asks the model.
  await press(session, '#compare-edit-toggle');
  await press(session, '#compare-right .cmp-flow [data-cmp-block="1"]');
  await session.waitFor("return !document.getElementById('compare-block-bar').hidden && document.querySelector('#compare-block-bar [data-para-action=\"retranslate\"]')");
  assert.equal(await session.execute("return document.querySelector('#compare-block-bar [data-para-action=\"retranslate\"]').classList.contains('btn-paid')"), true);
  await press(session, '#compare-block-bar [data-para-action="retranslate"]');
  const offered = await session.waitFor(`const s = document.querySelector('#compare-right .cmp-para-panel .cmp-para-suggestion');
    return s && { text: s.textContent, cost: document.querySelector('.cmp-para-panel .cmp-para-cost')?.textContent ?? null }`, runCeilingMs);
  assert.match(offered.text, /^fake answer from gpt-5\.4-mini: /);
  assert.equal(offered.cost, fill('compare.para.cost', { cost: '<$0.01' }));
  await shoot(session, 'compare-paragraph-panel');

  await press(session, '#compare-right .cmp-para-panel .cmp-para-use');
  await session.waitFor(`return document.getElementById('compare-edit-indicator').textContent === ${JSON.stringify(en['compare.edit.saved'])}`, ceilingMs);
  const stored = JSON.parse(readFileSync(join(data, epubId, 'edits_translate.json'), 'utf8'));
  const [entries] = Object.values(stored);
  assert.equal(entries.length, 1);
  assert.match(entries[0].html, /^fake answer from gpt-5\.4-mini: /);
  const marker = entries[0].html.slice(0, 40);

  // Build, plain and then bilingual, each into the folder the translation went to.
  for (const [bilingual, name, tail] of [[false, 'Lantern Bay (edited).epub', []], [true, 'Lantern Bay (bilingual).epub', [en['compare.build.doneBilingual']]]]) {
    await press(session, '#compare-build');
    await session.waitFor("return document.getElementById('compare-build-dialog').open");
    assert.equal(await session.execute("return document.getElementById('compare-build-edits').textContent"), fill('compare.build.withEdits', { count: 1, chapters: 1 }));
    if (bilingual) await pressStill(session, '#compare-build-bilingual');
    await shoot(session, bilingual ? 'compare-build-dialog-bilingual' : 'compare-build-dialog');
    await pressStill(session, '#compare-build-go');
    await pressInDialog(en['compare.build.dialogTitle'], 'Return');
    const receipt = [fill('compare.build.done', { count: 1 }), ...tail].join(' · ');
    await session.waitFor(`const line = document.getElementById('compare-export-status');
      return line.firstChild?.textContent === ${JSON.stringify(receipt)} && line.querySelector('.cmp-link')?.textContent === ${JSON.stringify(en['reveal.finder'])}`, runCeilingMs);
    await shoot(session, bilingual ? 'compare-build-receipt-bilingual' : 'compare-build-receipt');
    const rebuilt = join(downloads, name);
    assert.ok(chapterTexts(rebuilt).includes(marker), `${name} holds the paragraph that was used`);
    const sourceErrors = checkerErrors(book);
    const added = checkerErrors(rebuilt).filter((e) => !sourceErrors.includes(e));
    assert.deepEqual(added, [], `${name} has errors the source has not`);
  }
  assert.equal(await session.execute("return document.getElementById('compare-build').disabled"), false);
});

// From the glossary editor to Compare & Edit in the real window: a book whose glossary
// the engine built and whose translation used it, its glossary opened from the Library,
// the editor's Compare & Edit pressed, the dialog open on that same book, and the editor
// found again underneath with the typing it had not saved.
// With TARNO_SHOTS naming a folder, the dialog over the editor is left there as a screenshot.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { startFakeProvider } from './fixtures.mjs';
import { bookActions, call, en, jobDone, openLibrary, press, roadWindow, runCeilingMs, saveOpenAiKey, shoot } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { provider, url: providerUrl } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, folder } = roadWindow('glossary-compare', providerUrl);

const story = join(folder, 'story.txt');
const book = join(folder, 'Salt Road.epub');
writeFileSync(story, 'Elena and Marek walked past the loam-pit at dusk.\nInes paid the grey-tithe by the loam-pit.\n');
execFileSync(process.env.MAKE_EPUB, [book, '2', '3', 'Salt Road', story]);

test('the glossary editor\'s Compare & Edit opens the dialog on its book and leaves the unsaved editor underneath', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  const glossaryJob = await call(session, 'start_glossary', {
    epubPath: book, target: 'French', glossaryFastModel: 'gpt-5.4-mini', glossaryStyleModel: 'gpt-5.4-mini',
    autoGlossary: true, deepAnalysis: false, batch: false,
  });
  assert.equal(typeof glossaryJob, 'string', JSON.stringify(glossaryJob));
  const epubId = await jobDone(session, glossaryJob);
  const translateJob = await call(session, 'start_translation', {
    epubPath: book, target: 'French', model: 'gpt-5.4-mini', glossaryMode: 'auto', polishMode: 'off',
    polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '', chapterConcurrency: 1,
  });
  assert.equal(typeof translateJob, 'string', JSON.stringify(translateJob));
  assert.equal(await jobDone(session, translateJob), epubId, 'the translation works on the book the glossary was built for');

  // The Library offers the book's glossary for editing; the editor offers Compare & Edit.
  await openLibrary(session, 1);
  const actions = await bookActions(session, epubId);
  assert.equal(actions.glossary, en['library.action.edit_glossary']);
  await press(session, '#library-detail .lib-action[data-action="glossary"]');
  await session.waitFor(`const p = window.__TARNO_PAGE__.page;
    return p.translateViewState.kind === 'glossary-review' && p.translateViewState.epubId === ${JSON.stringify(epubId)}
      && document.querySelector('#glossary-edit-body input[data-ge-name]') !== null`, runCeilingMs);
  const compareButton = await session.waitFor(`const b = document.getElementById('glossary-edit-compare-btn');
    return !b.hidden && b.getClientRects().length > 0 && b.textContent.trim()`, ceilingMs);
  assert.equal(compareButton, en['library.action.compare_versions']);

  // Typing the reader has not saved yet.
  const typed = await session.execute(`const input = document.querySelector('#glossary-edit-body input[data-ge-name]');
    input.value = input.value + ' Vale';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return input.value;`);

  await press(session, '#glossary-edit-compare-btn');
  await session.waitFor(`return document.getElementById('compare-modal').open && document.getElementById('compare-empty').hidden
    && document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length > 0`, ceilingMs);
  const opened = await session.execute(`return {
    title: document.getElementById('compare-sub').textContent,
    pairing: document.getElementById('compare-pairing').value,
    right: document.querySelector('#compare-right .cmp-col-head').textContent }`);
  assert.equal(opened.title, 'Salt Road');
  assert.equal(opened.pairing, 'source_translation');
  assert.ok(opened.right.startsWith(en['compare.side.translation']), opened.right);
  await shoot(session, 'glossary-compare');

  await press(session, '#compare-close');
  await session.waitFor("return !document.getElementById('compare-modal').open", ceilingMs);
  const underneath = await session.execute(`const p = window.__TARNO_PAGE__.page;
    return { kind: p.translateViewState.kind, book: p.translateViewState.epubId,
      typed: document.querySelector('#glossary-edit-body input[data-ge-name]').value }`);
  assert.deepEqual(underneath, { kind: 'glossary-review', book: epubId, typed });
});

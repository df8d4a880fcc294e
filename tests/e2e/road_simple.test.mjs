// Two roads in the real window on the real engine against the fake provider. A new user
// accepts the terms, chooses the simplified setup in the onboarding and translates a
// book through its five questions, pasting the OpenAI key where the flow asks for it.
// Then, in the standard view, the Advanced options turn on bilingual output and custom
// instructions, and the run really carries them: the book holds each original beside
// its translation, and the prompt record holds the instructions.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { startFakeProvider } from './fixtures.mjs';
import { drop, en, jobRow, press, roadWindow, shoot, startAndAccept, waitForKind } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { provider, url: providerUrl } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, folder, stateDb } = roadWindow('simple', providerUrl, {}, { returningUser: false });

const book = join(folder, 'Moby Dick.epub');
execFileSync(process.env.MAKE_EPUB, [book, '3', '3']);
const stepIs = (step) => `return document.querySelector('[data-simple-step].is-open')?.dataset.simpleStep === '${step}'`;

test('a new user who chooses the simplified setup translates a book through its five questions', async () => {
  const { session } = app;
  // The notices that are not part of this road are seen already.
  await session.execute("for (const k of ['whatsNewV1Seen', 'libraryIntroSeen', 'geminiFreeTierNoticeSeen']) localStorage.setItem(`tarno.${k}`, '1');");
  await session.waitFor("return document.getElementById('terms-gate-dialog').open", ceilingMs);
  await press(session, '#terms-gate-accept');
  await press(session, '#terms-gate-continue');
  // The sheet slides in from the edge; its buttons are pressed once it is in place.
  await session.waitFor("return document.getElementById('onboarding-dialog').classList.contains('is-open')", ceilingMs);
  await session.waitFor("return document.getAnimations().every((a) => a.playState !== 'running')");
  for (let screen = 2; screen <= 5; screen += 1) {
    await session.execute("document.getElementById('onboarding-next-btn').click()");
    await session.waitFor(`return document.getElementById('onboarding-dialog').dataset.screen === '${screen}'`);
  }
  await session.execute("document.querySelector('input[name=\"onboarding-view\"][value=\"simple\"]').click()");
  await session.execute("document.getElementById('onboarding-next-btn').click()");
  await session.waitFor("return !document.getElementById('onboarding-dialog').open && !document.getElementById('simple-flow').hidden", ceilingMs);
  assert.equal(await session.execute('return localStorage.getItem(\'tarno.translateViewMode\')'), 'simple');
  assert.equal(await session.execute("return document.getElementById('translate-layout').hidden"), true);
  await shoot(session, 'simple-book', stepIs('book'));

  // 1. The book, dropped on the window; the languages open by themselves.
  await drop(session, book);
  await session.waitFor(stepIs('lang'), ceilingMs);
  await session.waitFor('return window.__TARNO_PAGE__.page.assessmentReport !== null', ceilingMs);
  // 2. French.
  await session.execute(`const select = document.getElementById('simple-target-select');
    select.value = 'French'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await press(session, '[data-simple-next="model"]');
  await session.waitFor(stepIs('model'));
  // 3. OpenAI has no key yet: the flow asks for it, and then offers its models.
  await press(session, '#simple-provider-list .simple-provider[data-family="openai"] .simple-provider-btn');
  await session.waitFor("return document.querySelector('.simple-provider[data-family=\"openai\"] .simple-key-input') !== null");
  await shoot(session, 'simple-key', "return document.querySelector('.simple-key-panel') !== null");
  await press(session, '.simple-key-input');
  await session.sendKeys(await session.find('.simple-key-input'), 'sk-e2e-simple');
  await press(session, '.simple-key-save');
  await session.waitFor("return !document.getElementById('simple-model-phase').hidden", ceilingMs);
  await shoot(session, 'simple-models');
  await press(session, '#simple-model-list .simple-model-card[data-model="gpt-5.4-mini"]');
  // 4. Faster, starting now.
  await session.waitFor(stepIs('speed'));
  await press(session, 'label.simple-speed-card:has(#simple-speed-realtime)');
  await session.waitFor("return /\\$\\d+\\.\\d\\d/.test(document.getElementById('simple-speed-realtime-total').textContent)", ceilingMs);
  await shoot(session, 'simple-speed');
  await press(session, '[data-simple-next="start"]');
  // 5. The last look: the book, the languages, the translator, the speed and the price.
  await session.waitFor(`${stepIs('start').replace('return ', 'return (')}) && !document.getElementById('simple-start-btn').disabled`, ceilingMs);
  const receipt = await session.execute(`return { rows: [...document.querySelectorAll('#simple-receipt dd')].map((d) => d.textContent),
    total: document.getElementById('simple-total').textContent, start: document.getElementById('simple-start-btn').textContent }`);
  assert.equal(receipt.rows[0], 'Moby Dick.epub');
  assert.match(receipt.rows[1], /→ French$/);
  assert.equal(receipt.rows[3], en['simple.speed.realtimeShort']);
  assert.match(receipt.total, /^About \$\d+\.\d\d$/);
  assert.equal(receipt.start, en['simple.start']);
  await shoot(session, 'simple-start');

  const jobId = await startAndAccept(session, '#simple-start-btn');
  await waitForKind(session, 'completed');
  const row = jobRow(stateDb, jobId);
  assert.equal(row.status, 'complete', JSON.stringify(row));
  assert.ok(existsSync(row.output_path), row.output_path);
});

// The book folder of `epubId` under the data folder.
const bookFolder = (epubId) => join(dirname(stateDb), epubId);

test('Advanced options: bilingual output and custom instructions reach the book and the prompt record', async () => {
  const { session } = app;
  await press(session, '#restart-btn');
  await press(session, '#translate-mode-btn');
  await session.waitFor("return !document.getElementById('translate-layout').hidden");
  // The book's name is still on the file card from the first road: the drop has landed
  // once the view holds a picked book again.
  await drop(session, book, "return window.__TARNO_PAGE__.page.translateViewState.kind === 'file-picked'");
  await session.waitFor('return window.__TARNO_PAGE__.page.assessmentReport !== null', ceilingMs);
  await session.execute(`const select = document.getElementById('target-language-select');
    select.value = 'German'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await press(session, '.family-tab[data-family="openai"]');
  await press(session, '.model-card[data-model="gpt-5.4-mini"]');
  await press(session, 'label.speed-card:has(#mode-realtime)');
  await press(session, '#advanced-btn');
  await session.waitFor("return document.getElementById('advanced-translate-modal').open");
  await press(session, '#bilingual-toggle');
  await press(session, 'label:has(#bilingual-order-original-first)');
  await press(session, '#translate-custom-instructions');
  await session.sendKeys(await session.find('#translate-custom-instructions'), 'Keep every sailor\'s oath as it is.');
  await shoot(session, 'advanced-translate', "return !document.getElementById('bilingual-sub').hidden");
  await press(session, '#advanced-translate-save');
  await session.waitFor("return !document.getElementById('advanced-translate-modal').open && !document.getElementById('start-btn').disabled", ceilingMs);

  const jobId = await startAndAccept(session);
  await waitForKind(session, 'completed');
  const row = jobRow(stateDb, jobId);
  assert.equal(row.status, 'complete', JSON.stringify(row));

  const prompt = JSON.parse(readFileSync(join(bookFolder(row.epub_id), 'translate_prompt.json'), 'utf8'));
  assert.equal(prompt.custom_instructions_included, true);
  assert.ok(prompt.system_prompt.includes("Keep every sailor's oath as it is."), prompt.system_prompt);
  // The book: each translated paragraph follows its original.
  const listing = execFileSync('unzip', ['-Z1', row.output_path]).toString().split('\n');
  const chapter = listing.find((name) => /text\/ch01\.xhtml$/.test(name));
  const text = execFileSync('unzip', ['-p', row.output_path, chapter]).toString();
  const original = text.indexOf('tarno-original');
  assert.ok(original >= 0, 'the original is kept');
  assert.ok(original < text.indexOf('[FAKE] CHAPTER 1, PARAGRAPH 1'), 'original first');
  assert.ok(readdirSync(bookFolder(row.epub_id)).includes('translate_prompt.json'));
});

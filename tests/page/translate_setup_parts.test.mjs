// The Translate setup's model picker, chapter choice and glossary options in the real
// page, on the setup form's own controls; the launch goes through the real core to an
// engine that only records the command lines it is sent.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const waitLimit = { timeout: 60_000 };

let session;
let engineDir;
let engineLog;

before(async () => {
  // An engine that writes down every command line it receives.
  engineDir = mkdtempSync(path.join(tmpdir(), 'tarno-recording-engine-'));
  engineLog = path.join(engineDir, 'lines.jsonl');
  const script = path.join(engineDir, 'engine.sh');
  writeFileSync(script, `#!/bin/sh\nexec cat >> '${engineLog}'\n`);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  // Every provider has a key, so that no menu group is locked.
  const keys = Object.fromEntries(['anthropic', 'openai', 'gemini', 'mistral', 'deepseek', 'openrouter'].map((p) => [p, `test-${p}`]));
  session = await startSession({ keys });
  await session.context.addInitScript(() => {
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
  });
});

after(async () => {
  await session?.close();
  rmSync(engineDir, { recursive: true, force: true });
});

beforeEach(async () => {
  await openPage(session);
});

const pickerState = () =>
  session.page.evaluate(() => ({
    model: document.getElementById('model-select').value,
    chip: document.getElementById('model-choice-chip-name').textContent,
    activeFamily: document.querySelector('#model-picker .family-tab.active')?.dataset.family ?? null,
    visibleCards: [...document.querySelectorAll('#model-picker .model-card')].filter((card) => card.closest('.family-panel, .tier-panel')).length,
  }));

test('28 cards in both views; browsing tabs keeps the choice and the chip leads back to it', async () => {
  const { page } = session;
  assert.equal(await page.locator('#model-picker .family-panel .model-card').count(), 28);
  assert.deepEqual(await pickerState(), { model: 'claude-sonnet-4-6', chip: 'Claude Sonnet 4.6', activeFamily: 'anthropic', visibleCards: 28 });

  for (const family of ['openai', 'google', 'mistral', 'deepseek']) {
    await page.click(`.family-tab[data-family="${family}"]`);
    const state = await pickerState();
    assert.equal(state.activeFamily, family);
    assert.equal(state.model, 'claude-sonnet-4-6', `after browsing ${family}`);
  }
  assert.equal(await page.isVisible('.model-card[data-model="claude-sonnet-4-6"]'), false);
  await page.click('#model-choice-chip');
  assert.equal((await pickerState()).activeFamily, 'anthropic');
  await page.locator('#model-picker .model-card[data-model="claude-sonnet-4-6"]').waitFor({ state: 'visible', ...waitLimit });

  const providerOrder = () =>
    page.evaluate(() => [...document.querySelectorAll('#model-picker .family-panel')].map((panel) => [...panel.querySelectorAll('.model-card')].map((card) => card.dataset.model)));
  const before = await providerOrder();
  await page.click('[data-model-grouping] .view-toggle-btn[data-view-mode="tier"]');
  assert.equal(await page.locator('#model-picker .tier-panel .model-card').count(), 28);
  const tiers = await page.evaluate(() => ({
    sonnet: document.querySelector('.model-card[data-model="claude-sonnet-4-6"]').closest('.tier-panel').dataset.tier,
    pro: document.querySelector('.model-card[data-model="deepseek/deepseek-v4-pro"]').closest('.tier-panel').dataset.tier,
    active: document.querySelector('.tier-tab.active').dataset.tier,
    stored: localStorage.getItem('tarno.modelGrouping'),
  }));
  assert.deepEqual(tiers, { sonnet: 'high', pro: 'frontier', active: 'high', stored: 'tier' });
  await page.click('.tier-tab[data-tier="budget"]');
  assert.equal((await pickerState()).model, 'claude-sonnet-4-6');
  await page.click('#model-choice-chip');
  await page.locator('#model-picker .model-card[data-model="claude-sonnet-4-6"]').waitFor({ state: 'visible', ...waitLimit });

  // A card chosen in the tier view carries its family, so the key checked is its provider's.
  await page.click('.tier-tab[data-tier="budget"]');
  await page.click('.model-card[data-model="gpt-5.4-nano"]');
  assert.equal(await page.evaluate(() => window.__TARNO_PAGE__.page.translateProviderTab), 'openai');

  await page.click('[data-model-grouping] .view-toggle-btn[data-view-mode="provider"]');
  assert.deepEqual(await providerOrder(), before);
  assert.equal((await pickerState()).activeFamily, 'openai');
});

test('DeepSeek or OpenRouter while Batch is chosen switches to realtime with the reason shown', async () => {
  const { page } = session;
  const cases = [
    { choose: async () => page.click('.family-tab[data-family="deepseek"]').then(() => page.click('.model-card[data-model="deepseek/deepseek-v4-pro"]')),
      reason: en['batch.notSupportedDeepSeek'] },
    { choose: async () => page.click('.family-tab[data-family="openrouter"]'), reason: en['batch.notSupportedOpenRouterSwitch'] },
  ];
  for (const { choose, reason } of cases) {
    await page.click('.family-tab[data-family="anthropic"]');
    assert.equal(await page.isDisabled('#mode-batch'), false);
    await page.click('#mode-batch >> xpath=..');
    assert.equal(await page.evaluate(() => window.__TARNO_PAGE__.page.translateSpeed), 'batch');
    await choose();
    const speed = await page.evaluate(() => ({
      batchChecked: document.getElementById('mode-batch').checked,
      batchDisabled: document.getElementById('mode-batch').disabled,
      realtime: document.getElementById('mode-realtime').checked,
      speed: window.__TARNO_PAGE__.page.translateSpeed,
      reason: document.getElementById('mode-batch-block-reason').textContent,
      reasonShown: !document.getElementById('mode-batch-block-reason').hidden,
      metaHidden: document.querySelector('#mode-batch').closest('.speed-card').querySelector('.speed-card-meta').hidden,
    }));
    assert.deepEqual(speed, { batchChecked: false, batchDisabled: true, realtime: true, speed: 'realtime', reason, reasonShown: true, metaHidden: true });
  }
});

// 80 chapters: a cover skipped by default, then chapters of 1,000 characters.
function bookReport(count, prior) {
  const chapters = Array.from({ length: count }, (_, i) => ({
    ids: [`ch${String(i).padStart(3, '0')}`],
    label: i === 0 ? 'cover' : `Chapter ${i}`,
    order: i,
    section: i === 0 ? 'front' : 'body',
    // A book translated before has no chapter skipped by default here.
    default_skip: !prior && i === 0,
    skip_reason: !prior && i === 0 ? 'boilerplate:cover' : '',
    words: 180,
    chars: 1000,
    ...(prior ? { prior_state: 'translated' } : {}),
  }));
  return { chapters, glossary_scope: [] };
}

test('an 80-chapter book: 71 tiles and +9 more; the choices reach start_translation', async () => {
  const { page } = session;
  const bookPath = '/tmp/eighty-chapters.epub';
  await page.evaluate(([report, bookPath]) => {
    // The book step shows with a picked book; the panel is then filled from this report.
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: bookPath, name: 'Eighty' });
    window.__TARNO_SETUP_PARTS__.chapters.buildChapterPanel(report, { path: bookPath });
  }, [bookReport(80, false), bookPath]);
  const strip = await page.evaluate(() => ({
    numbered: document.querySelectorAll('#chapter-strip .chapter-tile:not(.chapter-strip-more)').length,
    more: document.querySelector('#chapter-strip .chapter-strip-more')?.textContent,
    summary: document.getElementById('chapter-chip-sub').textContent,
  }));
  assert.deepEqual(strip, { numbered: 71, more: '+9 more', summary: `79 of 80 · skipping ${en['reason.cover']}` });

  await page.click('#chapter-strip .chapter-strip-more');
  await page.locator('#chapter-modal').waitFor({ state: 'visible', ...waitLimit });
  // Tick the cover (skipped by default) and untick chapter 5.
  await page.locator('.cm-row[data-order="0"] .cm-main input').check();
  await page.locator('.cm-row[data-order="5"] .cm-main input').uncheck();
  assert.equal(await page.textContent('#chapter-chip-sub'), '79 of 80');
  assert.match(await page.textContent('#chapter-modal-sub'), /^Translating 79 of 80/);
  await page.click('#chapter-modal-done');
  await page.locator('#chapter-modal').waitFor({ state: 'hidden', ...waitLimit });

  const jobId = await page.evaluate(async (bookPath) => {
    const { chapters } = window.__TARNO_SETUP_PARTS__;
    return window.__TARNO_IPC__.invoke('start_translation', {
      epubPath: bookPath, target: 'French', model: 'claude-sonnet-4-6', glossaryMode: 'off', polishMode: 'off',
      polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '',
      chapterOverrides: chapters.chapterOverridesToSend(), retranslateChapterIds: chapters.retranslateIdsToSend(),
    });
  }, bookPath);
  let line;
  for (const started = Date.now(); !line && Date.now() - started < waitLimit.timeout; await new Promise((r) => setTimeout(r, 100))) {
    let text = '';
    try {
      text = readFileSync(engineLog, 'utf8');
    } catch {
      text = '';
    }
    line = text.split('\n').filter(Boolean).map((entry) => JSON.parse(entry)).find((entry) => entry.job_id === jobId);
  }
  assert.ok(line, 'the engine received the start line');
  assert.equal(line.cmd, 'start');
  assert.deepEqual(line.chapter_overrides, { ch000: true, ch005: false });
  assert.equal(line.retranslate_chapter_ids, undefined);

  // Another picked book: the choices stay with their own book and are not sent.
  const otherBook = await page.evaluate(() => {
    window.__TARNO_PAGE__.page.translateViewState = { kind: 'file-picked', path: '/tmp/other.epub', name: 'Other' };
    return window.__TARNO_SETUP_PARTS__.chapters.chapterOverridesToSend();
  });
  assert.equal(otherBook, null);
});

test('a re-used book: unticking a translated chapter shows the discard chip and suffix; redo ids are sent', async () => {
  const { page } = session;
  await page.evaluate((report) => {
    const { page: state } = window.__TARNO_PAGE__;
    state.reusedEpubId = '0123456789ab';
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: '', name: 'Again' });
    window.__TARNO_SETUP_PARTS__.chapters.buildChapterPanel(report, { epubId: '0123456789ab' });
  }, bookReport(6, true));
  assert.equal(await page.textContent('#chapter-chip-sub'), 'Nothing to translate · 6 chapters reused free');
  await page.click('#csp-summary-card');
  await page.locator('.cm-row[data-order="3"] .cm-main input').uncheck();
  assert.equal(await page.textContent('.cm-row[data-order="3"] .cm-state'), en['chapterState.discarding']);
  assert.equal(await page.textContent('#chapter-chip-sub'), 'Nothing to translate · 5 chapters reused free · 1 translation discarded');
  await page.locator('.cm-row[data-order="2"] .cm-redo input').check();
  assert.equal(await page.textContent('#chapter-chip-sub'), 'Re-translating 1 of 6 · 4 reused free · 1 translation discarded');
  const sent = await page.evaluate(() => {
    const { chapters } = window.__TARNO_SETUP_PARTS__;
    return { overrides: chapters.chapterOverridesToSend(), redo: chapters.retranslateIdsToSend() };
  });
  assert.deepEqual(sent, { overrides: { ch003: false }, redo: ['ch002'] });
});

test('a re-used book prices a glossary for its new chapters only while the glossary switch is on, and its summary says so', async () => {
  const { page } = session;
  const priced = await page.evaluate(({ report, label }) => {
    const { page: state } = window.__TARNO_PAGE__;
    state.reusedEpubId = '0123456789ab';
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'file-picked', path: '', name: 'Again' });
    window.__TARNO_SETUP_PARTS__.chapters.buildChapterPanel(report, { epubId: '0123456789ab' });
    const toggle = document.getElementById('glossary-toggle');
    const glossaryWith = (on) => {
      toggle.checked = on;
      window.__TARNO_START__.gate.renderTranslateSummary();
      const row = [...document.querySelectorAll('#translate-summary-list .summary-row')].find((r) => r.children[0].textContent === label);
      return { price: window.__TARNO_START__.estimate.estimateSetupCost()?.glossary ?? null, summary: row?.children[1].textContent ?? null };
    };
    const answer = { off: glossaryWith(false), on: glossaryWith(true), model: document.getElementById('glossary-fast-model-select').value };
    toggle.checked = false;
    state.reusedEpubId = null;
    return answer;
  }, { report: bookReport(6, false), label: en['summary.glossary'] });
  assert.equal(priced.off.price, 0, 'with the switch off the run builds no glossary, so none is priced');
  assert.ok(priced.on.price > 0, `chapters outside the glossary are priced with the switch on: ${priced.on.price}`);
  // The summary agrees with the receipt: free while nothing is built, the model once it is.
  assert.equal(priced.off.summary, en['summary.reusedFree']);
  assert.notEqual(priced.on.summary, en['summary.reusedFree']);
  assert.ok(priced.on.summary.startsWith('On'), priced.on.summary);
});

test('the glossary batch note names DeepSeek for a DeepSeek extraction model in batch', async () => {
  const { page } = session;
  await page.click('#glossary-disclosure-btn');
  await page.selectOption('#glossary-fast-model-select', 'deepseek/deepseek-v4-flash');
  await page.check('#glossary-toggle');
  const note = await page.evaluate(() => ({
    text: document.getElementById('glossary-batch-note').textContent,
    shown: !document.getElementById('glossary-batch-note').hidden,
    queued: window.__TARNO_SETUP_PARTS__.glossary.glossaryRunsQueued(),
  }));
  assert.deepEqual(note, { text: en['glossary.batchNote.provider'].replace('{{providers}}', 'DeepSeek'), shown: true, queued: false });

  // On a provider with a batch service the passes are queued and the note goes.
  await page.selectOption('#glossary-fast-model-select', 'claude-haiku-4-5-20251001');
  assert.equal(await page.isHidden('#glossary-batch-note'), true);
  assert.equal(await page.evaluate(() => window.__TARNO_SETUP_PARTS__.glossary.glossaryRunsQueued()), true);
});

test('the DeepSeek peak badge at fixed instants', async () => {
  const { page } = session;
  const badge = async (iso) =>
    page.evaluate((at) => {
      const { prices, picker } = window.__TARNO_SETUP_PARTS__;
      prices.setPriceClock(() => Date.parse(at));
      picker.renderDeepseekPeakBadge();
      const element = document.getElementById('model-choice-chip-peak');
      return { hidden: element.hidden, peak: element.classList.contains('chip-peak--on'), text: element.textContent };
    }, iso);
  await page.click('.family-tab[data-family="deepseek"]');
  await page.click('.model-card[data-model="deepseek/deepseek-v4-flash"]');
  assert.equal((await badge('2026-08-16T15:59:00Z')).hidden, true);
  const peak = await badge('2026-10-14T02:00:00Z');
  assert.equal(peak.peak, true);
  assert.match(peak.text, /^⏱ Peak rate — half price after \d\d:\d\d$/);
  assert.deepEqual(await badge('2026-10-14T12:00:00Z'), { hidden: false, peak: false, text: en['model.deepseekOffPeak'] });
  assert.deepEqual(await badge('2026-08-29T02:00:00Z'), { hidden: false, peak: false, text: en['model.deepseekWeekendOffPeak'] });
});

test('"✦ Reasoning" in the model row opens its help and closes every usual way; it changes no setting', async () => {
  const { page } = session;
  const storedBefore = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  const state = () =>
    page.evaluate(() => ({
      shown: !document.getElementById('reasoning-info-popover').hidden,
      expanded: document.getElementById('reasoning-info-btn').getAttribute('aria-expanded'),
    }));
  const placed = await page.evaluate(() => {
    const button = document.getElementById('reasoning-info-btn');
    return { row: button.parentElement.matches('#model-section > .section-label-row'), label: button.textContent };
  });
  assert.deepEqual(placed, { row: true, label: '✦Reasoning' });
  assert.deepEqual(await state(), { shown: false, expanded: 'false' });

  await page.click('#reasoning-info-btn');
  assert.deepEqual(await state(), { shown: true, expanded: 'true' });
  const texts = await page.evaluate(() => {
    const popover = document.getElementById('reasoning-info-popover');
    return {
      badge: popover.querySelector('.info-popover-heading .model-card-badge--reasoning')?.textContent,
      heading: popover.querySelector('.info-popover-heading').innerHTML,
      paragraphs: [...popover.querySelectorAll('p:not(.info-popover-heading)')].map((p) => p.textContent),
    };
  });
  assert.deepEqual(texts, {
    badge: '✦',
    heading: en['prose.pop.tl.reasoning.heading'],
    paragraphs: ['p1', 'p2', 'footer'].map((part) => en[`prose.pop.tl.reasoning.${part}`]),
  });

  const closers = [
    ['the button again', () => page.click('#reasoning-info-btn')],
    ['Escape', () => page.keyboard.press('Escape')],
    ['its close button', () => page.click('#reasoning-info-close')],
    ['a click elsewhere', () => page.click('#model-step-label')],
  ];
  for (const [way, close] of closers) {
    if (!(await state()).shown) await page.click('#reasoning-info-btn');
    await close();
    assert.deepEqual(await state(), { shown: false, expanded: 'false' }, way);
  }
  assert.equal(await page.evaluate(() => JSON.stringify({ ...localStorage })), storedBefore);
});

test('the estimates price with the reasoning levels of the page', async () => {
  const { page } = session;
  const range = () => page.evaluate(() => window.__TARNO_SETUP_PARTS__.prices.hasDeepseekRange('deepseek/deepseek-v4-pro'));
  // DeepSeek thinks at "high" unless told otherwise, and its thinking is priced as a range.
  assert.equal(await range(), true);
  await page.evaluate(() => {
    const select = document.getElementById('deepseek-thinking-inline-select');
    select.value = 'off';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await range(), false);
  await page.evaluate(() => localStorage.removeItem('tarno.deepseekThinking'));
});

test('no page errors', () => {
  assert.deepEqual(session.problems, []);
});

// Screenshots of the real window in the light and the dark system colour scheme: the page,
// the terms gate of a first start, the onboarding sheet, the simplified setup it leaves a
// new user in (its questions with a book picked), the Advanced options, the What's new and Google
// free-tier notices, the how-it-works guide, the translate model picker with its
// truncation advisor, price reference and Reasoning help, the Choose chapters dialog,
// the Start panel's balance sentences, the lower sections of Settings with a bug report
// generated and saved, the
// start row with its receipt and the selection summary, the run screens (progress with
// its chapter grid and statistics, a run retrying a failing provider, the batch timeline
// with its box, the live side-by-side
// dialog over chapter files in a scratch data folder, completed and failed results) and
// the Translate tab with a book picked (a real book and the engine's assessment when
// MAKE_EPUB and TARNO_SIDECAR name the book maker and the engine), several runs at once
// with the balance line and the banners (rows written with MAKE_STATE_DB when it is
// set), the recover dialog, then the Library (list, panel, shelf), the book details and
// the Stats tab over a few fixture books, and the send-to-e-reader dialog in its phases;
// the Calibre browser over a fixture library (written with MAKE_CALIBRE_LIBRARY when it is
// set) and the run logs of a finished run: the quality report, the prompt dialog and the
// Model log.
// Usage (from the repository):
//   TARNO_BIN=<build>/bin/tarno xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- node tests/e2e/screenshots.mjs <output folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

import { saveThroughDialog, shownWindows } from './app_process.mjs';
import { writeShotLibrary } from './shot_library.mjs';
import { Driver } from './webdriver.mjs';

const binary = process.env.TARNO_BIN;
const out = path.resolve(process.argv[2] ?? 'screenshots');
if (!binary) {
  console.error('TARNO_BIN must name the tarno executable');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

let book = '/home/reader/Books/The Quiet River.epub';
if (process.env.MAKE_EPUB) {
  book = path.join(mkdtempSync(path.join(tmpdir(), 'tarno-shots-')), 'The Quiet River.epub');
  execFileSync(process.env.MAKE_EPUB, [book, '14', '5']);
}


// Chapter files for the live dialog, as the engine writes them into a book folder.
const data = mkdtempSync(path.join(tmpdir(), 'tarno-shots-'));
const shotBook = '5407a11ce0de';
const paragraphs = [
  ['The river was quiet that morning, and the boats lay still along the bank.', 'La rivière était calme ce matin-là, et les bateaux reposaient le long de la berge.'],
  ['Mara walked down to the mill with her father’s letter folded in her coat.', 'Mara descendit au moulin, la lettre de son père pliée dans son manteau.'],
  ['“You came early,” said the miller, without looking up from the stones.', null],
  ['She set the letter on the table and waited for him to read it twice.', 'Elle posa la lettre sur la table et attendit qu’il la lise deux fois.'],
];
mkdirSync(path.join(data, shotBook, 'chapters', 'source'), { recursive: true });
const xhtml = (blocks) => `<html xmlns="http://www.w3.org/1999/xhtml"><body>${blocks.join('')}</body></html>`;
writeFileSync(
  path.join(data, shotBook, 'chapters', 'source', 'ch03.xhtml'),
  xhtml(['<h1>The Mill</h1>', ...paragraphs.map(([en]) => `<p>${en}</p>`)]),
);
writeFileSync(
  path.join(data, shotBook, 'chapters', 'ch03.xhtml'),
  xhtml(['<h1>Le Moulin</h1>', ...paragraphs.map(([en, fr]) => (fr ? `<p>${fr}</p>` : `<p data-morv-untranslated="true">${en}</p>`))]),
);

writeShotLibrary(data);
// A finished preview in the book folder, as the engine leaves it.
const previewFolder = path.join(data, shotBook, 'preview');
mkdirSync(path.join(previewFolder, 'chapters'), { recursive: true });
writeFileSync(path.join(previewFolder, 'source_chapter.xhtml'), xhtml(['<h1>The Mill</h1>', ...paragraphs.map(([en]) => `<p>${en}</p>`)]));
writeFileSync(
  path.join(previewFolder, 'chapters', 'ch03.xhtml'),
  xhtml(['<h1>Le Moulin</h1>', ...paragraphs.map(([en, fr]) => `<p>${fr ?? en}</p>`)]),
);
writeFileSync(
  path.join(previewFolder, 'production_summary.json'),
  JSON.stringify({ preview_chapter_sid: 'ch03', preview_chapter_name: 'The Mill', preview_selection_reason: 'first_chapter_meeting_threshold',
    preview_word_count: 2410, preview_chapter_tokens: 3200, total_book_tokens: 128000, total_book_words: 96400, cost_usd: 0.07,
    translation_cost_usd: 0.02, one_time_cost_usd: 0.05, preview_toggles: ['glossary'] }),
);

// A Calibre library with covers, found through the Calibre settings folder the engine reads.
const calibreHome = mkdtempSync(path.join(tmpdir(), 'tarno-shots-calibre-'));
const calibreConfig = path.join(calibreHome, 'config');
const calibreEnv = {};
if (process.env.MAKE_CALIBRE_LIBRARY) {
  const library = path.join(calibreHome, 'Calibre Library');
  execFileSync(process.env.MAKE_CALIBRE_LIBRARY, [library]);
  mkdirSync(calibreConfig, { recursive: true });
  writeFileSync(path.join(calibreConfig, 'global.py.json'), JSON.stringify({ library_path: library }));
  calibreEnv.CALIBRE_CONFIG_DIRECTORY = calibreConfig;
  const hues = [[46, 84, 120], [150, 62, 48], [70, 110, 70], [120, 90, 40], [90, 60, 120], [40, 100, 110]];
  let n = 0;
  for (const author of readdirSync(library, { withFileTypes: true }).filter((e) => e.isDirectory())) {
    for (const folder of readdirSync(path.join(library, author.name))) {
      writeFileSync(path.join(library, author.name, folder, 'cover.jpg'), coverPng(hues[n % hues.length]));
      n += 1;
    }
  }
}

// A plain cover: a coloured board with a pale title band.
function coverPng([r, g, b]) {
  const width = 120;
  const height = 180;
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const band = y > 40 && y < 70;
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x += 1) {
      const pale = band && x > 14 && x < width - 14;
      row.set(pale ? [235, 228, 212] : [r, g, b], 1 + x * 3);
    }
    rows.push(row);
  }
  const chunk = (type, body) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(body.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), body])));
    return Buffer.concat([length, Buffer.from(type), body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// The run logs of the finished run in the book folder: the reviewer's reports, the prompt
// record and the model log, a key and a home path in its failed request.
const runStart = 1_800_000_000;
const finding = (severity, type, explanation, span) => ({ issue_type: type, severity, explanation, span });
const criticReports = [
  ['ch01', 'skip', 'reads_well', []],
  ['ch02', 'polish', 'flat_dialogue', [
    finding('critical', 'omission', 'The second half of the miller\u2019s answer is missing from the translation.', '\u201cYou came early,\u201d said the miller'),
    finding('moderate', 'awkward_prose', 'The sentence keeps English word order and reads stiffly in French.', 'Elle posa la lettre sur la table'),
    finding('minor', 'literalism', 'The idiom is carried over word for word.', 'le c\u0153ur sur la main'),
  ]],
  ['ch03', 'polish', 'register_shift', [
    finding('moderate', 'mistranslation', '\u201cstill\u201d means motionless here, not \u201cstill\u201d as in yet.', 'reposaient encore'),
    finding('minor', 'awkward_prose', 'Three sentences in a row open with \u201cEt\u201d.', 'Et la rivi\u00e8re'),
  ]],
  ['ch04', 'skip', 'reads_well', []],
  ['ch05', 'skip', 'minor_only', [finding('minor', 'register_mismatch', 'The miller speaks more formally here than anywhere else.', 'Je vous en prie')]],
];
for (const [sid, decision, reason, issues] of criticReports) {
  mkdirSync(path.join(data, shotBook, 'polish_chapters'), { recursive: true });
  writeFileSync(path.join(data, shotBook, 'polish_chapters', `${sid}.critic.json`),
    JSON.stringify({ chapter_id: sid, decision, decision_reason: reason, issues }));
}
writeFileSync(path.join(data, shotBook, 'translate_prompt.json'), JSON.stringify({
  job_id: 'shot', model: 'gpt-5.4-mini', target_language: 'French', voice_profile_included: true, custom_instructions_included: true,
  system_prompt: 'You are a literary translator. Translate the book\u2019s passages from English into French.\n\n'
    + 'Keep every tag and attribute exactly as given; translate only the text between them. Keep names as the glossary gives them.\n\n'
    + 'Voice: quiet, observant, long sentences broken by short ones; dialogue is plain and unhurried.\n\n'
    + 'The reader\u2019s own instructions: use \u201cvous\u201d between the miller and Mara.',
  user_prompt_template: 'Translate these {count} passages. Answer with JSON: {"translations": [{"id": ..., "text": ...}]}\n\n{passages}',
}));
const exchanges = [
  { ts: runStart + 4, caller: 'extract_terms_pass', seconds: 18.2, max_tokens: 8000, prompt_tokens: 24100, completion_tokens: 2300, reasoning_tokens: 600, answer_chars: 5210, model: 'gpt-5.4-mini', thinking: 'medium' },
  { ts: runStart + 31, caller: '_request_translations', seconds: 41.7, max_tokens: 16000, prompt_tokens: 6400, completion_tokens: 7900, reasoning_tokens: 1100, answer_chars: 21400, model: 'gpt-5.4-mini', thinking: 'medium' },
  { ts: runStart + 75, caller: '_request_translations', attempt: 1, outcome: 'error', status: 429, seconds: 0.4,
    error: 'Rate limited for key sk-proj-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA',
    message: 'Authorization: Bearer sk-proj-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nwhile reading /home/Ada Lindqvist/Books/The Quiet River.epub' },
  { ts: runStart + 118, caller: '_request_translations', attempt: 2, seconds: 44.9, max_tokens: 16000, prompt_tokens: 6350, completion_tokens: 16000, reasoning_tokens: 900, answer_chars: 38800, finish_reason: 'length', model: 'gpt-5.4-mini', thinking: 'medium' },
  { ts: runStart + 166, caller: '_translate_single_block', seconds: 6.1, max_tokens: 4000, prompt_tokens: 900, completion_tokens: 640, reasoning_tokens: 0, answer_chars: 1720, model: 'gpt-5.4-mini', thinking: 'medium' },
  { ts: runStart + 201, caller: 'critic_chapter', seconds: 22.3, max_tokens: 6000, prompt_tokens: 12800, completion_tokens: 1400, reasoning_tokens: 350, answer_chars: 3900, model: 'gpt-5.4-mini', thinking: 'medium' },
  { ts: runStart + 240, caller: '_polish_single_block', seconds: 9.8, max_tokens: 4000, prompt_tokens: 2100, completion_tokens: 1800, reasoning_tokens: 0, answer_chars: 4950, model: 'gpt-5.4-mini', thinking: 'medium' },
];
writeFileSync(path.join(data, shotBook, 'exchange_log.jsonl'),
  `${exchanges.map((e) => JSON.stringify(e)).join('\n')}\n`);

async function shoot(session, name) {
  // Sheets slide and dialogs fade in: shoot once nothing moves any more (endless
  // animations, such as a progress sweep, aside).
  await session.waitFor(`return document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`);
  // A change made just before (a dialog closed, a popover opened) is painted first.
  await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
  const png = await session.cmd('GET', '/screenshot');
  const file = path.join(out, `${name}.png`);
  writeFileSync(file, Buffer.from(png, 'base64'));
  console.log(file);
}

for (const [scheme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  const driver = await Driver.start({ env: { ...env, ...calibreEnv, TARNO_STATE_DB: path.join(data, 'state.db') } });
  try {
    const session = await driver.newSession(binary);
    await session.waitFor("return document.documentElement.dataset.booted === 'true'");
    await session.waitFor("return document.getElementById('terms-gate-dialog')?.open === true");
    await shoot(session, `${scheme}-terms-gate`);
    await session.execute(`
      document.getElementById('terms-gate-accept').click();
      document.getElementById('terms-gate-continue').click();`);
    await session.waitFor("return document.getElementById('onboarding-dialog')?.classList.contains('is-open')");
    await shoot(session, `${scheme}-onboarding`);
    await session.execute("document.getElementById('onboarding-skip-btn').click()");
    await session.waitFor("return !document.getElementById('onboarding-dialog').open");
    await shoot(session, `${scheme}-page`);
    for (const notice of ['whats-new', 'gemini-free-tier']) {
      await session.execute(`window.__TARNO_PAGE__.openModal(document.getElementById('${notice}-modal'))`);
      await shoot(session, `${scheme}-${notice}`);
      await session.execute(`document.getElementById('${notice}-modal').close()`);
    }
    await session.execute('window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
    await session.waitFor("return document.querySelector('#translatability-panel .tp-label, #translatability-panel.tp-error') !== null", 60000);
    // The simplified setup a skipped onboarding leaves a new user in: its questions with
    // the book picked, a company without a key, its models, the speed and the last look.
    const simpleStep = (step) => `return document.querySelector('[data-simple-step].is-open')?.dataset.simpleStep === '${step}'`;
    await session.execute(`const target = document.getElementById('simple-target-select');
      target.value = 'French'; target.dispatchEvent(new Event('change', { bubbles: true }));`);
    await shoot(session, `${scheme}-simple-lang`);
    await session.execute(`window.__TARNO_PAGE__.page.providerKeyStatus = { anthropic: true, openai: true, gemini: true, deepseek: true };
      document.querySelector('[data-simple-next="model"]').click();
      document.querySelector('.simple-provider[data-family="mistral"] .simple-provider-btn').click();`);
    await session.waitFor("return document.querySelector('.simple-key-panel') !== null");
    await shoot(session, `${scheme}-simple-company`);
    await session.execute("document.querySelector('.simple-provider[data-family=\"anthropic\"] .simple-provider-btn').click()");
    await session.waitFor("return !document.getElementById('simple-model-phase').hidden");
    await shoot(session, `${scheme}-simple-models`);
    await session.execute("document.querySelector('#simple-model-list .simple-model-card[data-model=\"claude-sonnet-5\"]').click()");
    await session.waitFor(simpleStep('speed'));
    await shoot(session, `${scheme}-simple-speed`);
    await session.execute("document.querySelector('[data-simple-next=\"start\"]').click()");
    await session.waitFor(simpleStep('start'));
    await shoot(session, `${scheme}-simple-start`);
    await session.execute("window.__TARNO_SIMPLE__.setTranslateViewMode('standard'); window.scrollTo(0, 0)");
    await session.waitFor("return !document.getElementById('translate-layout').hidden");
    await shoot(session, `${scheme}-translate-book`);
    // The Calibre browser: the list with its shelf, a book's details, then the covers.
    if (process.env.MAKE_CALIBRE_LIBRARY) {
      await session.waitFor("return !document.getElementById('calibre-entry').hidden");
      await session.execute("document.getElementById('calibre-open-btn').click()");
      // Covers come per row once it is in view.
      const coversIn = (selector) => `const list = document.getElementById('calibre-list').getBoundingClientRect();
        const shown = [...document.querySelectorAll('${selector}')].filter((r) => r.getBoundingClientRect().top < list.bottom);
        return shown.length > 0 && shown.every((r) => r.querySelector('img'));`;
      await session.waitFor(coversIn('#calibre-list .calibre-row'));
      await shoot(session, `${scheme}-calibre-list`);
      await session.execute("document.querySelector('#calibre-list .calibre-row[data-book-id=\"1\"]').click()");
      await session.waitFor("return document.querySelector('#calibre-detail .calibre-facts') !== null");
      await session.waitFor("return document.querySelector('#calibre-detail img') !== null");
      await shoot(session, `${scheme}-calibre-detail`);
      await session.execute("document.querySelector('#calibre-list .calibre-row[data-book-id=\"1\"]').click(); document.getElementById('calibre-view-grid').click()");
      await session.waitFor(coversIn('#calibre-list .calibre-card'));
      await shoot(session, `${scheme}-calibre-grid`);
      await session.execute("document.getElementById('calibre-view-list').click(); document.getElementById('calibre-dialog').close()");
    }
    await session.execute(`
      window.__TARNO_TRANSLATE__.selectTranslateModel('deepseek/deepseek-v4-pro');
      window.__TARNO_TRANSLATE__.setTranslateSpeed('realtime');
      document.getElementById('deepseek-inline-options').scrollIntoView();`);
    await shoot(session, `${scheme}-translate-options`);
    await session.execute("window.scrollTo(0, 0)");
    await session.execute(`
      document.getElementById('how-tarno-modal').showModal();
      document.querySelector('#how-tarno-modal .api-help-item').open = true;`);
    await shoot(session, `${scheme}-guide`);
    await session.execute("document.getElementById('how-tarno-modal').close()");
    // The model picker and the Choose chapters dialog on the setup form, with card prices
    // and chapters of an assessed book.
    await session.execute(`
      window.__TARNO_TRANSLATE__.selectTranslateModel('claude-sonnet-4-6');
      window.__TARNO_TRANSLATE__.setTranslateSpeed('realtime');
      const { picker, chapters } = window.__TARNO_SETUP_PARTS__;
      picker.renderModelCardPrices({ required_output_tokens: 40000, total_chars: 420000 });
      const report = { chapters: Array.from({ length: 80 }, (_, i) => ({
        ids: ['ch' + i], label: i === 0 ? 'cover' : i === 1 ? 'Copyright' : 'Chapter ' + (i - 1), order: i,
        section: i < 2 ? 'front' : i > 77 ? 'back' : 'body', part: i < 40 ? 'Part One' : 'Part Two',
        default_skip: i < 2 || i > 77, skip_reason: i === 0 ? 'boilerplate:cover' : i === 1 ? 'copyright' : i > 77 ? 'index' : '',
        preview: 'The river was quiet that morning, and the boats lay still along the bank…', words: 1800 + i * 7, chars: 10000 })) };
      chapters.buildChapterPanel(report, { path: window.__TARNO_PAGE__.page.pickedBook.path });
      document.getElementById('model-section').scrollIntoView();`);
    await shoot(session, `${scheme}-model-picker`);
    // The advisor under the book's assessment, naming the cards that may truncate.
    await session.execute(`
      const report = { required_output_tokens: 40000, total_chars: 420000 };
      const names = window.__TARNO_SETUP_PARTS__.picker.renderModelCardPrices(report);
      window.__TARNO_TRANSLATE__.showTruncationAdvisor(report, names);
      document.getElementById('translatability-panel').scrollIntoView({ block: 'center' });`);
    await session.waitFor("return document.querySelector('#translatability-panel .tp-advisor') !== null");
    await shoot(session, `${scheme}-truncation-advisor`);
    // The price reference, with DeepSeek's peak windows in the machine's zone.
    await session.execute("document.getElementById('pricing-info-btn').click()");
    await session.waitFor("return document.getElementById('pricing-modal').open");
    await shoot(session, `${scheme}-prices`);
    await session.execute("document.querySelector('#pricing-modal .modal-body').scrollTop = 1e6");
    await shoot(session, `${scheme}-prices-notes`);
    await session.execute("document.getElementById('pricing-modal').close()");
    await session.execute(`
      document.getElementById('reasoning-info-btn').click();
      document.getElementById('model-section').scrollIntoView();`);
    await shoot(session, `${scheme}-reasoning`);
    await session.execute("document.getElementById('reasoning-info-close').click()");
    await session.execute("window.__TARNO_SETUP_PARTS__.chapters.openChapterDialog(null)");
    await session.waitFor("return document.getElementById('chapter-modal').open");
    await shoot(session, `${scheme}-chapters`);
    await session.execute("document.getElementById('chapter-modal').close(); window.scrollTo(0, 0)");
    // The start row with its figure, the receipt opened from it and "Your selection".
    await session.execute(`
      const state = window.__TARNO_PAGE__.page;
      state.providerKeyStatus = { anthropic: true, openai: true, gemini: true, mistral: true, deepseek: true };
      state.pickedBookStats = state.pickedBookStats ?? { chapter_count: 14, total_chapter_chars: 420000 };
      // What the account holds: the receipt tells what is left after this run.
      state.currentBalance = { provider: 'anthropic', remaining: 25 };
      window.__TARNO_TRANSLATE__.setTranslateSpeed('batch');
      const glossary = document.getElementById('glossary-toggle');
      if (!glossary.checked) glossary.click();
      document.querySelector('#translate-layout .start-row').scrollIntoView({ block: 'end' });
      document.getElementById('start-hint-text').click();`);
    await session.waitFor("return !document.getElementById('start-hint-receipt').hidden");
    await shoot(session, `${scheme}-start-receipt`);
    await session.execute(`
      document.getElementById('cr-close').click();
      document.getElementById('translate-summary').scrollIntoView({ block: 'end' });`);
    await shoot(session, `${scheme}-start-row`);
    // The Advanced options from the Translate view, bilingual output ticked.
    await session.execute(`window.__TARNO_ADVANCED__.openAdvancedOptions('translate');
      const bilingual = document.getElementById('bilingual-toggle');
      if (!bilingual.checked) bilingual.click();`);
    await session.waitFor("return document.getElementById('advanced-translate-modal').open && !document.getElementById('bilingual-sub').hidden");
    await shoot(session, `${scheme}-advanced`);
    await session.execute("document.getElementById('advanced-translate-cancel').click()");
    // Too little left for this run: the Start panel says so in place of its safety note.
    await session.execute(`
      window.__TARNO_PAGE__.page.currentBalance = { provider: 'anthropic', remaining: 0.1 };
      window.__TARNO_TRANSLATE__.setTranslateSpeed('batch');
      document.querySelector('#translate-layout .start-row').scrollIntoView({ block: 'end' });`);
    await shoot(session, `${scheme}-start-balance-short`);
    await session.execute("window.__TARNO_PAGE__.page.currentBalance = null; window.__TARNO_TRANSLATE__.setTranslateSpeed('batch')");
    // What to collect: a different-script target with every group, then a same-alphabet
    // one with names left out and the pointer on the terms.
    await session.execute(`
      const target = document.getElementById('target-language-select');
      target.value = 'Russian';
      target.dispatchEvent(new Event('change', { bubbles: true }));
      document.getElementById('collect-open-btn').click();`);
    await session.waitFor("return document.getElementById('collect-modal').open");
    await shoot(session, `${scheme}-collect`);
    await session.execute(`
      document.querySelector('#collect-demo-target [data-value="sv"]').click();
      document.getElementById('collect-names').click();
      document.querySelector('#collect-fields .collect-field[data-kind="terms"]').dispatchEvent(new PointerEvent('pointerenter'));`);
    await shoot(session, `${scheme}-collect-latin`);
    await session.execute(`
      document.getElementById('collect-names').click();
      document.getElementById('collect-modal').close();
      const target = document.getElementById('target-language-select');
      target.value = 'French';
      target.dispatchEvent(new Event('change', { bubbles: true }));`);
    // Settings: the key rows with a message and a balance line, the open help of one row,
    // then the lower sections; the unreadable-store warning; the API key help; the own
    // endpoint's tuning section.
    await session.execute("document.getElementById('settings-btn').click()");
    await session.waitFor("return document.querySelector('#settings-modal .provider-status').dataset.status !== 'unknown'");
    await session.execute(`
      const row = document.querySelector('#settings-modal .provider-row[data-provider="openai"]');
      row.querySelector('.provider-input').value = 'sk-shot';
      const line = row.querySelector('.provider-msg');
      line.textContent = 'Invalid key';
      line.className = 'provider-msg error';
      document.querySelector('#settings-modal .provider-row[data-provider="anthropic"] .provider-info-btn').click();`);
    await shoot(session, `${scheme}-settings`);
    await session.execute("document.getElementById('custom-endpoint-section').scrollIntoView()");
    await session.execute("document.getElementById('ce-url-input').value = 'http://203.0.113.5:8080'; document.getElementById('ce-url-input').dispatchEvent(new Event('input'))");
    await shoot(session, `${scheme}-settings-endpoint`);
    await session.execute("document.getElementById('first-run-section').scrollIntoView({ block: 'end' })");
    await shoot(session, `${scheme}-settings-sections`);
    await session.execute(`
      const { page } = window.__TARNO_PAGE__;
      page.keyStoreUnreadable = 'The key store could not be read: expected value at line 1 column 14';
      document.getElementById('key-store-error').hidden = false;
      document.getElementById('key-store-error-detail').textContent = page.keyStoreUnreadable;
      for (const badge of document.querySelectorAll('#settings-modal .provider-status')) { badge.dataset.status = 'unreadable'; badge.textContent = 'Unreadable'; }
      document.querySelector('#settings-modal .modal-body').scrollTop = 0;`);
    await shoot(session, `${scheme}-settings-unreadable`);
    // The Diagnostics section with the debug log, and a bug report generated, then saved
    // through the native save dialog.
    await session.execute(`document.getElementById('key-store-error').hidden = true;
      const diagnostics = document.getElementById('diagnostics-section');
      diagnostics.open = true;
      document.getElementById('generate-bug-report-btn').click();`);
    await session.waitFor("return !document.getElementById('bug-report-preview').hidden");
    await session.execute("document.getElementById('diagnostics-section').scrollIntoView({ block: 'start' })");
    await shoot(session, `${scheme}-settings-bug-report`);
    const windows = shownWindows();
    await session.execute("document.getElementById('save-bug-report-btn').click()");
    await saveThroughDialog(windows, path.join(data, `${scheme}-bug-report.md`));
    await session.waitFor(`return document.getElementById('bug-report-msg').textContent === 'Saved — attach the file to your email.'`);
    await session.execute("document.getElementById('bug-report-msg').scrollIntoView({ block: 'end' })");
    await shoot(session, `${scheme}-settings-bug-report-saved`);
    await session.execute("document.getElementById('settings-modal').close()");
    await session.execute(`
      document.getElementById('api-help-btn').click();
      document.querySelector('#api-help-modal .api-help-item[data-provider="google"]').open = true;`);
    await shoot(session, `${scheme}-api-help`);
    await session.execute("document.getElementById('api-help-modal').close()");
    await session.executeAsync(`
      const done = arguments[0];
      window.__TARNO_IPC__.invoke('save_custom_endpoint', { baseUrl: 'http://localhost:11434/v1', mode: 'local', parallel: '2', maxTokens: '24000' })
        .then(() => window.__TARNO_SETTINGS__.endpoint.loadCustomEndpoint())
        .then(() => {
          localStorage.setItem('tarno.customTuningOpen', '1');
          document.getElementById('custom-tuning-disclosure-btn').click();
          window.__TARNO_SETUP_PARTS__.picker.switchFamily('custom');
          document.getElementById('model-section').scrollIntoView();
          done();
        }, done);`);
    await shoot(session, `${scheme}-custom-tuning`);
    await session.executeAsync(`
      const done = arguments[0];
      window.__TARNO_IPC__.invoke('save_custom_endpoint', { baseUrl: '', mode: 'local' })
        .then(() => window.__TARNO_SETTINGS__.endpoint.loadCustomEndpoint())
        .then(() => { window.__TARNO_SETUP_PARTS__.picker.switchFamily('anthropic'); window.scrollTo(0, 0); done(); }, done);`);
    // The run screens, drawn from progress messages as the engine sends them.
    await session.execute(`
      const jobs = window.__TARNO_JOBS__;
      jobs.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target: 'French', glossaryMode: 'auto',
                               deepAnalysis: true, polishMode: 'off', batch: false });
      jobs.setTranslateViewState({ kind: 'translating', jobId: 'shot', name: 'The Quiet River', phase: null,
                                   phaseLabel: null, current: null, total: null });
      window.__TARNO_JOBS__.runDisplay.quoteUsd = 0.24;
      const labels = ['The Bank', 'Letters', 'The Mill', 'Stones', 'Flood Season', 'The Ford', 'Night Crossing',
                      'Lanterns', 'The Weir', 'Upstream', 'Dry Summer', 'Home'];
      const message = (current, done, extra = {}) => ({ job_id: 'shot', status: 'running', phase: 'translating',
        phase_label: null, phase_label_key: 'phase.translatingChapters', current_chapter: current, total_chapters: 12,
        chapter_labels: labels, chapter_sids: labels.map((_, i) => 'ch' + String(i + 1).padStart(2, '0')),
        done_indices: done, error: null, epub_id: '${shotBook}', output_path: null, cost_usd: 0.08, ...extra });
      jobs.handleProgressEvent(message(4, [0, 1]));
      jobs.handleProgressEvent(message(7, [0, 1, 2], { rate_limit: { provider: 'openai', consecutive_failures: 0,
        tightest: 'tokens', tokens: { remaining: 1800, limit: 20000 }, reset_in_seconds: 25 } }));`);
    await session.waitFor("return document.getElementById('run-read-body').textContent.includes('Moulin')");
    await shoot(session, `${scheme}-progress`);
    await session.execute('window.__TARNO_RUN_DETAILS__.openLiveDialog(2)');
    await session.waitFor("return document.querySelectorAll('#live-col-target .live-row').length === 5");
    await shoot(session, `${scheme}-live`);
    await session.execute("document.getElementById('live-close').click()");
    // The provider failing: the engine retries, and its row says so.
    await session.execute(`
      window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'shot', status: 'running', phase: 'translating',
        phase_label: null, phase_label_key: 'phase.translatingChapters', current_chapter: 7, total_chapters: 12,
        error: null, epub_id: '${shotBook}', output_path: null, cost_usd: 0.08,
        rate_limit: { provider: 'openai', consecutive_failures: 2, last_error: 'InternalServerError',
                      waiting_seconds: 40, waiting_is_rate_limit: false } });`);
    await shoot(session, `${scheme}-retrying`);
    // A batch run waiting at the provider: the timeline with the box in its running station,
    // drawn from a fixture row.
    await session.execute(`
      const jobs = window.__TARNO_JOBS__;
      jobs.resetProgressView({ jobKind: 'translate', model: 'claude-sonnet-4-6', target: 'French', glossaryMode: 'auto',
                               polishMode: 'off', batch: true });
      jobs.setTranslateViewState({ kind: 'translating', jobId: 'shot-batch', name: 'The Quiet River', phase: null,
                                   phaseLabel: null, current: null, total: null });
      // The batch's row is a fixture: no refresh from the state database replaces it.
      jobs.runDisplay.batchProvider = 'openai';
      jobs.runDisplay.batchStartedAt = Date.now() - 19 * 3600000;
      jobs.runDisplay.batchSentAt = Date.now() - 19 * 3600000;
      jobs.handleProgressEvent({ job_id: 'shot-batch', status: 'running', phase: 'batch_polling', phase_label: null,
        current_chapter: null, total_chapters: 12, error: null, epub_id: null, output_path: null, cost_usd: null });
      window.__TARNO_RUN_DETAILS__.drawBatchRecord({ job_id: 'shot-batch', status: 'polling', kind: 'translate',
        provider: 'openai', model: 'gpt-5.4-mini', provider_batch_id: 'batch_68f2c1d9e4', total_chapters: 12,
        counts: { total: 14, completed: 8, succeeded: 7, failed: 1, started: true, checked_at: Date.now() / 1000 - 240 },
        next_check_at: Date.now() / 1000 + 41, last_check_error: null, provider_health: null });`);
    await shoot(session, `${scheme}-batch`);
    await session.execute(`
      window.__TARNO_JOBS__.handleProgressEvent({ job_id: 'shot', status: 'complete', phase: 'complete',
        phase_label: null, current_chapter: 12, total_chapters: 12, error: null, epub_id: null,
        output_path: '/home/reader/Books/The Quiet River (French).epub', cost_usd: 0.2134,
        done_indices: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10], skipped_indices: [11], omission_indices: [4], wrong_language_indices: [6],
        cost_reconciliation: { status: 'match', charged_usd: 0.2134 } });`);
    await shoot(session, `${scheme}-result`);
    // The run logs of the finished run, read from its book folder.
    await session.execute(`
      Object.assign(window.__TARNO_PAGE__.page, { currentEpubId: '${shotBook}', focusedJobId: 'shot', runViewKind: 'translate' });
      Object.assign(window.__TARNO_RUN_LOGS__.runLogContext, { model: 'gpt-5.4-mini', startedAt: ${runStart} });
      document.getElementById('critic-log-btn').click();`);
    await session.waitFor("return document.querySelector('#review-report .review-verdict') !== null");
    await shoot(session, `${scheme}-quality-report`);
    await session.execute(`document.getElementById('critic-log-details').open = true;
      document.getElementById('critic-log-details').scrollIntoView({ block: 'end' });`);
    await shoot(session, `${scheme}-quality-report-detail`);
    await session.execute("document.getElementById('critic-log-dialog').close(); document.getElementById('show-prompt-btn').click()");
    await session.waitFor("return !document.getElementById('prompt-modal-system-wrap').hidden");
    await shoot(session, `${scheme}-prompt`);
    await session.execute("document.getElementById('prompt-modal').close(); document.getElementById('result-exchange-log-btn').click()");
    await session.waitFor("return !document.getElementById('exchange-table').hidden");
    await shoot(session, `${scheme}-model-log`);
    await session.execute("document.getElementById('exchange-modal-close').click()");
    await session.execute(`
      const jobs = window.__TARNO_JOBS__;
      jobs.setTranslateViewState({ kind: 'translating', jobId: 'shot', name: 'The Quiet River', phase: null,
                                   phaseLabel: null, current: null, total: null });
      jobs.handleProgressEvent({ job_id: 'shot', status: 'failed', phase: 'failed', phase_label: null,
        current_chapter: 3, total_chapters: 12, epub_id: null, output_path: null, cost_usd: 0.02,
        error: 'InternalServerError: OpenAI answered HTTP 500: The server had an error while processing your request.' });`);
    await shoot(session, `${scheme}-failed`);
    // The preview: its options, then the sample beside its source with the whole book's cost.
    await session.execute(`
      window.__TARNO_PAGE__.page.pickedBook = { path: arguments[0], name: 'The Quiet River.epub' };
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'preview-config' });`, [book]);
    await shoot(session, `${scheme}-preview-options`);
    await session.execute(`
      document.getElementById('preview-voice-toggle').click();
      document.getElementById('preview-review-glossary-toggle').click();`);
    await shoot(session, `${scheme}-preview-options-review`);
    await session.execute("document.getElementById('preview-voice-toggle').click()");
    await session.execute(`
      document.getElementById('target-language-select').value = 'French';
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'preview-result', epubId: arguments[0], outputPath: null });
      return window.__TARNO_PREVIEW__.loadPreviewContent(arguments[0]);`, [shotBook]);
    await session.waitFor("return document.querySelectorAll('#preview-columns .preview-col').length === 2");
    await shoot(session, `${scheme}-preview-result`);
    // The PDF kind dialog, then its working panel part way through.
    await session.execute(`
      window.__TARNO_JOBS__.setTranslateViewState({ kind: 'idle' });
      window.__TARNO_PDF__.askPdfMode('The Quiet River.pdf');`);
    await session.waitFor("return document.getElementById('pdf-mode-dialog').open");
    await shoot(session, `${scheme}-pdf-kind`);
    await session.execute(`
      window.__TARNO_PDF__.pdfWorkingBegin('The Quiet River.pdf', true);
      window.__TARNO_PDF__.pdfWorkingProgress(37, 212);`);
    await shoot(session, `${scheme}-pdf-working`);
    await session.execute("window.__TARNO_PDF__.pdfWorkingEnd()");
    // Several runs: the balance line, two runs out of view in the strip, a run that
    // ended out of view, and the banners of a finished batch and an interrupted run.
    if (process.env.MAKE_STATE_DB) {
      const at = Date.now() / 1000;
      mkdirSync(path.join(data, 'c0a57c0a57c0'), { recursive: true });
      writeFileSync(path.join(data, 'c0a57c0a57c0', 'meta.json'), JSON.stringify({ title: 'Letters from the Coast' }));
      execFileSync(process.env.MAKE_STATE_DB, [
        path.join(data, 'state.db'),
        `DELETE FROM batch_state WHERE job_id = 'shot-f'`,
        `INSERT INTO batch_state (epub_id, job_id, status, kind, provider, output_path, finalized_at, seen_at, updated_at)
         VALUES ('${shotBook}', 'shot-f', 'finalized', 'translate', 'anthropic', '/home/reader/Books/The Quiet River (French).epub', ${at - 7500}, NULL, ${at})`,
        `INSERT OR REPLACE INTO job_state (job_id, epub_id, status, job_kind, target_language, current_chapter, total_chapters, updated_at)
         VALUES ('shot-i', 'c0a57c0a57c0', 'interrupted', 'translate', 'French', 3, 9, ${at - 600})`,
      ]);
    }
    await session.executeAsync(`
      const done = arguments[0];
      const jobs = window.__TARNO_JOBS__;
      const { page } = window.__TARNO_PAGE__;
      jobs.setTranslateViewState({ kind: 'idle' });
      const row = (fields) => ({ job_kind: 'translate', batch: false, phase: 'translating', phase_label: null,
        phase_label_key: 'phase.translatingChapters', current_chapter: 4, total_chapters: 12, started_at: 0,
        target_language: 'French', model: 'gpt-5.4-mini', ...fields });
      page.activeRuns = new Map([
        ['aaaaaaaaaaaa', row({ job_id: 'r1', epub_id: 'aaaaaaaaaaaa', title: 'The Quiet River', percent: 33.3, cost_usd: 0.42 })],
        ['bbbbbbbbbbbb', row({ job_id: 'r2', epub_id: 'bbbbbbbbbbbb', title: 'A Winter Almanac', job_kind: 'polish',
                               phase: 'batch_polling', phase_label_key: null, percent: null, cost_usd: 0, batch: true })],
      ]);
      jobs.tracker.renderRunStrip();
      page.runDoneNotice = { state: null, outcome: 'completed', hostTab: 'translate', name: 'Northern Lights', alsoCount: 0 };
      jobs.tracker.renderRunDoneBanner();
      (async () => {
        await window.__TARNO_IPC__.invoke('set_manual_balance', { provider: 'anthropic', amount: 12.34 });
        await window.__TARNO_IPC__.invoke('set_manual_balance', { provider: 'openai', amount: 5 });
        window.__TARNO_BALANCES__.setBalanceStripVisible(true);
        await window.__TARNO_BALANCES__.renderBalanceStrip();
        // The boot of the second scheme already drew the interrupted run: drawn once here.
        document.getElementById('batch-banners').replaceChildren();
        await jobs.banners.renderFinalizedBatchBanners();
        await jobs.banners.renderInterruptedJobBanners();
      })().then(() => done(), () => done());`);
    await shoot(session, `${scheme}-runs`);
    await session.execute(`window.__TARNO_JOBS__.recover.openRecoverDialog({ epub_id: '${shotBook}', title: 'The Quiet River',
      recover_kind: 'translate', reusable_chapters: 40, total_chapters: 42, provider: 'openai', model: 'gpt-5.4-mini',
      target_language: 'French' })`);
    await session.waitFor("return document.getElementById('recover-modal').open");
    await shoot(session, `${scheme}-recover`);
    await session.execute("document.getElementById('recover-modal').close()");
    await session.execute("window.__TARNO_PAGE__.switchTab('library', { skipConfirm: true })");
    await session.waitFor("return document.querySelectorAll('#library-list .lib-row:not(.lib-row-placeholder)').length >= 4");
    // The first visit's introduction, then the list itself.
    await session.waitFor("return document.getElementById('library-intro-modal').open");
    await shoot(session, `${scheme}-library-intro`);
    await session.execute("document.getElementById('library-intro-gotit').click()");
    await session.waitFor("return !document.getElementById('library-intro-modal').open");
    await shoot(session, `${scheme}-library`);
    // A book with a finished translation: the runs' fixture books may sort first.
    await session.execute("document.querySelector('#library-list .lib-row[data-epub-id=\"b00c00000000\"]').click()");
    await session.waitFor("return document.querySelector('#library-detail .lib-actions') !== null");
    await shoot(session, `${scheme}-library-panel`);
    // The send dialog in each phase, drawn without opening a real offer on the network.
    const sendBook = "{ epub_id: 'b00c00000000', title: 'The Quiet River', author: 'Ada Lindqvist', status: 'completed' }";
    for (const [phase, current] of [
      ['converting', "{ epubId: 'b00c00000000', phase: 'converting', info: null, fetchCount: 0, error: null }"],
      ['waiting', "{ epubId: 'b00c00000000', phase: 'serving', info: { url: 'http://192.168.1.20:8123' }, fetchCount: 0, error: null }"],
      ['sent', "{ epubId: 'b00c00000000', phase: 'sent', info: { url: 'http://192.168.1.20:8123' }, fetchCount: 2, error: null }"],
      ['no-network', "{ epubId: 'b00c00000000', phase: 'error', info: null, fetchCount: 0, errorKey: 'library.send.error.no_network' }"],
    ]) {
      // Only a ticked Kobo option converts.
      await session.execute(`window.__TARNO_SEND__.state.kepub = ${phase === 'converting'};
        window.__TARNO_SEND__.showPhase(${sendBook}, ${current})`);
      await session.waitFor("return document.getElementById('send-ereader-modal').open");
      await shoot(session, `${scheme}-send-ereader-${phase}`);
      await session.execute("document.getElementById('send-ereader-modal').close()");
    }
    await session.execute("document.querySelector('#library-detail .lib-action[data-action=\"details\"]').click()");
    await session.waitFor("return document.querySelector('#book-details-body .bd-dl') !== null");
    await shoot(session, `${scheme}-book-details`);
    await session.execute("document.getElementById('book-details-modal').close(); document.getElementById('library-view-shelf').click()");
    await session.waitFor("return document.querySelectorAll('#library-shelf .lib-shelf-book').length >= 4");
    await shoot(session, `${scheme}-library-shelf`);
    await session.execute("document.getElementById('library-view-list').click(); window.__TARNO_PAGE__.switchTab('stats')");
    await session.waitFor("return document.querySelector('#stats-body .stats-lead-value') !== null");
    await shoot(session, `${scheme}-stats`);
    await session.close();
  } finally {
    await driver.stop();
  }
}
rmSync(data, { recursive: true, force: true });
rmSync(calibreHome, { recursive: true, force: true });

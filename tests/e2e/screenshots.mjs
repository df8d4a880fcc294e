// Screenshots of the real window in the light and the dark system colour scheme: the page,
// the terms gate of a first start, the onboarding sheet, the how-it-works guide, the
// translate model picker and Choose chapters dialog, the run screens (progress with
// its chapter grid and statistics, the batch timeline with its box, the live side-by-side
// dialog over chapter files in a scratch data folder, completed and failed results) and
// the Translate tab with a book picked (a real book and the engine's assessment when
// MAKE_EPUB and TARNO_SIDECAR name the book maker and the engine).
// Usage (from the repository):
//   TARNO_BIN=<build>/bin/tarno xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- node tests/e2e/screenshots.mjs <output folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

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

async function shoot(session, name) {
  // Sheets slide and dialogs fade in: shoot once nothing moves any more (endless
  // animations, such as a progress sweep, aside).
  await session.waitFor(`return document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`);
  const png = await session.cmd('GET', '/screenshot');
  const file = path.join(out, `${name}.png`);
  writeFileSync(file, Buffer.from(png, 'base64'));
  console.log(file);
}

for (const [scheme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  const driver = await Driver.start({ env: { ...env, TARNO_STATE_DB: path.join(data, 'state.db') } });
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
    await session.execute('window.__TARNO_TRANSLATE__.loadPickedEpub(arguments[0])', [book]);
    await session.waitFor("return document.querySelector('#translatability-panel .tp-label, #translatability-panel.tp-error') !== null", 60000);
    await shoot(session, `${scheme}-translate-book`);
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
    await session.execute("window.__TARNO_SETUP_PARTS__.chapters.openChapterDialog(null)");
    await session.waitFor("return document.getElementById('chapter-modal').open");
    await shoot(session, `${scheme}-chapters`);
    await session.execute("document.getElementById('chapter-modal').close(); window.scrollTo(0, 0)");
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
    await session.execute(`
      const { page } = window.__TARNO_PAGE__;
      page.keyStoreUnreadable = 'The key store could not be read: expected value at line 1 column 14';
      document.getElementById('key-store-error').hidden = false;
      document.getElementById('key-store-error-detail').textContent = page.keyStoreUnreadable;
      for (const badge of document.querySelectorAll('#settings-modal .provider-status')) { badge.dataset.status = 'unreadable'; badge.textContent = 'Unreadable'; }
      document.querySelector('#settings-modal .modal-body').scrollTop = 0;`);
    await shoot(session, `${scheme}-settings-unreadable`);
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
        done_indices: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10], skipped_indices: [11], omission_indices: [4],
        cost_reconciliation: { status: 'match', charged_usd: 0.2134 } });`);
    await shoot(session, `${scheme}-result`);
    await session.execute(`
      const jobs = window.__TARNO_JOBS__;
      jobs.setTranslateViewState({ kind: 'translating', jobId: 'shot', name: 'The Quiet River', phase: null,
                                   phaseLabel: null, current: null, total: null });
      jobs.handleProgressEvent({ job_id: 'shot', status: 'failed', phase: 'failed', phase_label: null,
        current_chapter: 3, total_chapters: 12, epub_id: null, output_path: null, cost_usd: 0.02,
        error: 'Error code: 401 – invalid api key' });`);
    await shoot(session, `${scheme}-failed`);
    await session.close();
  } finally {
    await driver.stop();
  }
}
rmSync(data, { recursive: true, force: true });

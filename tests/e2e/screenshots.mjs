// Screenshots of the real window in the light and the dark system colour scheme: the page,
// the terms gate of a first start, the onboarding sheet, the how-it-works guide, the
// translate model picker and Choose chapters dialog, and the run screens (progress, completed and failed results).
// Usage (from the repository):
//   TARNO_BIN=<build>/bin/tarno xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- node tests/e2e/screenshots.mjs <output folder>
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { Driver } from './webdriver.mjs';

const binary = process.env.TARNO_BIN;
const out = path.resolve(process.argv[2] ?? 'screenshots');
if (!binary) {
  console.error('TARNO_BIN must name the tarno executable');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const modelIds = Object.keys(
  JSON.parse(readFileSync(new URL('../../data/prices.json', import.meta.url), 'utf8')).modelPrices,
);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function shoot(session, name) {
  await pause(400);
  const png = await session.cmd('GET', '/screenshot');
  const file = path.join(out, `${name}.png`);
  writeFileSync(file, Buffer.from(png, 'base64'));
  console.log(file);
}

for (const [scheme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  const driver = await Driver.start({ env });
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
    await session.execute(`
      document.getElementById('how-tarno-modal').showModal();
      document.querySelector('#how-tarno-modal .api-help-item').open = true;`);
    await shoot(session, `${scheme}-guide`);
    await session.execute("document.getElementById('how-tarno-modal').close()");
    // The model picker and the Choose chapters dialog, over a stand-in of the setup form's
    // hidden select and speed cards, with card prices for an assessed book.
    await session.execute(`
      const ids = ${JSON.stringify(modelIds)};
      document.getElementById('view-translate').insertAdjacentHTML('afterbegin', \`
        <div id="shot-setup" class="form-section" style="max-width: 56rem; margin: 1rem auto">
          <div class="speed-grid">
            <label class="speed-card"><input type="radio" id="mode-batch" name="translation-mode" value="batch">
              <span class="speed-card-title">Batch</span><span class="speed-card-meta">Half the price</span>
              <span class="speed-card-block-reason" hidden></span></label>
            <label class="speed-card"><input type="radio" id="mode-realtime" name="translation-mode" value="realtime" checked>
              <span class="speed-card-title">Realtime</span><span class="speed-card-meta">Full price</span></label>
          </div>
          <div id="model-picker"><select id="model-select">\${ids.map((id) => '<option value="' + id + '">' + id + '</option>').join('')}</select></div>
          <div id="chapter-selection-panel" hidden></div>
        </div>\`);
      document.getElementById('model-select').value = 'claude-sonnet-4-6';
      window.__TARNO_PAGE__.page.translateSpeed = 'realtime';
      const { picker, chapters } = window.__TARNO_SETUP_PARTS__;
      picker.mountModelPicker();
      // The form's select names each model; the stand-in takes the names from the cards.
      for (const option of document.querySelectorAll('#model-select option')) {
        option.textContent = document.querySelector('.model-card[data-model="' + option.value + '"] .model-card-name').textContent;
      }
      picker.syncPickerToSelect();
      picker.renderModelCardPrices({ required_output_tokens: 40000, total_chars: 420000 });
      const report = { chapters: Array.from({ length: 80 }, (_, i) => ({
        ids: ['ch' + i], label: i === 0 ? 'cover' : i === 1 ? 'Copyright' : 'Chapter ' + (i - 1), order: i,
        section: i < 2 ? 'front' : i > 77 ? 'back' : 'body', part: i < 40 ? 'Part One' : 'Part Two',
        default_skip: i < 2 || i > 77, skip_reason: i === 0 ? 'boilerplate:cover' : i === 1 ? 'copyright' : i > 77 ? 'index' : '',
        preview: 'The river was quiet that morning, and the boats lay still along the bank…', words: 1800 + i * 7, chars: 10000 })) };
      window.__TARNO_PAGE__.page.translateViewState = { kind: 'file-picked', path: '/tmp/quiet-river.epub', name: 'The Quiet River' };
      chapters.buildChapterPanel(report, { path: '/tmp/quiet-river.epub' });
      document.getElementById('shot-setup').scrollIntoView();`);
    await shoot(session, `${scheme}-model-picker`);
    await session.execute("window.__TARNO_SETUP_PARTS__.chapters.openChapterDialog(null)");
    await session.waitFor("return document.getElementById('chapter-modal').open");
    await shoot(session, `${scheme}-chapters`);
    await session.execute("document.getElementById('chapter-modal').close(); document.getElementById('shot-setup').remove()");
    // The run screens, drawn from progress messages as the engine sends them.
    await session.execute(`
      const jobs = window.__TARNO_JOBS__;
      jobs.resetProgressView({ jobKind: 'translate', model: 'gpt-5.4-mini', target: 'French', glossaryMode: 'auto',
                               deepAnalysis: true, polishMode: 'off', batch: false });
      jobs.setTranslateViewState({ kind: 'translating', jobId: 'shot', name: 'The Quiet River', phase: null,
                                   phaseLabel: null, current: null, total: null });
      jobs.handleProgressEvent({ job_id: 'shot', status: 'running', phase: 'translating', phase_label: null,
        phase_label_key: 'phase.translatingChapters', current_chapter: 5, total_chapters: 12,
        done_indices: [0, 1, 2, 3], error: null, epub_id: null, output_path: null, cost_usd: 0.08 });`);
    await shoot(session, `${scheme}-progress`);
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

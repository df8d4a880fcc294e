// Painting the Library list against painting plain rows, in Chromium through the
// development host: a data folder of 1,000 books (meta.json and a summary each, a
// job row each), then, alternating in rounds, the time from the list_library answer
// to the painted list, and the time to insert and paint 1,000 plain rows (one div
// with the title each) in the same place. Prints both medians and their ratio; exits
// 1 when the ratio is above 3.
//   cmake --build --preset default --target bench_library_page_run
//   (or TARNO_DEVHOST=… MAKE_STATE_DB=… node bench/library_page.mjs [rounds])
import { launchBrowser, startDevhost } from '../tests/page/harness.mjs';
import { writeBooks } from '../tests/page/library_fixture.mjs';
import { asReturningUser } from '../tests/page/shell_session.mjs';

const rounds = Number(process.argv[2] ?? 15);
const books = 1000;
const limit = 3;

const host = await startDevhost();
let browser;
try {
  const models = ['claude-sonnet-4-6', 'gpt-5.4', 'gemini/gemini-3.1-pro-preview', 'deepseek/deepseek-v4-pro'];
  const languages = ['French', 'German', 'Spanish', 'Italian'];
  writeBooks(
    host.data,
    Array.from({ length: books }, (_, i) => ({
      n: i + 1,
      meta: { title: `Book number ${i + 1}`, author: `Author ${i % 37}`, target_language: languages[i % 4], uploaded_at: new Date(Date.UTC(2024, i % 12, 1 + (i % 27))).toISOString() },
      summary: { model: models[i % 4], mode: i % 2 ? 'batch' : 'standard', cost_usd: 0.05 + (i % 50) / 10, finished_at: 1_700_000_000 + i * 3600 },
      job: { status: i % 10 === 0 ? 'failed' : 'complete', output_path: `/books/book ${i + 1}.epub`, error: i % 10 === 0 ? 'The provider refused the request' : null, updated_at: 1_700_000_000 + i },
    })),
  );
  browser = await launchBrowser();
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.setViewportSize({ width: 1400, height: 900 });
  // A returning user: the first-run dialogs would cover the view.
  await asReturningUser({ page });
  await page.goto(host.url);
  await page.waitForFunction(() => document.documentElement.dataset.booted === 'true');
  await page.click('#tab-library');
  await page.waitForFunction((n) => document.querySelectorAll('#library-list .lib-row:not(.lib-row-placeholder)').length === n, books);
  const result = await page.evaluate(async ({ rounds }) => {
    const api = window.__TARNO_LIBRARY__;
    const { invoke } = window.__TARNO_IPC__;
    const list = document.getElementById('library-list');
    // Painted: the frame after the change has been laid out and drawn.
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const median = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
    };
    const libraryTimes = [];
    const plainTimes = [];
    for (let r = 0; r < rounds; r++) {
      api.lib.books = [];
      list.replaceChildren();
      await painted();
      const answer = await invoke('list_library');
      let t = performance.now();
      api.lib.books = answer;
      api.renderLibrary();
      await painted();
      libraryTimes.push(performance.now() - t);

      list.replaceChildren();
      await painted();
      t = performance.now();
      const rows = answer.map((book) => {
        const row = document.createElement('div');
        row.textContent = book.title;
        return row;
      });
      list.replaceChildren(...rows);
      await painted();
      plainTimes.push(performance.now() - t);
    }
    return { count: list.childElementCount, library: median(libraryTimes), plain: median(plainTimes) };
  }, { rounds });
  const ratio = result.library / result.plain;
  console.log(`${books} books from list_library to the painted list: median ${result.library.toFixed(1)} ms (${rounds} rounds)`);
  console.log(`${books} plain rows inserted and painted: median ${result.plain.toFixed(1)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (at most ${limit})`);
  process.exitCode = ratio <= limit ? 0 : 1;
} finally {
  await browser?.close();
  await host.stop();
}

// The preview's result on the real page: the whole book's cost projected from the
// sample, the two columns read from the book folder through the real core and
// scrolled together, a failed download told to the user, and Discard.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { beforeEach, test } from 'node:test';

import { eventually, openPage } from './harness.mjs';
import { returningUserSession } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

let session;
returningUserSession((started) => {
  session = started;
});

beforeEach(async () => {
  await openPage(session);
});

const costPanel = () =>
  session.page.evaluate(() => {
    const panel = document.getElementById('preview-cost-panel');
    return {
      hidden: panel.hidden,
      main: panel.querySelector('.preview-cost-main')?.textContent ?? null,
      values: [...panel.querySelectorAll(':scope > .preview-cost-row > :last-child')].map((v) => v.textContent),
      details: [...panel.querySelectorAll('details .preview-cost-row')].map((r) => r.textContent),
      notes: [...panel.querySelectorAll('.preview-cost-note')].map((n) => n.textContent),
    };
  });

test('the cost of the whole book is projected from the sample', async () => {
  const cases = [
    {
      name: 'split pricing: the once-per-book part is not scaled or halved',
      content: { preview_chapter_tokens: 500, total_book_tokens: 20000, cost_usd: 0.07, translation_cost_usd: 0.02, one_time_cost_usd: 0.05, total_book_words: 15000, preview_toggles: ['glossary', 'voice'], selection_reason: 'first_chapter_meeting_threshold' },
      want: {
        hidden: false,
        main: '0.85',
        values: ['0.85', '0.45'],
        details: ['Translation × 40.00.800', 'Glossary and voice, once per book0.050', 'Words in the book15,000'],
        notes: ['With glossary, voice.', en['preview.reason.firstSubstantialChapter']],
      },
    },
    {
      name: 'one price: everything scales, batch halves it',
      content: { preview_chapter_tokens: 500, total_book_tokens: 20000, cost_usd: 0.03, selection_reason: 'hand_picked_chapter' },
      want: {
        hidden: false,
        main: '1.20',
        values: ['1.20', '0.60'],
        details: ['This preview cost0.030', 'Scale to the whole book40.0×'],
        notes: ['Translation only.', 'Hand picked chapter'],
      },
    },
    {
      name: 'a small book: amounts under a cent keep four places, as everywhere else on the page',
      content: { preview_chapter_tokens: 500, total_book_tokens: 1000, cost_usd: 0.0012 },
      want: {
        hidden: false,
        main: '0.0024',
        values: ['0.0024', '0.0012'],
        details: ['This preview cost0.001', 'Scale to the whole book2.0×'],
        notes: ['Translation only.'],
      },
    },
    { name: 'no chapter tokens', content: { total_book_tokens: 20000, cost_usd: 0.03 }, want: { hidden: true, main: null, values: [], details: [], notes: [] } },
    { name: 'a free preview', content: { preview_chapter_tokens: 500, total_book_tokens: 20000, cost_usd: 0 }, want: { hidden: true, main: null, values: [], details: [], notes: [] } },
  ];
  for (const { name, content, want } of cases) {
    await session.page.evaluate((c) => window.__TARNO_PREVIEW__.renderPreviewCostPanel(c, 'translate'), content);
    assert.deepEqual(await costPanel(), want, name);
  }
});

// A book folder with a finished preview, as the engine leaves it.
function writePreview(epubId, paragraphs) {
  const folder = path.join(session.data, epubId, 'preview');
  mkdirSync(path.join(folder, 'chapters'), { recursive: true });
  const chapter = (word) =>
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${Array.from(
      { length: paragraphs },
      (_, i) => `<p>${word} ${i + 1}</p>`,
    ).join('')}</body></html>`;
  writeFileSync(path.join(folder, 'source_chapter.xhtml'), chapter('Source paragraph'));
  writeFileSync(path.join(folder, 'chapters', 'ch03.xhtml'), chapter('Translated paragraph'));
  writeFileSync(
    path.join(folder, 'production_summary.json'),
    JSON.stringify({ preview_chapter_sid: 'ch03', preview_chapter_name: 'The Storm', preview_word_count: 1234, preview_chapter_tokens: 100, total_book_tokens: 4000, cost_usd: 0.03 }),
  );
  writeFileSync(path.join(folder, 'preview.epub'), 'PK');
  return folder;
}

test('the result reads the preview folder, scrolls its columns together and is discarded on request', async () => {
  const { page } = session;
  const epubId = 'a1b2c3d4e5f6';
  const folder = writePreview(epubId, 200);
  await page.evaluate(() => {
    document.getElementById('target-language-select').value = 'Arabic';
  });
  await page.evaluate(([id, output]) => {
    window.__TARNO_PAGE__.page.pickedBook = { path: '/books/storm.epub', name: 'storm.epub' };
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'preview-result', epubId: id, outputPath: output });
    return window.__TARNO_PREVIEW__.loadPreviewContent(id);
  }, [epubId, path.join(folder, 'preview.epub')]);
  assert.equal(await page.textContent('#preview-result-chapter'), 'The Storm');
  assert.equal(await page.textContent('#preview-result-words'), '1,234 words');
  const columns = await page.evaluate(() =>
    [...document.querySelectorAll('#preview-columns .preview-col')].map((c) => ({
      className: c.className,
      dir: c.dir,
      head: c.querySelector('.preview-col-head').textContent,
      paragraphs: c.querySelectorAll('p').length,
    })),
  );
  assert.deepEqual(columns, [
    { className: 'preview-col preview-col-original', dir: 'auto', head: en['compare.side.original'], paragraphs: 200 },
    { className: 'preview-col preview-col-translated', dir: 'rtl', head: en['compare.side.translation'], paragraphs: 200 },
  ]);
  assert.equal(await page.textContent('#preview-cost-panel .preview-cost-main'), '1.20');

  // Half way down the source takes the translation half way down too.
  await page.evaluate(() => {
    const source = document.querySelector('.preview-col-original');
    source.scrollTop = (source.scrollHeight - source.clientHeight) / 2;
  });
  const share = await eventually(
    () =>
      page.evaluate(() => {
        const t = document.querySelector('.preview-col-translated');
        return Math.round((t.scrollTop / (t.scrollHeight - t.clientHeight)) * 10);
      }),
    5,
  );
  assert.equal(share, 5);

  await page.click('#preview-discard-btn');
  assert.equal(await eventually(() => page.evaluate(() => window.__TARNO_PAGE__.page.translateViewState.kind), 'file-picked'), 'file-picked');
  assert.equal(existsSync(folder), false, 'the preview folder is gone');
});

test('a saved download is confirmed on the result screen and the copy is readable like a translated book', async () => {
  const { page } = session;
  const preview = path.join(session.data, 'a1b2c3d4e5f6', 'preview', 'preview.epub');
  mkdirSync(path.dirname(preview), { recursive: true });
  writeFileSync(path.join(session.data, 'a1b2c3d4e5f6', 'meta.json'), JSON.stringify({ title: 'Sample' }));
  writeFileSync(preview, 'PK', { mode: 0o600 });
  const copy = path.join(mkdtempSync(path.join(tmpdir(), 'tarno-preview-copy-')), 'chosen.epub');
  await session.control('dialogs', [{ paths: [copy] }]);
  await page.evaluate((outputPath) => {
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'preview-result', epubId: 'a1b2c3d4e5f6', outputPath });
  }, preview);
  await page.click('#preview-download-btn');
  await page.waitForSelector('#preview-download-msg:not([hidden])');
  assert.equal(await page.textContent('#preview-download-msg'), en['preview.downloadSaved']);
  assert.equal(readFileSync(copy, 'utf8'), 'PK');
  assert.equal(statSync(copy).mode & 0o777, 0o644);
  rmSync(path.dirname(copy), { recursive: true, force: true });
});

test('a download that fails is told on the result screen', async () => {
  const { page } = session;
  await page.evaluate(() => {
    window.__TARNO_JOBS__.setTranslateViewState({ kind: 'preview-result', epubId: 'a1b2c3d4e5f6', outputPath: '/etc/hostname' });
  });
  await page.click('#preview-download-btn');
  await page.waitForSelector('#preview-download-msg:not([hidden])');
  assert.equal(
    await page.textContent('#preview-download-msg'),
    en['preview.downloadFailed'].replace('{{error}}', "that file is not Tarno's to copy"),
  );
  // The console keeps its line too; it is the one problem this test expects.
  const expected = session.problems.filter((p) => p.startsWith('console error: Download preview EPUB failed:'));
  assert.equal(expected.length, 1);
  session.problems.splice(0, session.problems.length, ...session.problems.filter((p) => !expected.includes(p)));
});

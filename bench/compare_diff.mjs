// A 10,000-word chapter opened in Compare & Edit's polish pairing, in the real window:
// the two columns drawn with their word diffs against the same two columns drawn as
// plain copies, each laid out before the clock stops. An engine stand-in answers the
// comparison with the chapter and a polished version that rewrites words in every
// paragraph. Prints both medians and their ratio; exits 1 when the ratio is above 2.
// Run through bench/compare_diff.sh (needs a display and a session bus).
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Driver } from '../tests/e2e/webdriver.mjs';

const rounds = Number(process.argv[2] ?? 9);
const limit = 2;
const words = 10_000;
const perParagraph = 100;
const epubId = '0000000000c1';

// Deterministic words; every seventh word of the polished text differs, and every
// eleventh is dropped.
const vocabulary = 'harbour lantern salt evening quiet window rope gull tide stone bread letter winter road bell'.split(' ');
const translated = [];
const polished = [];
for (let p = 0; p < words / perParagraph; p += 1) {
  const t = [];
  const q = [];
  for (let w = 0; w < perParagraph; w += 1) {
    const word = vocabulary[(p * 31 + w * 7) % vocabulary.length];
    t.push(w % 13 === 0 ? `<i>${word}</i>` : word);
    if (w % 11 === 5) continue;
    q.push(w % 7 === 3 ? `${word}s` : t[t.length - 1]);
  }
  translated.push(`<p>${t.join(' ')}.</p>`);
  polished.push(`<p>${q.join(' ')}.</p>`);
}
const xhtml = (body) => `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>${body.join('')}</body></html>`;
const chapter = {
  chapter_id: 'c1', safe_id: 'c1', name: 'The long chapter', state: 'translated', source_blocks: translated.length,
  source_html: xhtml(translated), translated_html: xhtml(translated), polished_html: xhtml(polished), unchanged_blocks: 0, total_blocks: translated.length,
};

const scratch = mkdtempSync(join(tmpdir(), 'tarno-bench-diff-'));
const data = join(scratch, 'data');
mkdirSync(join(data, epubId), { recursive: true });
writeFileSync(join(data, epubId, 'meta.json'), JSON.stringify({ title: 'Long chapter', target_language: 'English' }));
// A finished translation in the state database, so that the Library offers Compare & Edit.
execFileSync(process.env.MAKE_STATE_DB, [join(data, 'state.db'),
  `INSERT INTO job_state (job_id, epub_id, job_kind, status, target_language) VALUES ('job-bench', '${epubId}', 'translate', 'complete', 'English')`]);
writeFileSync(join(data, epubId, 'production_summary.json'), JSON.stringify({ total_chapters: 1, translatable_chapters: 1 }));
writeFileSync(join(scratch, 'compare.json'), JSON.stringify({ ok: true, translated: true, polished: true, chapters: [chapter], edits: {} }));
const engine = join(scratch, 'engine.sh');
writeFileSync(engine, `#!/bin/sh\n[ "$1" = compare ] && exec cat '${join(scratch, 'compare.json')}'\nexec cat > /dev/null\n`);
chmodSync(engine, 0o755);

const driver = await Driver.start({ env: { TARNO_STATE_DB: join(data, 'state.db'), TARNO_SIDECAR: engine } });
let session;
try {
  session = await driver.newSession(process.env.TARNO_BIN);
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");
  // The dialog is opened the way the Library opens it, which loads the feature.
  await session.execute(`document.getElementById('tab-library').click()`);
  await session.waitFor(`return document.querySelector('#library-list .lib-row[data-epub-id="${epubId}"]') !== null || document.getElementById('library-intro-modal').open`);
  await session.execute("const d = document.getElementById('library-intro-modal'); if (d.open) document.getElementById('library-intro-gotit').click();");
  await session.waitFor(`return document.querySelector('#library-list .lib-row[data-epub-id="${epubId}"]') !== null`);
  await session.execute(`document.querySelector('#library-list .lib-row[data-epub-id="${epubId}"]').click()`);
  await session.waitFor(`return document.querySelector('#library-detail .lib-action[data-action="compare"]') !== null`);
  await session.execute(`document.querySelector('#library-detail .lib-action[data-action="compare"]').click()`);
  await session.waitFor("return window.__TARNO_COMPARE__ && document.querySelector('#compare-right .cmp-flow [data-cmp-block]') !== null", 120000);
  const timing = await session.executeAsync(
    `const [rounds, epubId, done] = arguments;
     const { comparePairBlocks, safeFragment, cmp } = window.__TARNO_COMPARE__;
     const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2; };
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     (async () => {
       try {
         const c = cmp.chapters[0];
         const left = document.querySelector('#compare-left .cmp-flow');
         const right = document.querySelector('#compare-right .cmp-flow');
         const draw = async (diffs) => {
           left.replaceChildren(); right.replaceChildren();
           await frame();
           const t = performance.now();
           const [l, r] = await Promise.all([safeFragment(c.translated_html), safeFragment(c.polished_html)]);
           const rows = comparePairBlocks(l, r, { source: !diffs, badges: false });
           left.replaceChildren(...rows.left);
           right.replaceChildren(...rows.right);
           void right.offsetHeight;
           const ms = performance.now() - t;
           return { ms, ins: right.querySelectorAll('ins').length, rows: rows.right.length };
         };
         const withDiffs = [], plain = [];
         let marks = 0, rows = 0;
         for (let i = 0; i < rounds; i += 1) {
           const a = await draw(true); withDiffs.push(a.ms); marks = a.ins; rows = a.rows;
           const b = await draw(false); plain.push(b.ms);
         }
         done({ diffs: median(withDiffs), plain: median(plain), marks, rows, words: c.translated_html.split(' ').length });
       } catch (error) {
         done({ error: String(error?.message ?? error) });
       }
     })();`,
    [rounds, epubId],
  );
  if (timing.error) throw new Error(timing.error);
  const ratio = timing.diffs / timing.plain;
  console.log(`one chapter of ${words} words in ${timing.rows} paragraphs, ${timing.marks} inserted words marked`);
  console.log(`${rounds} draws with word diffs, median ${timing.diffs.toFixed(1)} ms; ${rounds} without, median ${timing.plain.toFixed(1)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (at most ${limit})`);
  process.exitCode = ratio <= limit ? 0 : 1;
} finally {
  await session?.close();
  await driver.stop();
}

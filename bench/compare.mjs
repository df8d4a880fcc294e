// The comparison of a long book handed to the page against a static fetch of the same
// bytes, in the real window: bench_compare_book writes a 187-chapter translated and
// polished book (about 18 MB of chapter text) into a fresh data folder; the page then
// alternates get_polish_comparison calls with reads of the same reply's bytes as a
// response body, each parsed as JSON, and prints both medians and their ratio. The page's
// content policy lets it fetch nothing but its own assets and commands, so the bytes come
// from a Blob: the floor under any transport. Exits 1 when the ratio is above 2. Run
// through bench/compare.sh (needs a display and a session bus).
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Driver } from '../tests/e2e/webdriver.mjs';

const rounds = Number(process.argv[2] ?? 7);
const limit = 2;
const data = mkdtempSync(join(tmpdir(), 'tarno-bench-compare-'));
console.log(execFileSync(process.env.BENCH_COMPARE_BOOK, [data]).toString().trim());

const driver = await Driver.start({ env: { TARNO_STATE_DB: join(data, 'state.db') } });
let session;
try {
  session = await driver.newSession(process.env.TARNO_BIN);
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");
  const result = await session.executeAsync(
    `const [rounds, done] = arguments;
     const { invoke } = window.__TARNO_IPC__;
     const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2; };
     (async () => {
       try {
         const first = await invoke('get_polish_comparison', { epubId: '0123456789ab' });
         const text = JSON.stringify(first);
         const blob = new Blob([text], { type: 'application/json' });
         const calls = [], fetches = [];
         for (let i = 0; i < rounds; i += 1) {
           let t = performance.now();
           const reply = await invoke('get_polish_comparison', { epubId: '0123456789ab' });
           calls.push(performance.now() - t);
           if (reply.chapters.length !== first.chapters.length) throw new Error('the replies differ');
           t = performance.now();
           await new Response(blob).json();
           fetches.push(performance.now() - t);
         }
         done({ bytes: text.length, chapters: first.chapters.length, ok: first.ok, call: median(calls), fetch: median(fetches) });
       } catch (error) {
         done({ error: String(error?.message ?? error) });
       }
     })();`,
    [rounds],
  );
  if (result.error) throw new Error(result.error);
  const ratio = result.call / result.fetch;
  console.log(`get_polish_comparison: ${result.chapters} chapters, ${(result.bytes / 1e6).toFixed(1)} MB of JSON, ok ${result.ok}`);
  console.log(`${rounds} calls, median ${result.call.toFixed(1)} ms; ${rounds} reads of the same bytes, median ${result.fetch.toFixed(1)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (at most ${limit})`);
  process.exitCode = ratio <= limit ? 0 : 1;
} finally {
  await session?.close();
  await driver.stop();
}

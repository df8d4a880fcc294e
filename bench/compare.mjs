// The comparison of a long book handed to the page against a static fetch of the same
// bytes, in the real window: bench_compare_book writes a 187-chapter translated and
// polished book (about 18 MB of chapter text) into a fresh data folder, and the engine's
// reply for it is written there as a ready file. The page then alternates
// get_polish_comparison calls with calls of the automation run's `test:static`, which
// answers that file's bytes as they stand over the same command transport, each parsed
// as JSON the same way. A third timing, the same bytes parsed from a Blob in the page,
// is the floor under any transport and is printed for reference. Prints the medians and
// the ratio of the first two; exits 1 when the ratio is above 2. Run through
// bench/compare.sh (needs a display and a session bus).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Driver } from '../tests/e2e/webdriver.mjs';

const rounds = Number(process.argv[2] ?? 7);
const limit = 2;
const epubId = '0123456789ab';
const data = mkdtempSync(join(tmpdir(), 'tarno-bench-compare-'));
const env = { TARNO_STATE_DB: join(data, 'state.db') };
console.log(execFileSync(process.env.BENCH_COMPARE_BOOK, [data]).toString().trim());
// The engine's own reply; the core's differs at most in the order of one small member.
const ready = execFileSync(`${process.env.TARNO_BIN}-sidecar`, ['compare', epubId], {
  env: { ...process.env, ...env },
  maxBuffer: 1 << 30,
});
writeFileSync(join(data, 'ready.json'), ready);

const driver = await Driver.start({ env });
let session;
try {
  session = await driver.newSession(process.env.TARNO_BIN);
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");
  const result = await session.executeAsync(
    `const [rounds, epubId, done] = arguments;
     const { invoke } = window.__TARNO_IPC__;
     const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2; };
     (async () => {
       try {
         const first = await invoke('get_polish_comparison', { epubId });
         const same = await invoke('test:static', { name: 'ready.json' });
         if (same.chapters.length !== first.chapters.length) throw new Error('the ready file is another reply');
         const text = JSON.stringify(first);
         const blob = new Blob([text], { type: 'application/json' });
         const calls = [], statics = [], floors = [];
         for (let i = 0; i < rounds; i += 1) {
           let t = performance.now();
           const reply = await invoke('get_polish_comparison', { epubId });
           calls.push(performance.now() - t);
           if (reply.chapters.length !== first.chapters.length) throw new Error('the replies differ');
           t = performance.now();
           await invoke('test:static', { name: 'ready.json' });
           statics.push(performance.now() - t);
           t = performance.now();
           await new Response(blob).json();
           floors.push(performance.now() - t);
         }
         done({ bytes: text.length, chapters: first.chapters.length, ok: first.ok, call: median(calls), fetch: median(statics), floor: median(floors) });
       } catch (error) {
         done({ error: String(error?.message ?? error) });
       }
     })();`,
    [rounds, epubId],
  );
  if (result.error) throw new Error(result.error);
  const ratio = result.call / result.fetch;
  console.log(`get_polish_comparison: ${result.chapters} chapters, ${(result.bytes / 1e6).toFixed(1)} MB of JSON, ok ${result.ok}`);
  console.log(`${rounds} calls, median ${result.call.toFixed(1)} ms; ${rounds} static fetches of the same bytes, median ${result.fetch.toFixed(1)} ms`);
  console.log(`the same bytes parsed from a Blob in the page, median ${result.floor.toFixed(1)} ms (ratio ${(result.call / result.floor).toFixed(2)})`);
  console.log(`ratio ${ratio.toFixed(2)} (at most ${limit})`);
  process.exitCode = ratio <= limit ? 0 : 1;
} finally {
  await session?.close();
  await driver.stop();
  rmSync(data, { recursive: true, force: true });
}

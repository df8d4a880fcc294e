// Round trip of a command from the page against a fetch of a static asset, both from
// the real window: 2,000 `ui_flag_get` calls and 2,000 fetches of the stylesheet from
// tarno://, timed in the page. The page's clock ticks in whole milliseconds, so the
// calls are timed in rounds of 50 (rounds of calls and of fetches alternate) and
// each round gives the time per call; the medians are over those rounds.
// Prints both medians and their ratio. Run through bench/ipc.sh (needs a display
// and a session bus).
import { Driver } from '../tests/e2e/webdriver.mjs';

const calls = Number(process.argv[2] ?? 2000);
const round = 50;
const limit = 1.5;

const driver = await Driver.start();
let session;
try {
  session = await driver.newSession(process.env.TARNO_BIN);
  await session.waitFor("return document.documentElement.dataset.booted === 'true'");
  const result = await session.executeAsync(
    `const [count, round, done] = arguments;
     const { invoke } = window.__TARNO_IPC__;
     const asset = document.querySelector('link[rel="stylesheet"]').href;
     const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2; };
     (async () => {
       const ipc = [], fetches = [];
       let answer = '';
       for (let done = 0; done < count; done += round) {
         let t = performance.now();
         for (let i = 0; i < round; i += 1) {
           try { answer = JSON.stringify(await invoke('ui_flag_get', { name: 'benchFlag' })); } catch (e) { answer = e; }
         }
         ipc.push((performance.now() - t) / round);
         t = performance.now();
         for (let i = 0; i < round; i += 1) await (await fetch(asset)).text();
         fetches.push((performance.now() - t) / round);
       }
       done({ asset, answer, ipc: median(ipc), fetch: median(fetches) });
     })();`,
    [calls, round],
  );
  const ratio = result.ipc / result.fetch;
  console.log(`ui_flag_get answered: ${result.answer}`);
  if (!['true', 'false'].includes(result.answer)) console.log('(each round trip is timed through to that error answer)');
  console.log(`${calls} ui_flag_get calls, median ${result.ipc.toFixed(3)} ms per call (rounds of ${round})`);
  console.log(`${calls} fetches of ${result.asset}, median ${result.fetch.toFixed(3)} ms per fetch (rounds of ${round})`);
  console.log(`ratio ${ratio.toFixed(2)} (at most ${limit})`);
  process.exitCode = ratio <= limit ? 0 : 1;
} finally {
  await session?.close();
  await driver.stop();
}

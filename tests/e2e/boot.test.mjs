// The boot in the real window: the calls it makes reach the native side in the boot's
// order, and the quit prompt's texts, from the catalogue, come last.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bootedWindow, removeScratch } from './webdriver.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'tarno-e2e-boot-'));
const callLog = join(scratch, 'calls.jsonl');
const app = bootedWindow(process.env.TARNO_BIN, { env: { TARNO_TEST_LOG: callLog } });
after(() => removeScratch(scratch));

const english = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

function calls() {
  if (!existsSync(callLog)) return [];
  return readFileSync(callLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)).filter((entry) => entry.command);
}

test('the boot sends set_quit_prompt last, with the four catalogue texts', async () => {
  const deadline = Date.now() + 10000;
  while (!calls().some((c) => c.command === 'set_quit_prompt') && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
  }
  // Anything the boot still had in flight would show up now.
  await new Promise((r) => setTimeout(r, 1000));
  const log = calls();
  const names = log.map((c) => c.command);
  assert.equal(names.at(-1), 'set_quit_prompt', names.join(', '));
  assert.equal(names.filter((n) => n === 'set_quit_prompt').length, 1);
  assert.ok(names.indexOf('plugin:event|listen') < names.indexOf('set_quit_prompt'), names.join(', '));
  assert.deepEqual(log.at(-1).args, {
    strings: {
      title: english['quit.title'],
      body: english['quit.translationInProgress'],
      quit: english['quit.okLabel'],
      cancel: english['quit.cancelLabel'],
    },
  });
  assert.equal(log.find((c) => c.command === 'plugin:event|listen').args.event, 'drag-drop');

  const trace = await app.session.execute('return window.__TARNO_PAGE__.bootTrace');
  const steps = trace.map((entry) => entry.step);
  assert.equal(new Set(steps).size, steps.length, steps.join(', '));
  assert.equal(steps[0], 'gemini-tier');
  assert.deepEqual(trace.at(-1), { step: 'quit-prompt', ran: true });
  assert.deepEqual(await app.session.execute('return window.__TARNO_PAGE__.debugLogLines().filter((l) => l.startsWith("[quit]"))'), []);
});

// The boot in the real window: the calls it makes reach the native side in the boot's
// order, and the quit prompt's texts, from the catalogue, come after its awaited reads.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './app_process.mjs';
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

test('the boot sends set_quit_prompt after its awaited reads, with the four catalogue texts', async () => {
  await waitFor(() => calls().some((c) => c.command === 'set_quit_prompt'), 'set_quit_prompt');
  // Once the boot has ended, a call the test sends from the page arrives after every
  // call the page sent before it.
  await app.session.waitFor("return window.__TARNO_PAGE__.bootTrace?.at(-1)?.step === 'quit-prompt'");
  const mark = await app.session.executeAsync(
    "const done = arguments[0]; window.__TARNO_IPC__.invoke('test:echo', { value: 'after the boot' }).then(done, done);",
  );
  assert.equal(mark, 'after the boot');
  await waitFor(() => calls().some((c) => c.command === 'test:echo'), 'the call sent after the boot');
  const log = calls().filter((c) => c.command !== 'test:echo');
  const names = log.map((c) => c.command);
  const quitPrompt = names.indexOf('set_quit_prompt');
  assert.equal(names.filter((n) => n === 'set_quit_prompt').length, 1);
  // Every read of a step the boot waits for comes before it; after it come only the
  // balance strip's own reads, work the boot starts and does not wait for, and the
  // update and news checks the booted page makes a few seconds later.
  const later = new Set(['get_account_balance', 'plugin:updater|check', 'ui_pref_get_num', 'fetch_news', 'fetch_provider_status']);
  for (const read of ['plugin:event|listen', 'get_key_statuses', 'ui_flag_get', 'list_active_runs', 'get_active_batch_job', 'get_active_glossary_chain']) {
    assert.ok(names.indexOf(read) >= 0 && names.indexOf(read) < quitPrompt, `${read}: ${names.join(', ')}`);
  }
  assert.deepEqual(names.slice(quitPrompt + 1).filter((n) => !later.has(n)), [], names.join(', '));
  assert.deepEqual(log[quitPrompt].args, {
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

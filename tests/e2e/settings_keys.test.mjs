// Provider keys in the real window with a desktop keyring on the session bus: a saved
// key lands in the keyring and nowhere on disk or in a log, the engine is restarted
// with it, Test answers from a loopback provider, and Clear takes it out again.
import assert from 'node:assert/strict';
import { execFileSync, execSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { pressInDialog, waitFor } from './app_process.mjs';
import { bootedWindow, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, MAKE_EPUB, MAKE_STATE_DB } = process.env;
const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));

const goodKey = 'sk-ant-e2e-keyring-4d9c1f';
const typedKeys = [goodKey, 'sk-ant-e2e-wrong-7a21', 'sk-e2e-unreachable-5b80'];

// A keyring daemon of this test's own, on the session bus that dbus-run-session made.
const keyringHome = mkdtempSync(join(tmpdir(), 'tarno-e2e-keyring-'));
execSync('printf pw | gnome-keyring-daemon --unlock --components=secrets', {
  env: { ...process.env, HOME: keyringHome, XDG_DATA_HOME: join(keyringHome, 'data') },
  stdio: ['pipe', 'ignore', 'ignore'],
});

// An engine stand-in that notes each start, and the digest of the Anthropic key it was
// handed (never the key itself), ends each job it is given at once, and ends at its shutdown
// line (the page's one-shot runs are answered at once and not noted); and a book to start it with.
const scratch = mkdtempSync(join(tmpdir(), 'tarno-e2e-keys-'));
const stateDb = join(scratch, 'state.db');
execFileSync(MAKE_STATE_DB, [stateDb]);
const engineStarts = join(scratch, 'engine-starts');
const engine = join(scratch, 'engine.sh');
writeFileSync(
  engine,
  `#!/bin/sh
if [ $# -gt 0 ]; then echo '{"ok":false,"error":"stand-in"}'; exit 0; fi
if [ -n "$ANTHROPIC_API_KEY" ]; then
  echo "start $(printf '%s' "$ANTHROPIC_API_KEY" | sha256sum | cut -c1-64)" >> '${engineStarts}'
else
  echo start >> '${engineStarts}'
fi
while IFS= read -r line; do
  case "$line" in *'"shutdown"'*) exit 0 ;; esac
  job=$(printf '%s' "$line" | sed -n 's/.*"job_id":"\\([^"]*\\)".*/\\1/p')
  [ -n "$job" ] && '${MAKE_STATE_DB}' '${stateDb}' "INSERT INTO job_state (job_id, status, cancelled, updated_at) VALUES ('$job', 'cancelled', 0, 0)"
done
`,
);
chmodSync(engine, 0o755);
const book = join(scratch, 'book.epub');
execFileSync(MAKE_EPUB, [book, '2', '1']);
// Ended jobs in the state database; a busy database is "not yet".
function endedJobs() {
  try {
    return execFileSync('sqlite3', ['-cmd', '.timeout 5000', stateDb, 'SELECT count(*) FROM job_state']).toString().trim();
  } catch {
    return null;
  }
}
const starts = () => (existsSync(engineStarts) ? readFileSync(engineStarts, 'utf8').split('\n').filter(Boolean) : []);

// The loopback provider: one key is accepted, every other refused as the provider does.
const provider = createServer((request, response) => {
  request.resume();
  request.on('end', () => {
    const ok = request.headers['x-api-key'] === goodKey;
    response.writeHead(ok ? 200 : 401, { 'Content-Type': 'application/json' });
    response.end(ok ? '{"content":[{"type":"text","text":"ok"}]}' : '{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}');
  });
});
await new Promise((resolve) => provider.listen(0, '127.0.0.1', resolve));
const providerRoot = `http://127.0.0.1:${provider.address().port}`;

const app = bootedWindow(TARNO_BIN, {
  returningUser: true,
  env: {
    TARNO_SIDECAR: engine,
    TARNO_STATE_DB: stateDb,
    TARNO_TEST_ANTHROPIC_API_ROOT: providerRoot,
    // Nothing listens here: a network failure, at once.
    TARNO_TEST_OPENAI_API_ROOT: 'http://127.0.0.1:1',
    TARNO_TEST_GEMINI_API_ROOT: 'http://127.0.0.1:1',
  },
});

after(() => {
  provider.close();
  removeScratch(keyringHome);
  removeScratch(scratch);
});

// Whether the keyring holds an item for `account`, asked over the Secret Service's own
// D-Bus interface.
function keyringHolds(account) {
  const found = execFileSync('gdbus', [
    'call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
    '--method', 'org.freedesktop.Secret.Service.SearchItems', `{'account': '${account}'}`,
  ]).toString();
  return /'\/org\/freedesktop\/secrets\/collection\/[^']+'/.test(found);
}

// Every file under `root` whose bytes hold `needle`.
function filesHolding(root, needle) {
  const hits = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const file = join(dir, name);
      const info = statSync(file, { throwIfNoEntry: false });
      if (!info) continue;
      if (info.isDirectory()) walk(file);
      else if (info.isFile() && readFileSync(file).includes(needle)) hits.push(file);
    }
  };
  walk(root);
  return hits;
}

const row = (provider) => `#settings-modal .provider-row[data-provider="${provider}"]`;

async function press(providerId, action, typed) {
  await app.session.execute(
    `const [selector, action, typed] = arguments;
     const row = document.querySelector(selector);
     const line = row.querySelector('.provider-msg');
     line.textContent = '';
     line.className = 'provider-msg';
     if (typed !== null) row.querySelector('.provider-input').value = typed;
     row.querySelector('[data-action="' + action + '"]').click();`,
    [row(providerId), action, typed],
  );
}

// Read in the look that finds it: a saved or cleared message fades after three seconds.
function messageOf(providerId) {
  return app.session.waitFor(
    `const line = document.querySelector('${row(providerId)} .provider-msg');
     return line.textContent !== '' && { text: line.textContent, className: line.className };`,
  );
}

const badge = (providerId) => app.session.execute(`return document.querySelector('${row(providerId)} .provider-status').textContent`);

// Once, before the first test: an engine with no job, and the dialog open.
let setUp = null;
const ready = () => (setUp ??= (async () => {
  // A run starts the engine, which the stand-in never reports on: an engine with no job.
  const started = await app.session.executeAsync(
    `const [epubPath, done] = arguments;
     window.__TARNO_IPC__.invoke('start_translation', {
       epubPath, target: 'French', model: 'claude-haiku-4-5-20251001', glossaryMode: 'off', polishMode: 'off',
       polishIntensity: 'standard', polishCustomInstructions: '', translateCustomInstructions: '', chapterConcurrency: 1,
     }).then((id) => done(String(id)), (error) => done('failed: ' + String(error)));`,
    [book],
  );
  assert.doesNotMatch(started, /^failed/);
  await waitFor(() => starts().length === 1, 'the engine');
  await waitFor(() => endedJobs() === '1', 'the ended job');
  await app.session.execute("document.getElementById('settings-btn').click()");
  await app.session.waitFor("return document.querySelector('#settings-modal .provider-status').dataset.status !== 'unknown'");
})());

test('Test answers from the provider: a valid key, a refused key, an unreachable provider', async () => {
  await ready();
  await press('anthropic', 'test', typedKeys[1]);
  assert.deepEqual(await messageOf('anthropic'), { text: 'Invalid key', className: 'provider-msg error' });
  await press('anthropic', 'test', `  ${goodKey}  `);
  assert.deepEqual(await messageOf('anthropic'), { text: en['settings.validKey'], className: 'provider-msg success' });
  await press('openai', 'test', typedKeys[2]);
  const network = await messageOf('openai');
  assert.match(network.text, /^Network error: /);
  assert.equal(network.className, 'provider-msg error');
  assert.equal(await badge('anthropic'), en['settings.keyNotSet']);
});

test('Save puts the key into the keyring, restarts the engine and sets the badge; no file or log holds it', async () => {
  await ready();
  await press('anthropic', 'save', `  ${goodKey}  `);
  assert.deepEqual(await messageOf('anthropic'), { text: en['settings.savedSidecarRestarted'], className: 'provider-msg success' });
  await app.session.waitFor(`return document.querySelector('${row('anthropic')} .provider-status').dataset.status === 'set'`);
  assert.equal(await badge('anthropic'), en['settings.keySet']);
  assert.equal(await app.session.execute(`return document.querySelector('${row('anthropic')} .provider-input').value`), '');
  assert.equal(keyringHolds('anthropic'), true);
  // The engine was restarted and handed the key, which only the keyring holds.
  await waitFor(() => starts().length === 2, 'the restarted engine');
  assert.deepEqual(starts(), ['start', `start ${createHash('sha256').update(goodKey).digest('hex')}`]);
  // The application's folders (key file, logs, web storage, caches) and the page's debug log.
  for (const key of typedKeys) assert.deepEqual(filesHolding(app.driver.home, key), [], key);
  const debugLog = await app.session.execute('return window.__TARNO_PAGE__.debugLogLines().join("\\n")');
  for (const key of typedKeys) assert.ok(!debugLog.includes(key), 'debug log');
});

test('Clear asks first, then removes the key from the keyring', async () => {
  await ready();
  await press('anthropic', 'clear', null);
  await pressInDialog(en['settings.clearKeyTitle'], 'Return');
  assert.deepEqual(await messageOf('anthropic'), { text: en['settings.cleared'], className: 'provider-msg success' });
  assert.equal(await badge('anthropic'), en['settings.keyNotSet']);
  assert.equal(keyringHolds('anthropic'), false);
});

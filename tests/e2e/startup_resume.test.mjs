// The real tarno at start-up: work left in flight in the state database starts the
// engine once; no database starts nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ceilingMs, removeScratch } from './webdriver.mjs';

const { TARNO_BIN, TARNO_SIDECAR_BIN, MAKE_STATE_DB } = process.env;

// Starts tarno until its page has booted, with an engine stand-in that records each
// start of the long-lived engine (no arguments; the page's one-shot runs are not
// counted) and then runs the real engine.
function startTarno(dir, env) {
  const starts = join(dir, 'engine-starts');
  const engine = join(dir, 'engine.sh');
  writeFileSync(engine, `#!/bin/sh\n[ $# -eq 0 ] && echo started >> '${starts}'\nexec '${TARNO_SIDECAR_BIN}' "$@"\n`);
  chmodSync(engine, 0o755);
  return new Promise((resolve, reject) => {
    // Its own process group, which every engine it starts joins.
    const child = spawn(TARNO_BIN, ['--exit-when-booted'], {
      detached: true,
      env: {
        ...process.env,
        XDG_DATA_HOME: join(dir, 'data'),
        XDG_CACHE_HOME: join(dir, 'cache'),
        TARNO_SIDECAR: engine,
        // No session bus: this instance must not hand itself to another one.
        DBUS_SESSION_BUS_ADDRESS: 'disabled:',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, stderr, starts: () => engineStarts(starts, child.pid) }));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether a live (not yet ended) process is left in process group `group`.
function groupLives(group) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(pgrp) === group && state !== 'Z') return true;
    } catch {
      // Gone meanwhile.
    }
  }
  return false;
}

// The stand-in records its start on its own schedule, which may be after tarno has
// already quit: the starts are all in once every process of tarno's group has ended.
async function engineStarts(file, group) {
  const deadline = Date.now() + ceilingMs;
  while (groupLives(group)) {
    if (Date.now() > deadline) throw new Error('the engines tarno started did not end');
    await sleep(50);
  }
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

const resumeLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('[startup-resume]'));

test('an in-flight batch and a running job of another book: one engine, the batch line', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tarno-resume-'));
  try {
    const db = join(dir, 'state.db');
    execFileSync(MAKE_STATE_DB, [
      db,
      "INSERT INTO batch_state (epub_id, job_id, status, submitted_at) VALUES ('0123456789ab', 'job-b', 'polling', 100.0)",
      "INSERT INTO job_state (job_id, epub_id, status, updated_at, cancelled) VALUES ('job-r', 'ba9876543210', 'running', 200.0, 0)",
    ]);
    const run = await startTarno(dir, { TARNO_STATE_DB: db });
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(resumeLines(run.stderr), ['[startup-resume] spawned sidecar for active batch 0123456789ab']);
    assert.equal((await run.starts()).length, 1);
  } finally {
    removeScratch(dir);
  }
});

test('no state database: no engine and no output', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tarno-resume-'));
  try {
    const run = await startTarno(dir, { TARNO_STATE_DB: join(dir, 'missing', 'state.db') });
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(resumeLines(run.stderr), []);
    assert.equal((await run.starts()).length, 0);
    assert.equal(existsSync(join(dir, 'missing')), false);
  } finally {
    removeScratch(dir);
  }
});

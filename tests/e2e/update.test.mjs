// An update as a user gets it: Tarno installed with `cmake --install` in a scratch prefix
// finds a newer version at the web service (a loopback https server), shows it, installs
// the signed package and restarts into it. Both programs are the application itself,
// built to trust the test's own minisign key; the package is signed by the minisign tool.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:https';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { waitFor } from './app_process.mjs';
import { shoot } from './road_kit.mjs';
import { BOOTED, Driver, ceilingMs, removeScratch } from './webdriver.mjs';

const { UPDATE_FROM_BIN, UPDATE_FROM_VERSION, UPDATE_TO_BIN, UPDATE_KEY, MAKE_UPDATE_PACKAGE, TARNO_SIDECAR_BIN, TARNO_BUILD_DIR } = process.env;
const nextVersion = '0.5.0';
const platform = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'i686' }[process.arch]}`;

const scratch = mkdtempSync(join(homedir(), 'tarno-e2e-update-'));
const prefix = join(scratch, 'prefix');
const service = join(scratch, 'service');
mkdirSync(service);

// The install: `cmake --install` of this build, whose program is then the one that trusts
// the test's key (the build's own trusts the real one).
execFileSync('cmake', ['--install', TARNO_BUILD_DIR, '--prefix', prefix], { stdio: 'ignore' });
const installedProgram = join(prefix, 'lib', 'tarno', 'tarno');
copyFileSync(UPDATE_FROM_BIN, installedProgram);

// The package and its signature, and the service's certificate.
const packageFile = join(service, `tarno-${nextVersion}.zip`);
execFileSync(MAKE_UPDATE_PACKAGE, [packageFile, UPDATE_TO_BIN, TARNO_SIDECAR_BIN]);
execFileSync('minisign', ['-S', '-s', UPDATE_KEY, '-m', packageFile, '-t', `tarno ${nextVersion}`], { stdio: 'ignore' });
const signature = readFileSync(`${packageFile}.minisig`).toString('base64');
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
  '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
  '-keyout', join(service, 'key.pem'), '-out', join(service, 'cert.pem')], { stdio: 'ignore' });

const served = [];
let base = '';
const server = createServer({ key: readFileSync(join(service, 'key.pem')), cert: readFileSync(join(service, 'cert.pem')) }, (req, res) => {
  served.push({ url: req.url, agent: req.headers['user-agent'] });
  if (req.url === '/updates/latest.json') {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({
      version: nextVersion,
      notes: 'Faster chapter starts.',
      pub_date: '2026-12-01T10:00:00Z',
      platforms: { [platform]: { url: `${base}/tarno-${nextVersion}.zip`, signature } },
    }));
  } else if (req.url === `/tarno-${nextVersion}.zip`) {
    res.end(readFileSync(packageFile));
  } else {
    res.statusCode = 404;
    res.end();
  }
});

// The process whose program is `program`, if one runs.
function processOf(program) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

let driver;
let session;
before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `https://127.0.0.1:${server.address().port}`;
  driver = await Driver.start({
    env: {
      TARNO_TEST_SERVICE_URL: base,
      TARNO_TEST_SERVICE_CA: join(service, 'cert.pem'),
      ...(process.env.TARNO_SHOTS_SCHEME === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {}),
    },
  });
  session = await driver.newSession(join(prefix, 'bin', 'tarno'));
  await session.waitFor(BOOTED);
  // A returning user: the first-run dialogs would cover the update dialog.
  await session.execute(`
    for (const key of ['tarno.termsAcceptedV1', 'tarno.onboardingCompleted', 'tarno.whatsNewV1Seen']) localStorage.setItem(key, '1');
    document.documentElement.dataset.booted = 'reloading';
    setTimeout(() => location.reload(), 0);`);
  await session.waitFor(BOOTED);
});

// The restarted program is no longer the driver's to end: it is ended here, before its
// files and the service it keeps a connection to go.
let appPid = null;
after(async () => {
  await driver?.stop();
  if (appPid) {
    try {
      process.kill(appPid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
  removeScratch(scratch);
});

test('the installed version finds the newer one, installs it and restarts into it', async () => {
  const pid = processOf(installedProgram);
  assert.ok(pid, 'the installed program runs');
  appPid = pid;
  // The silent check after start offers the update in its dialog.
  await session.waitFor("return document.getElementById('update-dialog')?.open === true", ceilingMs);
  const version = await session.execute("return document.getElementById('update-dialog-version').textContent");
  assert.ok(version.includes(nextVersion) && version.includes(UPDATE_FROM_VERSION), version);
  assert.equal(await session.execute("return document.getElementById('update-dialog-notes').textContent"), 'Faster chapter starts.');
  await shoot(session, 'update-dialog');

  await session.execute("document.getElementById('update-dialog-now').click()");
  // The same process goes on as the new program once the package is verified and switched.
  const newProgram = join(prefix, 'lib', `tarno-${nextVersion}`, 'tarno');
  await waitFor(() => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === newProgram;
    } catch {
      return false;
    }
  }, 'the restart into the new program', ceilingMs * 2);
  assert.ok(served.some((r) => r.url === `/tarno-${nextVersion}.zip`));
  assert.equal(readlinkSync(join(prefix, 'lib', 'tarno-current')), `tarno-${nextVersion}`);
  assert.deepEqual(readFileSync(join(prefix, 'lib', `tarno-${nextVersion}`, 'tarno')), readFileSync(UPDATE_TO_BIN));
  // The launcher now starts the new version.
  assert.equal(readlinkSync(join(prefix, 'bin', 'tarno')), join('..', 'lib', 'tarno-current', 'tarno'));

  // The restarted window boots its page, whose update check after start comes from the
  // new version: the service reads it in the request's User-Agent.
  await waitFor(() => served.some((r) => r.url === '/updates/latest.json' && r.agent === `Tarno/${nextVersion}`),
    'the restarted page\'s update check', ceilingMs * 2);
  assert.ok(served.some((r) => r.agent === `Tarno/${UPDATE_FROM_VERSION}`), 'the first program was the old version');
  assert.notEqual(execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).toString().trim(), '');
});

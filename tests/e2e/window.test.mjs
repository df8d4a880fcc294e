// The real tarno window under Xvfb, driven through WebKitWebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { bootedWindow } from './webdriver.mjs';

const TARNO = process.env.TARNO_BIN;
const app = bootedWindow(TARNO);

test('opens one window titled Tarno showing the served page', async () => {
  assert.equal(await app.session.title(), 'Tarno');
  const windows = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tarno$']).toString().trim();
  assert.equal(windows.split('\n').length, 1);
  assert.equal(await app.session.text(await app.session.find('#app-title')), 'Tarno');
});

test('starts at 1160×740 and never shrinks below 900×600', async () => {
  const rect = await app.session.windowRect();
  assert.deepEqual([rect.width, rect.height], [1160, 740]);
  const shrunk = await app.session.setWindowRect({ width: 500, height: 400 });
  assert.deepEqual([shrunk.width, shrunk.height], [900, 600]);
  const grown = await app.session.setWindowRect({ width: 1500, height: 1000 });
  assert.deepEqual([grown.width, grown.height], [1500, 1000]);
});

test('the content security policy blocks inline and remote scripts and images, not data: images', async () => {
  let remoteHits = 0;
  const server = createServer((req, res) => {
    remoteHits += 1;
    res.end('window.__remote = 1;');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  try {
    const result = await app.session.executeAsync(
      `const [origin, done] = arguments;
       // Reports come in tasks of their own: wait for them rather than for a while.
       const violations = [];
       let reported;
       const allReported = new Promise((resolve) => (reported = resolve));
       document.addEventListener('securitypolicyviolation', (e) => {
         violations.push(e.violatedDirective);
         if (violations.some((d) => d.startsWith('script-src')) && violations.includes('img-src')) reported();
       });
       const inline = document.createElement('script');
       inline.textContent = 'window.__inline = 1;';
       document.body.appendChild(inline);
       const remote = document.createElement('script');
       const remoteEnded = new Promise((resolve) => (remote.onload = remote.onerror = resolve));
       remote.src = origin + '/x.js';
       document.body.appendChild(remote);
       const load = (src) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve(img.naturalWidth);
         img.onerror = () => resolve(-1);
         img.src = src;
       });
       const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
       Promise.all([load(png), load(origin + '/x.png'), remoteEnded, allReported]).then(([dataWidth, remoteWidth]) =>
         done({ inline: window.__inline ?? null, remote: window.__remote ?? null, dataWidth, remoteWidth, violations }));`,
      [origin],
    );
    assert.equal(result.inline, null);
    assert.equal(result.remote, null);
    assert.equal(result.dataWidth, 1);
    assert.equal(result.remoteWidth, -1);
    assert.ok(result.violations.includes('script-src') || result.violations.includes('script-src-elem'));
    assert.ok(result.violations.includes('img-src'));
    assert.equal(remoteHits, 0);
  } finally {
    server.close();
  }
});

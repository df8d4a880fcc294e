import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, test } from 'node:test';

import { openPage, startSession } from './harness.mjs';

let session;

before(async () => {
  session = await startSession();
});

after(async () => {
  await session?.close();
});

function directive(policy, name) {
  const found = policy.split(';').map((part) => part.trim().split(/\s+/)).find(([first]) => first === name);
  return found ? found.slice(1) : null;
}

test('the page boots with its title and English texts, without errors', async () => {
  const response = await openPage(session);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'text/html');
  assert.equal(await session.page.title(), 'Tarno');
  assert.equal(await session.page.textContent('#app-title'), 'Tarno');
  assert.equal(await session.page.locator('#app').count(), 1);
  assert.deepEqual(session.problems, []);
});

test('the page carries the policy with the hash of the script it loads', async () => {
  const response = await openPage(session);
  const policy = response.headers()['content-security-policy'];
  assert.ok(policy, 'Content-Security-Policy header present');
  const scriptSources = directive(policy, 'script-src');
  assert.equal(scriptSources[0], "'self'");
  assert.equal(scriptSources.filter((source) => source === "'self'").length, 1);
  const hashes = scriptSources.filter((source) => source.startsWith("'sha256-"));
  assert.equal(hashes.length, 1);
  assert.equal(hashes[0].length, 53);

  const scriptUrl = await session.page.getAttribute('script[src]', 'src');
  assert.match(scriptUrl, /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/);
  const script = await fetch(new URL(scriptUrl, session.url));
  assert.equal(script.headers.get('content-type'), 'text/javascript');
  const digest = createHash('sha256').update(Buffer.from(await script.arrayBuffer())).digest('base64');
  assert.equal(hashes[0], `'sha256-${digest}'`);
});

test('the policy blocks an inline script the page did not ship', async () => {
  await openPage(session);
  const ran = await session.page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.append(script);
    return window.__inlineRan === true;
  });
  assert.equal(ran, false);
});

test('a route that names no file answers the page, which still boots', async () => {
  const response = await openPage(session, 'library/book/42?tab=chapters');
  assert.equal(response.status(), 200);
  assert.equal(await session.page.textContent('#app-title'), 'Tarno');
});

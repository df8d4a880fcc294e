// The Collect road in the real window: three saved pages fetched by their addresses from
// a web server on loopback, one marked to keep its own language, the pile bound into a
// book that the Translate tab takes with a chapter per article (the kept one left out),
// and a run that translates the others.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';

import { startFakeProvider } from './fixtures.mjs';
import { chooseFrenchMini, jobRow, press, roadWindow, saveOpenAiKey, screenShown, shoot, startAndAccept, waitForKind } from './road_kit.mjs';
import { ceilingMs } from './webdriver.mjs';

const { provider, url } = await startFakeProvider(process.env.FAKE_PROVIDER_BIN);
after(() => provider.kill());
const { app, stateDb } = roadWindow('collect', url);

// The saved pages, as a site would serve them.
const pages = new URL('../fixtures/articles/', import.meta.url);
const site = createServer((request, response) => {
  const name = request.url.replace(/^\//, '');
  if (!/^[a-z_]+\.html$/.test(name)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(readFileSync(new URL(name, pages)));
});
await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
after(() => site.close());
const address = (name) => `http://127.0.0.1:${site.address().port}/${name}`;

const zipEntries = (file) => execFileSync('unzip', ['-Z1', file]).toString().split('\n').filter(Boolean);
const rowCount = (session) => session.execute("return document.querySelectorAll('#collect-list .collect-row').length");

test('three fetched articles, one kept as it is, bound into a book the Translate tab translates but for the kept one', async () => {
  const { session } = app;
  await saveOpenAiKey(session);
  await press(session, '#tab-collect');
  await session.waitFor("return !document.getElementById('view-collect').hidden", ceilingMs);

  const names = ['blog.html', 'news_comments.html', 'cookie_banner.html'];
  for (const [i, name] of names.entries()) {
    await session.execute(`const field = document.getElementById('collect-intake-input'); field.value = ${JSON.stringify(address(name))};`);
    await press(session, '#collect-intake-add');
    await session.waitFor(`return document.querySelectorAll('#collect-list .collect-row').length === ${i + 1}`, ceilingMs).catch(async (error) => {
      const log = await session.execute('return window.__TARNO_PAGE__.debugLogLines().slice(-8)');
      throw new Error(`${error.message}: ${JSON.stringify(log)}`);
    });
  }
  assert.equal(await rowCount(session), 3);

  // The added notes fade; one that stays tells of a problem.
  await session.waitFor("return document.querySelector('#collect-toasts .collect-toast') === null", ceilingMs).catch(async (error) => {
    const toasts = await session.execute("return [...document.querySelectorAll('#collect-toasts .collect-toast')].map((t) => t.textContent)");
    throw new Error(`${error.message}: ${JSON.stringify(toasts)}`);
  });
  // The German page keeps its own language; nothing is picked, so the whole pile is bound.
  await press(session, '#collect-list .collect-row:nth-child(3) .collect-keep');
  await session.waitFor("return document.querySelector('#collect-list .collect-row:nth-child(3)').classList.contains('is-kept')", ceilingMs);
  await shoot(session, 'collect-road-pile');
  await press(session, '#collect-bind-btn');

  await session.waitFor(`const p = window.__TARNO_PAGE__.page;
    return p.currentTab === 'translate' && p.translateViewState.kind === 'file-picked' && p.assessmentReport !== null`, ceilingMs);
  // The bound book opens in Proof & Fix first, as a converted one does.
  await session.waitFor("return document.getElementById('proof-dialog').open", ceilingMs);
  await press(session, '#proof-close');
  await session.waitFor("return !document.getElementById('proof-dialog').open");
  const taken = await session.execute(`const p = window.__TARNO_PAGE__.page;
    return { path: p.pickedBook.path, root: p.generatedSourceRoot,
      chapters: p.assessmentReport.chapters.map((c) => ({ id: c.ids[0], included: window.__TARNO_SETUP_PARTS__.chapters.isIncluded(c) })) }`);
  assert.ok(taken.root, 'the bound book keeps its folder');
  // One chapter per article, in pile order; a kept article's is marked by its own prefix.
  const articles = taken.chapters.filter((c) => /^[ac]\d{3}_/.test(c.id));
  assert.deepEqual(articles.map((c) => c.id.slice(0, 5)), ['c001_', 'c002_', 'a003_'], JSON.stringify(taken.chapters));
  assert.deepEqual(articles.map((c) => c.included), [true, true, false], 'the kept article is left out');
  await shoot(session, 'collect-road-translate');

  await chooseFrenchMini(session);
  const jobId = await startAndAccept(session);
  await waitForKind(session, 'completed');
  await shoot(session, 'collect-road-result', screenShown('s-result'));
  const run = jobRow(stateDb, jobId);
  assert.equal(run.status, 'complete', JSON.stringify(run));
  const output = run.output_path;
  const files = zipEntries(output).filter((name) => /[ac]\d{3}_[^/]*\.xhtml$/.test(name));
  const translated = files.filter((name) => execFileSync('unzip', ['-p', output, name]).toString().includes('[FAKE]'));
  assert.deepEqual(translated.map((name) => name.replace(/^.*\//, '').slice(0, 5)), ['c001_', 'c002_'], `${translated.join(' ')} of ${files.join(' ')}`);
  assert.ok(files.some((name) => /a003_/.test(name)), 'the kept article is in the book as it was');
});

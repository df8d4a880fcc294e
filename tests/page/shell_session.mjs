// Helpers of the page-shell tests: the page's shared functions are reached through
// window.__TARNO_PAGE__; features that are not part of the page yet are stood in for
// by recorders that note each call.
import { after, before } from 'node:test';

import { startSession } from './harness.mjs';

// For a test file: one session of a returning user for all its tests, handed to `use`
// once it has started, and closed after them. `options` go to startSession.
export function returningUserSession(use, options = {}) {
  let session;
  before(async () => {
    session = await startSession(options);
    await asReturningUser(session);
    use(session);
  });
  after(async () => {
    await session?.close();
  });
}

// The page's calls of the named commands are answered here instead of by the core, and
// their arguments recorded; an answer {error} fails the call with that text. Answers
// the reader of the calls of one command.
export async function answerCommands(session, answers) {
  const calls = [];
  await session.page.unroute('**/__tarno/ipc/**');
  await session.page.route('**/__tarno/ipc/**', async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (!Object.hasOwn(answers, name)) return route.continue();
    calls.push([name, JSON.parse(route.request().postData() || '{}')]);
    const answer = answers[name];
    if (answer && typeof answer === 'object' && 'error' in answer) return route.fulfill({ status: 500, body: answer.error });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
  return (name) => calls.filter(([n]) => n === name).map(([, args]) => args);
}

export function pageApi(session, fn, arg) {
  return session.page.evaluate(fn, arg);
}

// Provides recorder features by name; each call is pushed to window.featureCalls as
// [name, ...args]. `answers` maps a name to the value its recorder returns.
export function recordFeatures(session, names, answers = {}) {
  return session.page.evaluate(
    ([list, values]) => {
      window.featureCalls = [];
      const functions = {};
      for (const name of list) {
        functions[name] = (...args) => {
          window.featureCalls.push([name, ...args]);
          return values[name];
        };
      }
      window.__TARNO_PAGE__.provideFeatures(functions);
    },
    [names, answers],
  );
}

export function featureCalls(session) {
  return session.page.evaluate(() => window.featureCalls ?? []);
}

export function setState(session, changes) {
  return session.page.evaluate((c) => Object.assign(window.__TARNO_PAGE__.page, c), changes);
}

export function pageState(session) {
  return session.page.evaluate(() => {
    const { page } = window.__TARNO_PAGE__;
    return { currentTab: page.currentTab, translateViewState: page.translateViewState, runViewKind: page.runViewKind };
  });
}

// The first-run dialogs are modal and would sit over the page: a returning user who
// has seen them all. Runs before every page load of the session.
export function asReturningUser(session) {
  return session.page.addInitScript(() => {
    for (const key of ['termsAcceptedV1', 'onboardingCompleted', 'whatsNewV1Seen', 'libraryIntroSeen', 'geminiFreeTierNoticeSeen']) {
      localStorage.setItem(`tarno.${key}`, '1');
    }
  });
}

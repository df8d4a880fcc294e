// The build's wiring check over small source folders: a call that nothing wires, a
// name wired twice, a part loaded on first use whose list differs from what its
// module provides, a page event outside the list or without a sender or a listener,
// and a page state field assigned outside its owning folder are named; methods and values with their own braces are read as one
// key each. The page's own sources pass it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { checkWiring } from '../../tools/check_wiring.mjs';

function folder(files) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarno-wiring-'));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

const root = `import { provided as a } from './a/index.js';\nimport { provided as b } from './b/index.js';\nexport const app = {};\n`;

const cases = [
  {
    name: 'every call wired',
    files: {
      'a/index.js': `export const provided = {\n  openBook,\n  // a comment, names nothing\n  closeBook: (x) => { if (x) { shut({ now: true }); } },\n  drawBook() {\n    paint({ fast, slow });\n  },\n};\n`,
      'b/index.js': `export const provided = { sayHello: notBuilt(), sayBye: notAvailable('k') };\n`,
      'c/use.js': `import { app } from '../app.js';\nexport const go = () => { app.openBook(); app.closeBook(1); app.drawBook(); app.sayHello(); app.sayBye(); };\n`,
    },
    problems: [],
  },
  {
    name: 'a call that nothing wires',
    files: {
      'a/index.js': 'export const provided = { openBook };\n',
      'b/index.js': 'export const provided = {};\n',
      'c/use.js': `// app.inAComment() is not a call\nexport const go = () => app.openBok();\n`,
    },
    problems: ['c/use.js calls app.openBok, which nothing wires'],
  },
  {
    name: 'a name wired twice',
    files: {
      'a/index.js': 'export const provided = { openBook };\n',
      'b/index.js': 'export const provided = { openBook: other };\n',
    },
    problems: ['openBook is wired by both ./a/index.js and ./b/index.js'],
  },
  {
    name: 'a part without its wiring',
    files: { 'a/index.js': 'export const provided = { openBook };\n', 'b/index.js': 'export function openBook() {}\n' },
    problems: ['./b/index.js holds no "export const provided = { ... };"'],
  },
  {
    name: 'a part loaded on first use wires the names it lists',
    root: `${root}const c = lazyPart(() => import('./c/index.js'), ['drawStats', 'loadStats']);\n`,
    files: {
      'a/index.js': 'export const provided = { openBook };\n',
      'b/index.js': 'export const provided = {};\n',
      'c/index.js': 'export const provided = { loadStats, drawStats: draw };\n',
      'd/use.js': 'export const go = () => { app.openBook(); app.loadStats(); app.drawStats(); };\n',
    },
    problems: [],
  },
  {
    name: 'a part loaded on first use that lists too few names or one it lacks',
    root: `${root}const c = lazyPart(() => import('./c/index.js'), ['loadStats', 'loadStat']);\n`,
    files: {
      'a/index.js': 'export const provided = { openBook };\n',
      'b/index.js': 'export const provided = {};\n',
      'c/index.js': 'export const provided = { loadStats, drawStats };\n',
      'd/use.js': 'export const go = () => app.drawStats();\n',
    },
    problems: [
      './c/index.js is loaded on first use without drawStats',
      './c/index.js is loaded on first use for loadStat, which it does not provide',
      'd/use.js calls app.drawStats, which nothing wires',
    ],
  },
  {
    name: 'events: each listed, emitted and heard',
    files: {
      'a/index.js': 'export const provided = {};\n',
      'b/index.js': 'export const provided = {};\n',
      'shell/events.js': "export const eventNames = [\n  // said when a run ends\n  'run-ended',\n  'keys-changed',\n  'idle',\n];\n",
      'a/run.js': "import { emit } from '../shell/events.js';\nexport const end = () => { emit('run-ended', {}); emit('keys-changed'); emit('run-ende'); };\n",
      'b/hear.js': "import { on } from '../shell/events.js';\non('run-ended', () => {});\non('idle', () => {});\n",
      'c/other.js': "const on = (name) => name;\non('not an event');\n",
    },
    problems: [
      'a/run.js uses the event run-ende, which shell/events.js does not list',
      'the event keys-changed is never heard',
      'the event idle is never emitted',
    ],
  },
  {
    name: 'page state: each field assigned only by the folder that owns it',
    files: {
      'a/index.js': 'export const provided = {};\n',
      'b/index.js': 'export const provided = {};\n',
      'shell/state.js':
        "const owned = {\n  // the run\n  a: {\n    jobId: null,\n    view: { kind: 'idle', note: 'b: {' },\n    runs: new Map(),\n  },\n  b: { tab: 'x', count: 0 },\n};\nexport const page = Object.assign({}, ...Object.values(owned));\n",
      'a/own.js': "page.jobId = 1; page.view = { kind: 'x' }; page.runs.set(1, 2); page.count === 0;\n",
      'b/own.js': 'page.tab = \'y\'; page.count += 1; page.count++; if (page.jobId == null) page.tab ??= 1;\n',
      'c/other.js':
        "// page.jobId = 'in a comment'\npage.jobId = 2;\npage.runs.delete(1);\n--page.count;\npage.stray = true;\nconst same = page.tab === 'x' && page.tab !== 'y';\n",
    },
    problems: [
      'c/other.js assigns page.jobId, which a/ owns',
      'c/other.js assigns page.stray, which shell/state.js does not declare',
      'c/other.js assigns page.count, which b/ owns',
      'c/other.js assigns page.runs, which a/ owns',
    ],
  },
];

for (const { name, files, problems, root: rootSource = root } of cases) {
  test(`wiring check: ${name}`, () => {
    const dir = folder({ 'app.js': rootSource, ...files });
    try {
      assert.deepEqual(checkWiring(dir), problems);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

test("the page's own sources are all wired", () => {
  assert.deepEqual(checkWiring(new URL('../../web/scripts', import.meta.url).pathname), []);
});

test('a part loaded on first use loads once, answers as its module does, and is asked again after a failed load', async () => {
  const { lazyPart } = await import('../../web/scripts/shell/lazy.js');
  let loads = 0;
  let failNext = true;
  const part = lazyPart(async () => {
    loads += 1;
    if (failNext) {
      failNext = false;
      throw new Error('chunk missing');
    }
    return { provided: { add: (a, b) => a + b, later: async () => 'done' } };
  }, ['add', 'later', 'gone']);
  await assert.rejects(part.add(1, 2), /chunk missing/);
  assert.deepEqual(await Promise.all([part.add(1, 2), part.later()]), [3, 'done']);
  await assert.rejects(part.gone(), /gone is not provided by its module/);
  assert.equal(loads, 2);
});

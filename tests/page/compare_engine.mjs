// An engine stand-in for the Compare & Edit page tests, written as a script in a scratch
// folder: `compare` answers the book's comparison with the edits saved so far, book
// saves replace the listed chapters' entries, chapter saves, paragraph actions and glossary saves are
// recorded and answered from files the test writes.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const engine = String.raw`#!/usr/bin/env node
const fs = require('node:fs');
const path = require('node:path');
const scratch = process.env.TARNO_TEST_SCRATCH;
const file = (name) => path.join(scratch, name);
const read = (name, fallback) => (fs.existsSync(file(name)) ? JSON.parse(fs.readFileSync(file(name), 'utf8')) : fallback);
const record = (entry) => fs.appendFileSync(file('calls.jsonl'), JSON.stringify(entry) + '\n');
const [command, ...args] = process.argv.slice(2);
const answer = (value) => process.stdout.write(JSON.stringify(value));
if (command === 'compare') {
  const book = read('book-' + args[0] + '.json', null);
  if (!book) answer({ ok: false, error: 'no such book' });
  else answer({ ...book, edits: read('edits-' + args[0] + '.json', { translate: {}, polish: {} }) });
} else if (command === 'save-book-edits') {
  const [epub, pass, payloadFile] = args;
  const payload = JSON.parse(fs.readFileSync(payloadFile, 'utf8'));
  record({ command, pass, payload });
  const reply = read('reply-save.json', { ok: true });
  if (reply.ok !== false) {
    const edits = read('edits-' + epub + '.json', { translate: {}, polish: {} });
    const book = read('book-' + epub + '.json', { chapters: [] });
    const pane = (edits[pass] ??= {});
    for (const chapter of payload.chapters) {
      const safe = book.chapters.find((c) => c.chapter_id === chapter.chapter_id)?.safe_id ?? chapter.chapter_id;
      if (chapter.blocks.length === 0) delete pane[safe];
      else pane[safe] = Object.fromEntries(chapter.blocks.map((b, i) => [String(i), { was: b.was, html: b.html }]));
    }
    fs.writeFileSync(file('edits-' + epub + '.json'), JSON.stringify(edits));
  }
  answer(reply);
} else if (command === 'save-chapter-edits') {
  const [, pass, chapter, payloadFile] = args;
  record({ command, pass, chapter, payload: JSON.parse(fs.readFileSync(payloadFile, 'utf8')) });
  answer(read('reply-chapter-save.json', { ok: true }));
} else if (command === 'paragraph-action') {
  const payload = JSON.parse(fs.readFileSync(args[1], 'utf8'));
  record({ command, payload });
  answer(read('reply-' + payload.action + '.json', { ok: false, error: 'no answer written' }));
} else if (command === 'save-glossary') {
  const glossary = JSON.parse(fs.readFileSync(args[1], 'utf8'));
  record({ command, glossary });
  answer(read('reply-glossary.json', { ok: true }));
} else answer({ ok: false, error: 'unexpected ' + command });
`;

// Set before the session starts: the core finds the engine through TARNO_SIDECAR.
export function compareEngine(name) {
  const scratch = mkdtempSync(path.join(tmpdir(), `tarno-${name}-`));
  const script = path.join(scratch, 'engine.cjs');
  writeFileSync(script, engine);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  process.env.TARNO_TEST_SCRATCH = scratch;
  const write = (file, value) => writeFileSync(path.join(scratch, file), JSON.stringify(value));
  return {
    scratch,
    // `reply` without `edits`; `edits` the saved edits it starts from.
    book(epubId, reply, edits = { translate: {}, polish: {} }) {
      write(`book-${epubId}.json`, reply);
      write(`edits-${epubId}.json`, edits);
    },
    answer(kind, reply) {
      write(`reply-${kind}.json`, reply);
    },
    calls(command = null) {
      const log = path.join(scratch, 'calls.jsonl');
      if (!existsSync(log)) return [];
      const all = readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      return command ? all.filter((c) => c.command === command) : all;
    },
    remove() {
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

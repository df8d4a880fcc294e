// Compare & Edit's paragraph actions, the rebuilt EPUB and the bilingual export in the
// real page against the real core, with an engine stand-in that records what each run
// was given and answers from files the test writes: the request a paragraph action
// sends and the panel it fills, "Use this" saving the sanitised suggestion, the build
// and export receipts, the default folder beside the translation, and the filters that
// never reach either file.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { eventually, openPage, shootPage, startSession } from './harness.mjs';
import { bookId, openCompareOn, writeBooks } from './library_fixture.mjs';
import { asReturningUser } from './shell_session.mjs';

const en = JSON.parse(readFileSync(new URL('../../web/locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{\{(\w+)\}\}/g, (_, name) => String(values[name]));

let session;
let scratch;
let outputs;

const xhtml = (body) => `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>${body}</body></html>`;
const paras = (list) => xhtml(list.map((p) => `<p>${p}</p>`).join(''));

const source = ['Il était une <em>fois</em> un phare.', 'La mer était calme ce soir-là.', 'Le gardien dormait.'];
// The first chapter of the polished book keeps its last paragraph as the source had it.
const translated = ['Once upon a time there was a lighthouse.', 'The sea was calm that evening.', 'The keeper slept.'];
const polished = ['Once upon a time a lighthouse stood there.', 'The sea lay calm that evening.', 'The keeper slept.'];

function chapter(n, { src = source, tr = translated, pol = null } = {}) {
  return {
    chapter_id: `ch${n}`, safe_id: `ch${n}`, name: `Chapter ${n}`, state: 'translated',
    source_html: src ? paras(src) : null, translated_html: paras(tr), polished_html: pol ? paras(pol) : null,
    source_blocks: source.length, unchanged_blocks: 0, total_blocks: source.length,
  };
}

// Book 1: polished, with a title file systems refuse and three saved edits of the
// translation in two chapters. Book 2: one pass, its second chapter without its source text.
const title = 'Night: Lights / Harbour?';
const edits = {
  translate: {
    ch1: { 0: { was: translated[0], html: 'Once, a lighthouse.' }, 1: { was: translated[1], html: 'Calm sea.' } },
    ch2: { 0: { was: translated[2], html: 'He slept.' } },
  },
  polish: {},
};
const replies = {
  [bookId(1)]: {
    ok: true, translated: true, polished: true, source_language: 'French', target_language: 'English',
    chapters: [chapter(1, { tr: [...translated.slice(0, 2), source[2]], pol: polished }), chapter(2, { pol: polished })], edits,
  },
  [bookId(2)]: {
    ok: true, translated: true, polished: false, source_language: 'French', target_language: 'English',
    chapters: [chapter(1), chapter(2, { src: null })], edits: { translate: {}, polish: {} },
  },
};

const file = (name) => path.join(scratch, name);
const lines = (name) => (existsSync(file(name)) ? readFileSync(file(name), 'utf8').split('\n').filter(Boolean) : []);
const paraRuns = () => lines('para.jsonl').map((l) => JSON.parse(l));
const saves = () => lines('saves.jsonl').map((l) => JSON.parse(l));
const rebuildRuns = () => lines('rebuild.tsv').map((l) => l.split('\t'));
const exportRuns = () => lines('export.tsv').map((l) => {
  const [words, labels] = l.split('\t\t');
  return { words: words.split('\t'), labels: JSON.parse(labels) };
});
const answer = (name, reply) => writeFileSync(file(name), JSON.stringify(reply));

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'tarno-cmp-tools-'));
  // Outputs may only go under the home folder.
  outputs = mkdtempSync(path.join(homedir(), 'tarno-cmp-tools-out-'));
  for (const [id, reply] of Object.entries(replies)) answer(`compare-${id}.json`, reply);
  answer('save-reply.json', { ok: true });
  // A paragraph action waits while the file "gate" exists; rebuilds and exports write
  // the file they are given, so that it can be shown in the file manager.
  const script = path.join(scratch, 'engine.sh');
  writeFileSync(script, `#!/bin/sh
s='${scratch}'
case "$1" in
  compare) cat "$s/compare-$2.json" ;;
  save-chapter-edits) printf '{"pass":"%s","chapter":"%s","payload":%s}\\n' "$3" "$4" "$(cat "$5")" >> "$s/saves.jsonl"; cat "$s/save-reply.json" ;;
  paragraph-action) printf '{"book":"%s","payload":%s}\\n' "$2" "$(cat "$3")" >> "$s/para.jsonl"
    while [ -f "$s/gate" ]; do sleep 0.02; done
    cat "$s/para-reply.json" ;;
  rebuild-epub) (IFS='	'; printf '%s\\n' "$*") >> "$s/rebuild.tsv"; : > "$4"; cat "$s/rebuild-reply.json" ;;
  export-bilingual) printf '%s\\t%s\\t%s\\t%s\\t\\t%s\\n' "$1" "$2" "$3" "$4" "$(cat "$5")" >> "$s/export.tsv"; : > "$3"; cat "$s/export-reply.json" ;;
  *) echo '{"ok":false,"error":"unexpected"}' ;;
esac
`);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  session = await startSession();
  const translation = path.join(outputs, 'Night (English).epub');
  writeFileSync(translation, 'PK');
  writeBooks(session.data, [
    {
      n: 1, meta: { title, language: 'French', target_language: 'English' }, polish: { model: 'custom/house-model' },
      files: { 'Night (Polished).epub': 'PK' },
      job: { status: 'complete', target_language: 'English', output_path: translation },
    },
    {
      n: 2, meta: { title: 'Harbour', language: 'French', target_language: 'English' },
      job: { status: 'complete', target_language: 'English' }, batch: { status: 'finalized', extra: JSON.stringify({ model: 'gpt-5.4-mini' }) },
    },
  ]);
  await asReturningUser(session);
});

after(async () => {
  await session?.close();
  rmSync(scratch, { recursive: true, force: true });
  rmSync(outputs, { recursive: true, force: true });
});

const run = (fn, arg) => session.page.evaluate(fn, arg);

// The save dialog answered by `choose(options)` (a path, or null for Cancel); every
// call of the `recorded` commands noted with its arguments and passed on to the core.
let choose = () => null;
let calls = [];
const recorded = new Set(['plugin:dialog|save', 'rebuild_epub', 'export_bilingual']);
async function routeCommands() {
  await session.page.unroute('**/__tarno/ipc/**');
  await session.page.route('**/__tarno/ipc/**', async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (!recorded.has(name)) return route.continue();
    const args = JSON.parse(route.request().postData() || '{}');
    calls.push([name, args]);
    if (name !== 'plugin:dialog|save') return route.continue();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(choose(args)) });
  });
}
const callsOf = (name) => calls.filter(([n]) => n === name).map(([, args]) => args);
const seenSaveDialog = () => callsOf('plugin:dialog|save').at(-1);

async function openBook(n, pairing = null) {
  await openPage(session);
  calls = [];
  await routeCommands();
  await openCompareOn(session, n);
  await session.page.waitForFunction(() => !document.getElementById('compare-build').hidden);
  if (pairing) {
    await session.page.selectOption('#compare-pairing', pairing);
    await session.page.waitForFunction((p) => document.getElementById('compare-pairing').value === p
      && document.querySelector('#compare-right .cmp-flow [data-cmp-block]') !== null, pairing);
  }
}

// The block bar's button for `action` on right-column block `index`, pressed as the bar
// presses: on mouse-down.
async function pressAction(index, action) {
  await session.page.hover(`#compare-right .cmp-flow [data-cmp-block="${index}"]`);
  const button = `#compare-block-bar [data-para-action="${action}"]`;
  await session.page.waitForSelector(button, { state: 'visible' });
  await session.page.dispatchEvent(button, 'mousedown');
}

// The panel's lines, one per part.
const panelText = () => run(() => {
  const body = document.querySelector('#compare-right .cmp-para-panel .cmp-para-body');
  return body ? [...body.children].map((part) => part.textContent).join('\n') : null;
});

test('the model for paid actions defaults to the model that wrote the text, and shows only beside the original', async () => {
  await openBook(1);
  const polishedPass = await run(() => ({
    value: document.getElementById('compare-model').value,
    first: document.querySelector('#compare-model optgroup').label,
    firstOptions: [...document.querySelector('#compare-model optgroup').children].map((o) => o.value),
    groups: document.querySelectorAll('#compare-model optgroup').length === document.querySelectorAll('#model-select optgroup').length + 1,
    shown: !document.getElementById('compare-model-field').hidden,
  }));
  assert.deepEqual(polishedPass, { value: 'custom/house-model', first: en['compare.model.thisBook'], firstOptions: ['custom/house-model'], groups: true, shown: true });
  await session.page.selectOption('#compare-pairing', 'translation_polished');
  await session.page.waitForFunction(() => document.getElementById('compare-model-field').hidden);

  await openBook(2);
  assert.equal(await run(() => document.getElementById('compare-model').value), 'gpt-5.4-mini');
});

test('a paragraph action sends the paragraph and its source, shows the suggestion as text, and "Use this" saves it sanitised', async () => {
  answer('para-reply.json', { ok: true, suggestions: ['A <b>new</b> light.<script>alert(1)</script>'], explanation: '', cost_usd: 0.004 });
  writeFileSync(file('gate'), '');
  const before = paraRuns().length;
  await openBook(2);
  await session.page.click('#compare-edit-toggle');
  await pressAction(0, 'retranslate');
  await eventually(() => paraRuns().length, before + 1);
  assert.equal(await panelText(), en['compare.para.busy']);
  // A second action while the first is out is ignored: the panel stays the one that waits.
  const ignored = await run(() => {
    const panel = document.querySelector('.cmp-para-panel');
    document.querySelector('#compare-block-bar [data-para-action="explain"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    return document.querySelector('.cmp-para-panel') === panel && document.querySelectorAll('.cmp-para-panel').length === 1;
  });
  assert.equal(ignored, true);
  const [{ book, payload }] = paraRuns().slice(before);
  assert.equal(book, bookId(2));
  assert.deepEqual(payload, {
    action: 'retranslate', source_html: 'Il était une <em>fois</em> un phare.', current_html: translated[0],
    model: 'gpt-5.4-mini', target_language: 'English', source_language: 'French',
  });
  rmSync(file('gate'));
  await session.page.waitForSelector('.cmp-para-panel .cmp-para-use');
  const shown = await run(() => ({
    suggestion: document.querySelector('.cmp-para-suggestion').textContent,
    use: document.querySelector('.cmp-para-use').textContent,
    cost: document.querySelector('.cmp-para-cost').textContent,
    paid: document.querySelector('#compare-block-bar [data-para-action="retranslate"]').classList.contains('btn-paid'),
    bar: !document.getElementById('compare-block-bar').hidden,
    block: document.querySelector('#compare-right [data-cmp-block="0"]').textContent,
  }));
  assert.deepEqual(shown, {
    suggestion: 'A new light.', use: en['compare.para.use'], cost: fill('compare.para.cost', { cost: '<$0.01' }),
    paid: true, bar: true, block: translated[0],
  });
  await shootPage(session, 'compare-paragraph-panel');

  const saved = saves().length;
  await session.page.dispatchEvent('.cmp-para-use', 'mousedown');
  await eventually(() => saves().length, saved + 1);
  assert.deepEqual(saves().at(-1), { pass: 'translate', chapter: 'ch1', payload: { blocks: [{ was: translated[0], html: 'A <b>new</b> light.', occurrence: 0 }] } });
  const after = await run(() => ({
    panel: document.querySelector('.cmp-para-panel'),
    edited: document.querySelector('#compare-right [data-cmp-block="0"]').classList.contains('cmp-edited'),
    html: document.querySelector('#compare-right [data-cmp-block="0"]').innerHTML,
  }));
  assert.deepEqual(after, { panel: null, edited: true, html: 'A <b>new</b> light.' });
});

test('what the panel says when nothing can be asked, when the model fails and when the command is refused', async () => {
  const cases = [
    { name: 'no counterpart', book: 2, chapter: 2, index: 2, sends: false, paid: false, text: en['compare.para.noPair'] },
    { name: 'polish pairing', book: 1, pairing: 'translation_polished', index: 0, sends: false, paid: false, text: en['compare.para.needsOriginal'] },
    { name: 'model error', book: 2, index: 1, reply: { ok: false, error: 'rate limited', cost_usd: 0.0213 }, sends: true, paid: true, text: `rate limited\n${fill('compare.para.cost', { cost: '$0.02' })}` },
    { name: 'no error text', book: 2, index: 1, reply: { ok: false }, sends: true, paid: true, text: en['compare.para.failed'] },
    { name: 'not JSON', book: 2, index: 1, reply: 'not json', sends: true, paid: true, text: /^paragraph-action returned invalid JSON: / },
  ];
  const start = paraRuns().length;
  for (const c of cases) {
    if (c.reply !== undefined) writeFileSync(file('para-reply.json'), typeof c.reply === 'string' ? c.reply : JSON.stringify(c.reply));
    await openBook(c.book, c.pairing);
    if (c.chapter) {
      await session.page.click('#compare-next');
      await session.page.waitForFunction(() => document.getElementById('compare-pos').textContent.startsWith('2 /')
        && document.querySelector('#compare-right .cmp-flow [data-cmp-block]') && !document.querySelector('#compare-left .cmp-flow [data-cmp-block]'));
    }
    await session.page.click('#compare-edit-toggle');
    const before = paraRuns().length;
    await pressAction(c.index, 'alternatives');
    await session.page.waitForFunction((busy) => {
      const body = document.querySelector('.cmp-para-panel .cmp-para-body');
      return body && body.textContent !== '' && body.textContent !== busy;
    }, en['compare.para.busy']);
    const text = await panelText();
    if (c.text instanceof RegExp) assert.match(text, c.text, c.name);
    else assert.equal(text, c.text, c.name);
    if (c.sends) assert.equal(paraRuns().length, before + 1, c.name);
    assert.equal(await run(() => document.querySelector('#compare-block-bar [data-para-action="alternatives"]').classList.contains('btn-paid')), c.paid, c.name);
  }
  // The cases that answered without the engine sent nothing: by the last answer, every
  // run that was started has been recorded.
  assert.equal(paraRuns().length - start, cases.filter((c) => c.sends).length);
});

const statusLine = () => run(() => ({
  text: document.getElementById('compare-export-status').firstChild?.textContent ?? '',
  link: document.querySelector('#compare-export-status .cmp-link')?.textContent ?? null,
}));

test('Build: the dialog counts the edits, the default name sits beside the translation, and the receipt reveals the file', async () => {
  const cases = [
    {
      name: 'bilingual, with edits', book: 1, pairing: 'source_translation', bilingual: true,
      line: fill('compare.build.withEdits', { count: 3, chapters: 2 }),
      fileName: 'Night- Lights - Harbour- (bilingual).epub', flag: true, words: ['--bilingual'],
      reply: { ok: true, edits_applied: 3, edits_stale: 2, edits_unparsable: 1 },
      status: [fill('compare.build.done', { count: 3 }), en['compare.build.doneBilingual'], fill('compare.build.stale', { count: 3 })].join(' · '),
    },
    {
      name: 'a book without edits', book: 2, bilingual: false, line: en['compare.build.noEdits'],
      fileName: 'Harbour (edited).epub', flag: null, words: [],
      reply: { ok: true, edits_applied: 0, edits_stale: 0, edits_unparsable: 0 }, status: en['compare.build.donePlain'],
    },
    {
      name: 'an engine failure', book: 2, bilingual: false, line: en['compare.build.noEdits'],
      fileName: 'Harbour (edited).epub', flag: null, words: [],
      reply: { ok: false, error: 'disk full' }, status: fill('compare.build.failed', { error: 'disk full' }),
    },
  ];
  await openPage(session);
  const downloads = await run(() => window.__TARNO_IPC__.invoke('plugin:path|resolve_directory', { directory: 'download' }));
  for (const c of cases) {
    answer('rebuild-reply.json', c.reply);
    await openBook(c.book, c.pairing);
    await session.page.click('#compare-build');
    await session.page.waitForFunction(() => document.getElementById('compare-build-dialog').open);
    const dialog = await run(() => ({
      title: document.getElementById('compare-build-title').textContent,
      line: document.getElementById('compare-build-edits').textContent,
      ticked: document.getElementById('compare-build-bilingual').checked,
      buttons: [...document.querySelectorAll('#compare-build-dialog button')].map((b) => b.textContent),
    }));
    assert.deepEqual(dialog, { title: en['compare.build.dialogTitle'], line: c.line, ticked: false, buttons: [en['common.cancel'], en['compare.build.dialogGo']] }, c.name);
    if (c.bilingual) {
      await session.page.check('#compare-build-bilingual');
      await shootPage(session, 'compare-build-dialog');
    }
    // A book with a translation file is offered that file's folder, never the polished
    // file's inside the data folder; the reader keeps the name offered.
    const folder = c.book === 1 ? outputs : downloads;
    choose = (options) => path.join(outputs, path.basename(options.defaultPath));
    const runs = rebuildRuns().length;
    await session.page.click('#compare-build-go');
    await eventually(() => rebuildRuns().length, runs + 1);
    assert.deepEqual(seenSaveDialog(), {
      title: en['compare.build.dialogTitle'], defaultPath: path.join(folder, c.fileName), filters: [{ name: 'EPUB', extensions: ['epub'] }],
    }, c.name);
    const chosen = path.join(outputs, c.fileName);
    assert.deepEqual(callsOf('rebuild_epub'), [{ epubId: bookId(c.book), passKind: 'translate', outPath: chosen, bilingual: c.flag }], c.name);
    assert.deepEqual(rebuildRuns().at(-1), ['rebuild-epub', bookId(c.book), 'translate', chosen, ...c.words], c.name);
    await session.page.waitForFunction(() => !document.getElementById('compare-build').disabled);
    assert.deepEqual(await statusLine(), { text: c.status, link: c.reply.ok ? en['reveal.finder'] : null }, c.name);
    if (c.reply.ok) {
      if (c.bilingual) await shootPage(session, 'compare-build-receipt');
      await session.control('record');
      await session.page.click('#compare-export-status .cmp-link');
      assert.deepEqual(await eventually(async () => (await session.control('record')).revealed, [chosen]), [chosen], c.name);
    }
  }
});

test('a polished book accepted in its default folder builds: the folder is one the core lets the engine write to', async () => {
  answer('rebuild-reply.json', { ok: true, edits_applied: 0, edits_stale: 0, edits_unparsable: 0 });
  await openBook(1);
  choose = (options) => options.defaultPath;
  const runs = rebuildRuns().length;
  await session.page.click('#compare-build');
  await session.page.click('#compare-build-go');
  await eventually(() => rebuildRuns().length, runs + 1);
  assert.deepEqual(rebuildRuns().at(-1), ['rebuild-epub', bookId(1), 'polish', path.join(outputs, 'Night- Lights - Harbour- (edited).epub')]);
  await session.page.waitForFunction(() => !document.getElementById('compare-build').disabled);
  assert.equal((await statusLine()).text, en['compare.build.donePlain']);
});

test('Build and Export stop where the reader stops them, and the status line stays as it was', async () => {
  answer('rebuild-reply.json', { ok: true, edits_applied: 0, edits_stale: 0, edits_unparsable: 0 });
  await openBook(2);
  const runs = rebuildRuns().length;
  await session.page.click('#compare-build');
  await session.page.waitForFunction(() => document.getElementById('compare-build-dialog').open);
  await session.page.click('#compare-build-cancel');
  await session.page.waitForFunction(() => !document.getElementById('compare-build-dialog').open);
  assert.deepEqual(callsOf('plugin:dialog|save'), []);
  choose = () => null;
  await run(() => {
    const line = document.getElementById('compare-export-status');
    line.textContent = 'earlier note';
    line.hidden = false;
  });
  await session.page.click('#compare-build');
  await session.page.click('#compare-build-go');
  await eventually(() => callsOf('plugin:dialog|save').length, 1);
  await session.page.click('#compare-export');
  await eventually(() => callsOf('plugin:dialog|save').length, 2);
  assert.equal(await run(() => document.getElementById('compare-export-status').textContent), 'earlier note');
  // A build that goes through reaches the engine after anything the cancelled ones sent.
  choose = (options) => path.join(outputs, path.basename(options.defaultPath));
  await session.page.click('#compare-build');
  await session.page.click('#compare-build-go');
  await eventually(() => rebuildRuns().length, runs + 1);
  assert.deepEqual([callsOf('rebuild_epub').length, callsOf('export_bilingual').length], [1, 0]);
});

test('Export writes both columns with the labels on screen, whatever the row filter shows', async () => {
  const cases = [
    {
      name: 'unpaired chapters noted', reply: { ok: true, rows: 6, identical_rows: 1, chapters_unpaired: 1, chapters_one_sided: 1 },
      status: [fill('compare.export.done', { rows: 6, identical: 1 }), fill('compare.export.doneNotes', { count: 2 })].join(' · '),
    },
    { name: 'counts absent', reply: { ok: true }, status: fill('compare.export.done', { rows: 0, identical: 0 }) },
    { name: 'failure', reply: { ok: false, error: 'no room' }, status: fill('compare.export.failed', { error: 'no room' }) },
  ];
  const chosen = path.join(outputs, 'Night- Lights - Harbour- (review).html');
  const labels = {
    left: `${en['compare.side.original']} · French`, right: `${en['compare.side.translation']} · English`,
    strings: {
      'notice.heading': en['compare.export.noticeHeading'], 'notice.unpaired': en['compare.export.noticeUnpaired'],
      'notice.oneSided': en['compare.export.noticeOneSided'], 'band.unpaired': en['compare.export.bandUnpaired'],
      'band.oneSided': en['compare.export.bandOneSided'], 'foot.summary': en['compare.export.footSummary'],
      'foot.made': en['compare.export.footMade'], 'fallback.untitled': en['compare.export.untitled'],
    },
  };
  for (const c of cases) {
    answer('export-reply.json', c.reply);
    await openBook(1, 'source_translation');
    await session.page.click('#compare-middle-filter');
    await session.page.waitForFunction(() => document.getElementById('compare-only-changes').checked);
    choose = (options) => options.defaultPath;
    const runs = exportRuns().length;
    await session.page.click('#compare-export');
    await eventually(() => exportRuns().length, runs + 1);
    assert.deepEqual(seenSaveDialog(), { title: en['compare.export'], defaultPath: chosen, filters: [{ name: 'HTML', extensions: ['html'] }] }, c.name);
    const [args] = callsOf('export_bilingual');
    assert.deepEqual({ ...args, labelsJson: JSON.parse(args.labelsJson) }, { epubId: bookId(1), outPath: chosen, pairing: 'source_translation', labelsJson: labels }, c.name);
    assert.deepEqual(exportRuns().at(-1), { words: ['export-bilingual', bookId(1), chosen, 'source_translation'], labels }, c.name);
    await session.page.waitForFunction(() => !document.getElementById('compare-export').disabled);
    assert.deepEqual(await statusLine(), { text: c.status, link: c.reply.ok ? en['reveal.finder'] : null }, c.name);
    assert.equal(await run(() => document.getElementById('compare-only-changes').checked), true, c.name);
  }
  assert.deepEqual(session.problems, []);
});

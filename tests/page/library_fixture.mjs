// Library fixtures built in the development host's data folder: book folders with
// their records and the state database's job and batch rows.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const bookId = (n) => n.toString(16).padStart(12, '0');

const quote = (value) => (value === null || value === undefined ? 'NULL' : typeof value === 'number' ? String(value) : `'${String(value).replaceAll("'", "''")}'`);

function insert(table, row) {
  const keys = Object.keys(row);
  return `INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((k) => quote(row[k])).join(', ')})`;
}

// The path of an output file named `name` that writeBooks makes.
export const outputPath = (data, name) => path.join(data, 'out', name);

// book: {n, meta, summary, polish, output (a file name: the run's output file, made),
// job: {...job_state columns}, batch: {...batch_state columns}, files: {name: text}}
export function writeBooks(data, books) {
  const sql = [];
  for (const book of books) {
    const id = bookId(book.n);
    const folder = path.join(data, id);
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, 'meta.json'), JSON.stringify({ title: `Book ${book.n}`, ...book.meta }));
    if (book.summary) writeFileSync(path.join(folder, 'production_summary.json'), JSON.stringify(book.summary));
    if (book.polish) writeFileSync(path.join(folder, 'polish_summary.json'), JSON.stringify(book.polish));
    for (const [name, text] of Object.entries(book.files ?? {})) writeFileSync(path.join(folder, name), text);
    let job = book.job;
    if (book.output) {
      mkdirSync(path.join(data, 'out'), { recursive: true });
      writeFileSync(outputPath(data, book.output), 'PK');
      job = { ...job, output_path: outputPath(data, book.output) };
    }
    if (job) sql.push(insert('job_state', { job_id: `job-${id}`, epub_id: id, job_kind: 'translate', ...job }));
    if (book.batch) sql.push(insert('batch_state', { job_id: `batch-${id}`, epub_id: id, kind: 'translate', ...book.batch }));
  }
  execFileSync(process.env.MAKE_STATE_DB, [path.join(data, 'state.db'), ...sql]);
  return books.map((b) => bookId(b.n));
}

// Opens Compare & Edit on library book `n` from its row's action, once the columns are drawn.
export async function openCompareOn(session, n) {
  await session.page.click('#tab-library');
  await session.page.click(`#library-list .lib-row[data-epub-id="${bookId(n)}"]`);
  await session.page.click('#library-detail .lib-action[data-action="compare"]');
  await session.page.waitForFunction(() => document.getElementById('compare-modal').open
    && document.querySelectorAll('#compare-right .cmp-flow [data-cmp-block]').length > 0
    && document.getElementById('compare-empty').hidden);
}

// Library books with their summaries in a data folder, for the screens that show the
// Library, a book's details and the Stats tab; finished job rows when MAKE_STATE_DB
// names the database maker.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const libraryBooks = [
  ['The Quiet River', 'Ada Lindqvist', 'French', 'claude-sonnet-4-6', 'Claude Sonnet 4.6', 'batch', 1.84, 'complete', 2024, 11],
  ['Salt and Cedar', 'Tomas Ekberg', 'German', 'gpt-5.4', 'GPT-5.4', 'standard', 3.12, 'complete', 2025, 1],
  ['A Winter Ledger', '', 'Spanish', 'gemini/gemini-3.1-pro-preview', 'Gemini 3.1 Pro', 'standard', 0.004, 'complete', 2025, 2],
  ['Letters from the Mill', 'Mara Holt', 'French', 'claude-sonnet-4-6', 'Claude Sonnet 4.6', 'batch', 0.95, 'failed', 2025, 2],
];

export function writeShotLibrary(data) {
  const librarySql = [];
  libraryBooks.forEach(([title, author, target, model, label, mode, cost, status, year, month], i) => {
    const id = `b00c${String(i).padStart(8, '0')}`;
    mkdirSync(path.join(data, id), { recursive: true });
    writeFileSync(path.join(data, id, 'meta.json'), JSON.stringify({ title, author, language: 'English', target_language: target, uploaded_at: `${year}-${String(month).padStart(2, '0')}-03T10:00:00Z` }));
    const finished = Date.UTC(year, month - 1, 4) / 1000;
    writeFileSync(path.join(data, id, 'production_summary.json'), JSON.stringify({
      model, model_label: label, mode, glossary_mode: 'deep', translatable_chapters: 14, started_at: finished - 1830, finished_at: finished,
      cost_usd: cost, glossary_cost_usd: cost / 10, cost_estimate_usd: cost * 0.9, rate_limit_waits: i,
    }));
    const error = status === 'failed' ? "'The provider refused the request (401)'" : 'NULL';
    librarySql.push(`INSERT INTO job_state (job_id, epub_id, job_kind, status, target_language, output_path, error, updated_at) VALUES ('shot-${i}', '${id}', 'translate', '${status}', '${target}', '/home/reader/Books/${title} (${target}).epub', ${error}, ${finished})`);
  });
  if (process.env.MAKE_STATE_DB) execFileSync(process.env.MAKE_STATE_DB, [path.join(data, 'state.db'), ...librarySql]);
}

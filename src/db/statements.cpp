/*
 * Assembles the SQL text for finding and interrupting jobs that no batch or chain backs. The table
 * flags leave out clauses on absent tables, and the orphan condition is built once and passed into
 * the statements that need it.
 */
#include "db/statements.hpp"

#include <fmt/format.h>

namespace db::sql {

namespace {
// NOT EXISTS rather than NOT IN: a batch row whose job_id is NULL must back no job
// without making the whole test unknown.
constexpr std::string_view kNotBatchBacked =
    " AND NOT EXISTS (SELECT 1 FROM batch_state b WHERE b.job_id = job_state.job_id AND b.status IN "
    TARNO_BATCH_IN_FLIGHT ")";
// The in-flight macro brings its own parentheses; the last one here closes EXISTS.
constexpr std::string_view kNotChainBacked =
    " AND NOT EXISTS (SELECT 1 FROM glossary_batch_state g WHERE g.job_id = job_state.job_id AND g.status IN "
    TARNO_CHAIN_IN_FLIGHT ")";
// The outer parentheses matter: AND binds tighter than OR, so without them the clauses joined on
// would apply to one half only.
constexpr std::string_view kNotPreview =
    "(job_state.job_kind IS NULL OR job_state.job_kind <> 'polish_preview')";
// rowid settles ties between rows with an equal updated_at, which keeps LIMIT 1 repeatable.
constexpr std::string_view kNewestFirst = " ORDER BY job_state.updated_at DESC, job_state.rowid DESC";
}  // namespace

// Each piece starts with AND, so the result must follow a condition; with both flags false it is
// empty.
std::string not_backed(bool batch_table, bool chain_table) {
  std::string out;
  if (batch_table) out += kNotBatchBacked;
  if (chain_table) out += kNotChainBacked;
  return out;
}

std::string orphan_condition(bool batch_table, bool chain_table) {
  return fmt::format("job_state.status = 'running' AND {}{}", kNotPreview, not_backed(batch_table, chain_table));
}

std::string interrupt_orphans(std::string_view orphan_condition) {
  return fmt::format("UPDATE job_state SET status = 'interrupted', updated_at = ?1 WHERE {}", orphan_condition);
}

std::string interrupted_jobs(bool batch_table, bool chain_table) {
  return fmt::format(
      "SELECT job_id, epub_id, job_kind, target_language, phase_label, current_chapter, total_chapters, updated_at, "
      "error FROM job_state WHERE job_state.status = 'interrupted' AND {}{}{}",
      kNotPreview, not_backed(batch_table, chain_table), kNewestFirst);
}

std::string stale_running_job(bool batch_table) {
  return fmt::format(
      "SELECT epub_id FROM job_state WHERE job_state.status = 'running' AND epub_id IS NOT NULL{}{} LIMIT 1",
      not_backed(batch_table, false), kNewestFirst);
}

std::string lost_on_quit(std::string_view orphan_condition) {
  return fmt::format("SELECT epub_id FROM job_state WHERE epub_id IS NOT NULL AND {}{} LIMIT 1", orphan_condition,
                     kNewestFirst);
}

}  // namespace db::sql

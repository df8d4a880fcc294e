/*
 * Finds, marks, lists and dismisses jobs whose run was cut short. The SQL is put together per
 * call, since the conditions on batches and glossary chains depend on which tables the database
 * has. One predicate serves both the update that marks orphans and the question asked on quit, so
 * the two agree on what an orphan is. The two functions that write open the database for writing
 * and report a failed open, while the readers treat it as nothing found.
 */
#include "db/interrupted_jobs.hpp"

#include "db/book_title.hpp"
#include "db/detail.hpp"
#include "db/statements.hpp"
#include "common/clock.hpp"

namespace db {

void to_json(nlohmann::ordered_json& j, const InterruptedJob& i) {
  j = nlohmann::ordered_json{
      {"job_id", i.job_id},
      {"epub_id", or_null(i.epub_id)},
      {"job_kind", or_null(i.job_kind)},
      {"target_language", or_null(i.target_language)},
      {"phase_label", or_null(i.phase_label)},
      {"current_chapter", or_null(i.current_chapter)},
      {"total_chapters", or_null(i.total_chapters)},
      {"updated_at", or_null(i.updated_at)},
      {"title", or_null(i.title)},
      {"error", or_null(i.error)},
  };
}

std::string orphaned_running_predicate(Connection& conn) {
  // Both tables are looked up on the connection that will run the statement, because a clause
  // naming a missing table would make the whole statement fail to prepare.
  return sql::orphan_condition(util::sqlite::table_exists(conn, "batch_state"),
                               util::sqlite::table_exists(conn, "glossary_batch_state"));
}

std::expected<std::int64_t, std::string> interrupt_orphaned_running_jobs(const fs::path& state_db) {
  auto conn = Connection::open_readwrite(state_db);
  if (!conn) return std::unexpected(conn.error());
  // This lookup keeps its own failure apart from a missing table, so a database that cannot be
  // read is an error and does not pass for zero changes.
  auto present = util::sqlite::table_exists_literal(*conn, "job_state");
  if (!present) return std::unexpected(present.error());
  if (!*present) return 0;
  auto stmt = conn->prepare(sql::interrupt_orphans(orphaned_running_predicate(*conn)));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, util::unix_now_seconds()); !b) return std::unexpected(b.error());
  // One step runs the whole UPDATE. `changes()` reports on the last completed write of this
  // connection, so it has to be read after the step and before any other write.
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return conn->changes();
}

std::expected<std::vector<InterruptedJob>, std::string> get_interrupted_jobs(const fs::path& state_db,
                                                                             const fs::path& data_folder) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::vector<InterruptedJob>{};
  auto stmt = conn->prepare(sql::interrupted_jobs(util::sqlite::table_exists(*conn, "batch_state"),
                                                  util::sqlite::table_exists(*conn, "glossary_batch_state")));
  if (!stmt) return std::unexpected(stmt.error());
  auto jobs = detail::all_rows(*stmt, [](RowReader& r) {
    InterruptedJob j;
    j.job_id = r.text(0);
    j.epub_id = r.optional_text(1);
    j.job_kind = r.optional_text(2);
    j.target_language = r.optional_text(3);
    j.phase_label = r.optional_text(4);
    j.current_chapter = r.optional_integer(5);
    j.total_chapters = r.optional_integer(6);
    j.updated_at = r.optional_number(7);
    j.error = r.optional_text(8);
    return j;
  });
  if (!jobs) return std::unexpected(jobs.error());
  // Titles come from the book folders, not the database, so they are filled in after the rows are
  // read. A job without a book id keeps an empty title.
  for (InterruptedJob& j : *jobs)
    if (j.epub_id) j.title = read_book_title_lenient(data_folder, *j.epub_id);
  return jobs;
}

std::expected<void, std::string> dismiss_interrupted_job(const fs::path& state_db, const std::string& job_id) {
  auto conn = Connection::open_readwrite(state_db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = detail::prepare_with(*conn, sql::kDismissInterrupted, job_id);
  if (!stmt) return std::unexpected(stmt.error());
  // An UPDATE that matches no row still completes, so an unknown job id counts as success.
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return {};
}

std::expected<std::optional<std::string>, std::string> get_stale_running_job(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;
  // Only the batch table is asked about here; unlike in the orphan predicate, a glossary chain
  // plays no part.
  auto stmt = conn->prepare(sql::stale_running_job(util::sqlite::table_exists(*conn, "batch_state")));
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](RowReader& r) { return r.text(0); });
}

std::expected<std::optional<std::string>, std::string> running_job_lost_on_quit(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;
  // Tested before preparing, so that a missing table answers none; in `get_stale_running_job` the
  // same case surfaces as a prepare error.
  if (!util::sqlite::table_exists(*conn, "job_state")) return std::nullopt;
  auto stmt = conn->prepare(sql::lost_on_quit(orphaned_running_predicate(*conn)));
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](RowReader& r) { return r.text(0); });
}

}  // namespace db

/*
 * Answers which provider batch, glossary chain or stale job is current, and marks running jobs
 * that nothing backs any more as interrupted. The lookups open the database read-only, build one
 * statement around a shared list of in-flight statuses and hand it to first_row, which separates a
 * failure from an empty result. The interrupting update opens the database for writing and takes
 * its condition from orphaned_running_predicate, which adapts to the tables that exist.
 */
#include "db/state_db.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/clock.hpp"
#include "util/sqlite.hpp"

namespace db {
namespace fs = std::filesystem;
using util::sqlite::Connection;
using util::sqlite::RowReader;

namespace {

// Already quoted for SQL and pasted between the parentheses of an IN test. The lookup of the
// active batch and both tests for unbacked jobs share it, so a status added here changes them
// together.
constexpr std::string_view kBatchInFlight = "'submitted', 'polling', 'ready_to_finalize', 'cancelling'";
constexpr std::string_view kChainInFlight = "'submitted', 'polling', 'ready_to_collect'";

// Writes an empty optional as null, so a record keeps the same keys whatever its row lacks.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Runs a query that wants at most its first row, read by `read`.
template <class Read>
auto first_row(Connection& conn, const std::string& sql, Read read)
    -> std::expected<std::optional<decltype(read(std::declval<RowReader&>()))>, std::string> {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // Success without a value: the statement ran and matched nothing, which callers must tell apart
  // from the unexpected branch.
  if (!*row) return std::nullopt;
  RowReader r(*stmt);
  auto value = read(r);
  // The reader keeps a column error until asked, so it is checked after all columns are read and
  // before the value is handed out.
  if (r.error()) return std::unexpected(*r.error());
  return value;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ActiveBatch& b) {
  j = nlohmann::ordered_json{{"epub_id", b.epub_id},
                             {"job_id", or_null(b.job_id)},
                             {"provider", or_null(b.provider)},
                             {"submitted_at", or_null(b.submitted_at)},
                             {"output_path", or_null(b.output_path)},
                             {"kind", or_null(b.kind)}};
}

void to_json(nlohmann::ordered_json& j, const ActiveGlossaryChain& c) {
  j = nlohmann::ordered_json{{"epub_id", c.epub_id},
                             {"job_id", or_null(c.job_id)},
                             {"provider", or_null(c.provider)},
                             {"submitted_at", or_null(c.submitted_at)},
                             {"stage", or_null(c.stage)}};
}

std::expected<std::optional<ActiveBatch>, std::string> get_active_batch(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;  // no database yet: no batch
  // Without this test a missing table would make prepare fail and turn a database that has no
  // batches yet into an error.
  auto present = util::sqlite::table_exists_literal(*conn, "batch_state");
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  // SQLite treats NULL as the smallest value, so in descending order a batch without submitted_at
  // comes after those that have one.
  const std::string sql = fmt::format(
      "SELECT epub_id, job_id, provider, submitted_at, output_path, kind FROM batch_state "
      "WHERE status IN ({}) ORDER BY submitted_at DESC LIMIT 1",
      kBatchInFlight);
  return first_row(*conn, sql, [](RowReader& r) {
    return ActiveBatch{r.text(0), r.optional_text(1), r.optional_text(2), r.optional_number(3), r.optional_text(4),
                       r.optional_text(5)};
  });
}

std::expected<std::optional<ActiveGlossaryChain>, std::string> get_active_glossary_chain(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;
  auto present = util::sqlite::table_exists_literal(*conn, "glossary_batch_state");
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  // A chain without a job_id is passed over even when its status is in flight. The newest is
  // picked by updated_at here, not by submitted_at as for batches.
  const std::string sql = fmt::format(
      "SELECT epub_id, job_id, provider, submitted_at, stage FROM glossary_batch_state "
      "WHERE status IN ({}) AND job_id IS NOT NULL ORDER BY updated_at DESC LIMIT 1",
      kChainInFlight);
  return first_row(*conn, sql, [](RowReader& r) {
    return ActiveGlossaryChain{r.text(0), r.optional_text(1), r.optional_text(2), r.optional_number(3),
                               r.optional_text(4)};
  });
}

std::expected<std::optional<std::string>, std::string> get_stale_running_job(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;
  // No table tests here: without batch_state the statement fails, and the caller
  // treats that like no stale job.
  const std::string sql = fmt::format(
      "SELECT epub_id FROM job_state WHERE status = 'running' AND epub_id IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM batch_state b WHERE b.job_id = job_state.job_id AND b.status IN ({})) "
      "ORDER BY updated_at DESC LIMIT 1",
      kBatchInFlight);
  return first_row(*conn, sql, [](RowReader& r) { return r.text(0); });
}

// Builds the condition for a running job that no in-flight batch or chain accounts for. Previews
// are left out; the IS NULL half is needed because NULL <> 'polish_preview' is unknown and would
// drop jobs without a kind. A missing table adds no clause, since naming it would make the
// statement fail, so with neither table every running job other than a preview matches.
std::string orphaned_running_predicate(Connection& conn) {
  std::string p =
      "job_state.status = 'running' AND (job_state.job_kind IS NULL OR job_state.job_kind <> 'polish_preview')";
  // NOT EXISTS rather than NOT IN: a NULL job_id in a batch row must back no job
  // without making the whole test unknown.
  if (util::sqlite::table_exists(conn, "batch_state"))
    p += fmt::format(
        " AND NOT EXISTS (SELECT 1 FROM batch_state b WHERE b.job_id = job_state.job_id AND b.status IN ({}))",
        kBatchInFlight);
  if (util::sqlite::table_exists(conn, "glossary_batch_state"))
    p += fmt::format(
        " AND NOT EXISTS (SELECT 1 FROM glossary_batch_state g WHERE g.job_id = job_state.job_id AND g.status IN "
        "({}))",
        kChainInFlight);
  return p;
}

// Returns how many jobs were changed. With three running jobs, one backed by a 'polling' batch,
// one a preview and one backed by nothing, only the last is updated and the result is 1. A
// database that cannot be opened is an error here, unlike in the lookups above, while a missing
// job_state table means 0.
std::expected<std::int64_t, std::string> interrupt_orphaned_running_jobs(const fs::path& state_db) {
  auto conn = Connection::open_readwrite(state_db);
  if (!conn) return std::unexpected(conn.error());
  auto present = util::sqlite::table_exists_literal(*conn, "job_state");
  if (!present) return std::unexpected(present.error());
  if (!*present) return 0;
  auto stmt = conn->prepare(fmt::format("UPDATE job_state SET status = 'interrupted', updated_at = ?1 WHERE {}",
                                        orphaned_running_predicate(*conn)));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, util::unix_now_seconds()); !b) return std::unexpected(b.error());
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return conn->changes();
}

}  // namespace db

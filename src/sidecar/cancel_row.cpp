/*
 * Marks one job cancelled with a single upsert, and returns the database's text at the first step
 * that fails.
 */
#include "sidecar/cancel_row.hpp"

#include "common/clock.hpp"
#include "common/sqlite.hpp"

namespace db {

std::expected<void, std::string> cancel_job(const std::filesystem::path& state_db, const std::string& job_id) {
  auto conn = util::sqlite::Connection::open_readwrite(state_db);
  if (!conn) return std::unexpected(conn.error());
  auto has_table = util::sqlite::table_exists_literal(*conn, "job_state");
  if (!has_table) return std::unexpected(has_table.error());
  // Without the table there is no row to mark, so this succeeds and creates nothing.
  if (!*has_table) return {};
  // An existing row has only its flag and time changed; its other columns keep their values.
  auto stmt = conn->prepare(
      "INSERT INTO job_state (job_id, cancelled, updated_at) VALUES (?1, 1, ?2) "
      "ON CONFLICT(job_id) DO UPDATE SET cancelled = 1, updated_at = excluded.updated_at");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, job_id); !bound) return bound;
  if (auto bound = stmt->bind(2, util::unix_now_seconds()); !bound) return bound;
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace db

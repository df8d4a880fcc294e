/*
 * Looks up the provider batch in flight, lists finalized batches whose notice is still unseen, and
 * stamps a book's batches as seen. Every call opens its own connection, so nothing is held between
 * calls. The two readers open read-only and check for the table first; only mark_batch_seen opens
 * for writing, and its timestamp takes rows out of the next unseen list.
 */
#include "db/batches.hpp"

#include "db/detail.hpp"
#include "db/statements.hpp"
#include "common/clock.hpp"

namespace db {

void to_json(nlohmann::ordered_json& j, const ActiveBatch& b) {
  j = nlohmann::ordered_json{{"epub_id", b.epub_id},
                             {"job_id", or_null(b.job_id)},
                             {"provider", or_null(b.provider)},
                             {"submitted_at", or_null(b.submitted_at)},
                             {"output_path", or_null(b.output_path)},
                             {"kind", or_null(b.kind)}};
}

void to_json(nlohmann::ordered_json& j, const BatchSummary& b) {
  j = nlohmann::ordered_json{{"epub_id", b.epub_id},
                             {"job_id", or_null(b.job_id)},
                             {"output_path", or_null(b.output_path)},
                             {"finalized_at", or_null(b.finalized_at)},
                             {"provider", or_null(b.provider)}};
}

std::expected<std::optional<ActiveBatch>, std::string> get_active_batch(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;  // no database yet: no batch
  auto present = util::sqlite::table_exists_literal(*conn, "batch_state");
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  auto stmt = conn->prepare(sql::kActiveBatch);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](RowReader& r) {
    // Filled by position, so the query's columns and the struct's members must stay in the same
    // order. Swapping two text columns such as job_id and provider would still compile.
    return ActiveBatch{r.text(0), r.optional_text(1), r.optional_text(2), r.optional_number(3), r.optional_text(4),
                       r.optional_text(5)};
  });
}

std::expected<std::vector<BatchSummary>, std::string> get_finalized_batches(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::unexpected(conn.error());
  auto present = util::sqlite::table_exists_literal(*conn, "batch_state");
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::vector<BatchSummary>{};
  auto stmt = conn->prepare(sql::kFinalizedBatches);
  if (!stmt) return std::unexpected(stmt.error());
  // A row that fails to read discards those already collected, so the caller gets the whole list
  // or an error.
  return detail::all_rows(*stmt, [](RowReader& r) {
    return BatchSummary{r.text(0), r.optional_text(1), r.optional_text(2), r.optional_number(3),
                        r.optional_text(4)};
  });
}

std::expected<void, std::string> mark_batch_seen(const fs::path& state_db, const std::string& epub_id) {
  auto conn = Connection::open_readwrite(state_db);
  if (!conn) return std::unexpected(conn.error());
  // There is no table check here, so a missing table surfaces as a prepare error.
  auto stmt = conn->prepare(sql::kMarkBatchSeen);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, util::unix_now_seconds()); !b) return std::unexpected(b.error());
  if (auto b = stmt->bind(2, epub_id); !b) return std::unexpected(b.error());
  // One step runs the whole update. A book without matching rows still counts as success.
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace db

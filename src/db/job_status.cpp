/*
 * Answers three questions about jobs, each over its own short-lived read-only connection: the full
 * row of one job, whether any job is running, and which job changed last. They differ in how they
 * treat failure: the row lookup reports it, the running check answers false, and the last-job
 * lookup takes a failed open as no job but reports later errors. The row is also turned into JSON
 * here.
 */
#include "db/job_status.hpp"

#include "db/detail.hpp"
#include "db/statements.hpp"

namespace db {

void to_json(nlohmann::ordered_json& j, const JobStatus& s) {
  // `cancelled` and `updated_at` are plain values in the struct and go in directly; the other
  // nullable fields pass through `or_null`. The stored JSON columns stay strings, so a consumer
  // receives text and not nested objects.
  j = nlohmann::ordered_json{
      {"job_id", s.job_id},
      {"status", or_null(s.status)},
      {"phase", or_null(s.phase)},
      {"phase_label", or_null(s.phase_label)},
      {"epub_id", or_null(s.epub_id)},
      {"job_kind", or_null(s.job_kind)},
      {"target_language", or_null(s.target_language)},
      {"model", or_null(s.model)},
      {"cancelled", s.cancelled},
      {"current_chapter", or_null(s.current_chapter)},
      {"total_chapters", or_null(s.total_chapters)},
      {"error", or_null(s.error)},
      {"output_path", or_null(s.output_path)},
      {"submitted_at", or_null(s.submitted_at)},
      {"finished_at", or_null(s.finished_at)},
      {"updated_at", s.updated_at},
      {"usage_by_model", or_null(s.usage_by_model)},
      {"glossary_cost_usd", or_null(s.glossary_cost_usd)},
      {"cost_usd", or_null(s.cost_usd)},
      {"extra", or_null(s.extra)},
  };
}

std::expected<std::optional<JobStatus>, std::string> get_job_status(const fs::path& state_db,
                                                                    const std::string& job_id) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = detail::prepare_with(*conn, sql::kJobStatus, job_id);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](RowReader& r) {
    JobStatus s;
    // Positions follow the column list of `kJobStatus`. Columns 0, 8 and 15 use the non-optional
    // readers because their fields cannot hold a missing value.
    s.job_id = r.text(0);
    s.status = r.optional_text(1);
    s.phase = r.optional_text(2);
    s.phase_label = r.optional_text(3);
    s.epub_id = r.optional_text(4);
    s.job_kind = r.optional_text(5);
    s.target_language = r.optional_text(6);
    s.model = r.optional_text(7);
    s.cancelled = r.integer(8);
    s.current_chapter = r.optional_integer(9);
    s.total_chapters = r.optional_integer(10);
    s.error = r.optional_text(11);
    s.output_path = r.optional_text(12);
    s.submitted_at = r.optional_number(13);
    s.finished_at = r.optional_number(14);
    s.updated_at = r.number(15);
    s.usage_by_model = r.optional_text(16);
    s.glossary_cost_usd = r.optional_number(17);
    s.cost_usd = r.optional_number(18);
    s.extra = r.optional_text(19);
    return s;
  });
}

bool is_job_running(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  if (!conn) return false;
  auto stmt = conn->prepare(sql::kIsJobRunning);
  if (!stmt) return false;
  auto row = stmt->step();
  // The step result holds an error or whether a row came. Both tests are needed: `row` alone would
  // be true for a query that ran and found nothing.
  return row && *row;
}

std::expected<std::optional<std::string>, std::string> get_recent_job_id(const fs::path& state_db) {
  auto conn = Connection::open_readonly(state_db);
  // A database that cannot be opened, such as one not created yet, means there is no recent job,
  // not a failure.
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare(sql::kRecentJobId);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](RowReader& r) { return r.text(0); });
}

}  // namespace db

/*
 * Looks up one job by its id over a read-only connection and copies the row into a plain struct. A
 * failure to open, prepare or read comes back as the error string, and an id without a row as an
 * empty optional. The stored JSON is passed on as text, unparsed.
 */
#include "db/job_report.hpp"

#include "db/detail.hpp"
#include "db/statements.hpp"

namespace db {

std::expected<std::optional<JobReportData>, std::string> get_job_report_data(const std::filesystem::path& state_db,
                                                                             const std::string& job_id) {
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = detail::prepare_with(*conn, sql::kJobReport, job_id);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::first_row(*stmt, [](util::sqlite::RowReader& r) {
    // Designated initialisers must follow the declaration order of `JobReportData`, and the
    // numbers the column order of `kJobReport`, so a new field has to be placed consistently in
    // all three.
    return JobReportData{
        .epub_id = r.optional_text(0),
        .target_language = r.optional_text(1),
        .model = r.optional_text(2),
        .mode = r.optional_text(3),
        .glossary_mode = r.optional_text(4),
        .provider = r.optional_text(5),
        .error = r.optional_text(6),
        .extra = r.optional_text(7),
        .status = r.optional_text(8),
        .phase = r.optional_text(9),
        .phase_label = r.optional_text(10),
        .provider_batch_id = r.optional_text(11),
        .submitted_at = r.optional_number(12),
        .finished_at = r.optional_number(13),
        .total_chapters = r.optional_integer(14),
        .current_chapter = r.optional_integer(15),
        .cost_usd = r.optional_number(16),
    };
  });
}

}  // namespace db

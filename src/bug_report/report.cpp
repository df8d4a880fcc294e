/*
 * Gathers a bug report from the state database, the book's folder and the log, renders it, and can
 * write finished text to a path. get_bug_report has build_base_report fill the report and then
 * renders it; write_report is a separate step that takes any text. Stored keys are searched for
 * twice: in errors, the batch record and the log while the report is filled, and again in the
 * rendered head. An unknown database path or job ends the build with error text, while missing
 * book files only leave their fields unset.
 */
#include "bug_report/report.hpp"

#include <chrono>

#include <fmt/format.h>

#include "book_folder/book_folder.hpp"
#include "bug_report/texts.hpp"
#include "common/atomic_write.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/state_db_path.hpp"
#include "config/app_config.hpp"
#include "db/job_report.hpp"
#include "redact/redact.hpp"

namespace bug_report {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kBatchMetadata = "batch_metadata.json";
// Maps of request ids to chapters: long, and of no use to whoever reads the report.
constexpr std::string_view kDroppedBatchKeys[] = {"custom_id_map", "chapter_targets"};
// These stay in the record, but their text is searched for stored keys; the keys listed above are
// removed outright.
constexpr std::string_view kRedactedBatchKeys[] = {"output_path", "last_check_error", "error"};

// Shows that the book has this field without revealing its text. An absent or non-string field
// gives no value and is printed as none.
std::optional<std::string> marker_if_string(const json& meta, std::string_view key) {
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_string()) return std::nullopt;
  return std::string(kRedacted);
}

// The column holds JSON text. Parsing runs with exceptions off, so malformed text yields a
// discarded value that fails the object test and gives no traceback.
std::optional<std::string> traceback_of(const std::optional<std::string>& extra, std::span<const std::string> keys) {
  if (!extra) return std::nullopt;
  const json parsed = json::parse(*extra, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto it = parsed.find("error_traceback");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return redact::redact_with(it->get<std::string>(), keys);
}

// Copies the database row, redacting the error and traceback on the way. Title, author and
// filename stay unset here; build_base_report fills them from the book's metadata.
JobBlock job_block(const std::string& job_id, const db::JobReportData& row, std::span<const std::string> keys) {
  JobBlock job;
  job.job_id = job_id;
  job.target_language = row.target_language;
  job.model = row.model;
  job.mode = row.mode;
  job.glossary_mode = row.glossary_mode;
  job.provider = row.provider;
  job.status = row.status;
  job.phase = row.phase;
  job.phase_label = row.phase_label;
  job.provider_batch_id = row.provider_batch_id;
  job.submitted_at = row.submitted_at;
  job.finished_at = row.finished_at;
  job.current_chapter = row.current_chapter;
  job.total_chapters = row.total_chapters;
  job.cost_usd = row.cost_usd;
  if (row.error) job.error = redact::redact_with(*row.error, keys);
  job.error_traceback = traceback_of(row.extra, keys);
  return job;
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number as
  // unsigned; it becomes 0 instead.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

// Works on its own copy and returns anything but an object unchanged. Erasing a key that is not
// there does nothing, and values that are not strings are left alone.
json clean_batch_record(json record, std::span<const std::string> keys) {
  if (!record.is_object()) return record;
  for (const auto key : kDroppedBatchKeys) record.erase(std::string(key));
  for (const auto key : kRedactedBatchKeys) {
    const auto it = record.find(key);
    if (it != record.end() && it->is_string()) *it = redact::redact_with(it->get<std::string>(), keys);
  }
  return record;
}

std::expected<BugReport, std::string> build_base_report(const std::optional<std::string>& job_id, json app_state) {
  // The path comes first because both the job lookup and the data folder depend on it.
  const auto db = util::state_db_path();
  if (!db) return std::unexpected(db.error());
  // No parent: the relative names below are looked up in the working folder.
  const fs::path root = util::data_folder(*db).value_or(fs::path());
  const auto keys = redact::stored_keys();

  BugReport report;
  report.version = std::string(config::version());
  report.os = os_line();
  report.timestamp = now_seconds();
  report.app_state = std::move(app_state);

  if (job_id) {
    auto row = db::get_job_report_data(*db, *job_id);
    // Two levels to unwrap: the outer one says whether the lookup itself failed, the inner one
    // whether the job exists.
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(fmt::format(fmt::runtime(kJobNotFound), *job_id));
    report.job = job_block(*job_id, **row, keys);
    // The id comes from the database: only a well-formed one names a folder to read.
    const auto& epub_id = (*row)->epub_id;
    if (epub_id && contract::valid_epub_id(*epub_id)) {
      const fs::path book = contract::book_folder(root, *epub_id);
      if (const auto meta = book_folder::read_json_file(book, contract::book_files::kMeta); meta && meta->is_object()) {
        report.job->title = marker_if_string(*meta, "title");
        report.job->author = marker_if_string(*meta, "author");
        report.job->filename = marker_if_string(*meta, "filename");
      }
      // Independent of the metadata above: either file can be missing and the other is still used.
      if (auto batch = book_folder::read_json_file(book, kBatchMetadata)) {
        report.batch_metadata = clean_batch_record(std::move(*batch), keys);
      }
    }
  }
  // The log must be redacted here, since render_redacted appends it without searching it.
  report.log_tail = redact::redact_with(read_log_tail(root), keys);
  return report;
}

// The app state is moved into the report and is not cleaned there; the pass over the rendered head
// is what covers it.
std::expected<std::string, std::string> get_bug_report(const std::optional<std::string>& job_id, json app_state,
                                                       std::string_view format) {
  auto report = build_base_report(job_id, std::move(app_state));
  if (!report) return std::unexpected(std::move(report.error()));
  return render_redacted(*report, format_named(format), redact::stored_keys());
}

std::expected<void, std::string> write_report(const std::string& destination, std::string_view contents) {
  // The empty test guards front(), which is undefined on an empty string. Only absolute paths
  // pass: "report.md", "~/report.md" and a "file:" address are all refused before anything is
  // written.
  if (destination.empty() || destination.front() != '/')
    return std::unexpected(fmt::format(fmt::runtime(kCannotWriteDestination), "not a local file path"));
  auto written = util::write_file_atomic(destination, contents);
  if (!written) return std::unexpected(fmt::format(fmt::runtime(kWriteFailed), util::os_error_text(written.error())));
  return {};
}

}  // namespace bug_report

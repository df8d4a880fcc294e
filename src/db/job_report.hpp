#pragma once
// The facts of one job that a bug report carries. Never sent to the page.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace db {

struct JobReportData {
  std::optional<std::string> epub_id;
  std::optional<std::string> target_language;
  std::optional<std::string> model;
  std::optional<std::string> mode;
  std::optional<std::string> glossary_mode;
  std::optional<std::string> provider;
  std::optional<std::string> error;
  std::optional<std::string> extra;  // the JSON text as stored
  std::optional<std::string> status;
  std::optional<std::string> phase;
  std::optional<std::string> phase_label;
  std::optional<std::string> provider_batch_id;
  std::optional<double> submitted_at;
  std::optional<double> finished_at;
  std::optional<std::int64_t> total_chapters;
  std::optional<std::int64_t> current_chapter;
  std::optional<double> cost_usd;

  bool operator==(const JobReportData&) const = default;
};

// Every field optional, so NULL never fails; an unopenable database or a missing
// table is an error; no row is none.
std::expected<std::optional<JobReportData>, std::string> get_job_report_data(const std::filesystem::path& state_db,
                                                                             const std::string& job_id);

}  // namespace db

#pragma once
// The whole job_state row of one job, whether any job runs, and the job that
// changed last.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace db {

struct JobStatus {
  std::string job_id;
  std::optional<std::string> status;
  std::optional<std::string> phase;
  std::optional<std::string> phase_label;
  std::optional<std::string> epub_id;
  std::optional<std::string> job_kind;
  std::optional<std::string> target_language;
  std::optional<std::string> model;
  std::int64_t cancelled = 0;
  std::optional<std::int64_t> current_chapter;
  std::optional<std::int64_t> total_chapters;
  std::optional<std::string> error;
  std::optional<std::string> output_path;
  std::optional<double> submitted_at;
  std::optional<double> finished_at;
  double updated_at = 0;
  std::optional<std::string> usage_by_model;
  std::optional<double> glossary_cost_usd;
  std::optional<double> cost_usd;
  // The JSON text as stored; each consumer parses it itself.
  std::optional<std::string> extra;
};
void to_json(nlohmann::ordered_json& j, const JobStatus& s);

// One row by its key and nothing else: the progress poll runs this every 500 ms.
// An unopenable database or a missing table is an error; no row is none.
std::expected<std::optional<JobStatus>, std::string> get_job_status(const std::filesystem::path& state_db,
                                                                    const std::string& job_id);

// Any row with status "running"; every failure answers false.
bool is_job_running(const std::filesystem::path& state_db);

// The job updated last; an unopenable database is none, a missing table an error.
std::expected<std::optional<std::string>, std::string> get_recent_job_id(const std::filesystem::path& state_db);

}  // namespace db

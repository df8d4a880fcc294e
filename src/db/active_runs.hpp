#pragma once
// The running jobs with one progress percentage each, for the run tracker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/batch_progress.hpp"

namespace db {

struct ActiveRun {
  std::string job_id;
  std::optional<std::string> epub_id;
  std::optional<std::string> title;  // from the book's meta.json
  std::optional<std::string> job_kind;
  bool batch = false;  // backed by an in-flight batch
  std::optional<std::string> phase;
  std::optional<std::string> phase_label;
  std::optional<std::string> phase_label_key;  // from extra
  std::optional<std::int64_t> current_chapter;
  std::optional<std::int64_t> total_chapters;
  std::optional<double> percent;  // 0 to 100
  std::optional<double> cost_usd;
  std::optional<double> started_at;  // column submitted_at
  std::optional<std::string> target_language;
  std::optional<std::string> model;
};
void to_json(nlohmann::ordered_json& j, const ActiveRun& r);

// What the in-flight batch of a job tells about its progress.
struct InFlightBatch {
  std::optional<BatchCounts> counts;
  std::optional<std::int64_t> chapters;  // the batch row's total_chapters
};

// A batch job by its request counts (of the batch's requests, else of its
// chapters), else any job by its chapters done (else the current chapter) of
// total_chapters; limited to 0..100.
std::optional<double> run_percent(const std::optional<InFlightBatch>& batch,
                                  const std::optional<std::int64_t>& chapters_done,
                                  const std::optional<std::int64_t>& current_chapter,
                                  const std::optional<std::int64_t>& total_chapters);

// Running jobs other than polish previews, the most recently updated first. An
// unopenable database or a missing job_state is an empty list; a missing
// batch_state leaves every run a realtime run.
std::expected<std::vector<ActiveRun>, std::string> list_active_runs(const std::filesystem::path& state_db,
                                                                    const std::filesystem::path& data_folder);

}  // namespace db

#pragma once
// The one message a job's progress channel carries: built from the job's row and its
// `extra` JSON, and sent only when a field the page must see at once has changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/contract/job_end.hpp"
#include "db/job_status.hpp"

namespace sidecar {

inline constexpr std::string_view kEngineDidNotStartKey = "error.engineDidNotStart";
inline constexpr std::string_view kDidNotStartText =
    "The translation engine did not start (the engine process is not running). It may have failed to launch "
    "\u2014 please try again.";
inline constexpr std::string_view kNeverReportedText =
    "The translation engine is running but never reported any state. Quit Tarno, open it again, then start the run.";
// A job the engine ended without being able to write its row (contract::UnrecordedEnd).
inline constexpr std::string_view kDiskFullKey = "error.diskFull";
inline constexpr std::string_view kDiskFullText =
    "The disk that holds Tarno's data is full, so the run stopped and its progress could not be saved. Free some "
    "space on that disk, then start the run again.";
inline constexpr std::string_view kEndNotRecordedKey = "error.runEndNotRecorded";
inline constexpr std::string_view kEndNotRecordedText =
    "The run stopped, but Tarno could not save its end in the job database ({}). Quit Tarno, open it again, then "
    "start the run again.";

// A JSON value kept as its compact text with object members in sorted order, so that
// equal text is equal structure (1 and 1.0 stay different).
using JsonText = std::string;

struct ProgressEvent {
  std::string job_id;
  std::optional<std::string> status;
  std::optional<std::string> phase;
  std::optional<std::string> phase_label;
  std::optional<std::string> phase_label_key;
  std::optional<JsonText> phase_label_params;
  std::optional<std::int64_t> current_chapter;
  std::optional<std::int64_t> total_chapters;
  std::optional<std::string> error;
  std::optional<std::string> error_key;
  std::optional<JsonText> error_params;
  std::optional<std::string> output_path;
  std::optional<std::string> epub_id;
  std::optional<double> cost_usd;
  std::optional<std::string> current_chapter_label;
  std::optional<std::vector<std::string>> chapter_labels;
  std::optional<std::vector<std::string>> chapter_sids;
  std::optional<std::string> current_chapter_sid;
  std::optional<std::vector<std::int64_t>> skipped_indices;
  std::optional<std::vector<std::int64_t>> done_indices;
  std::optional<std::vector<std::int64_t>> omission_indices;
  std::optional<std::vector<std::int64_t>> drift_indices;
  std::optional<std::vector<std::int64_t>> failed_indices;
  std::optional<std::vector<std::int64_t>> wrong_language_indices;
  std::optional<JsonText> wrong_language_detail;
  std::optional<bool> rescue_active;
  std::optional<std::int64_t> rescue_chapters_total;
  std::optional<std::int64_t> rescue_blocks_total;
  std::optional<std::int64_t> rescue_blocks_done;
  std::optional<std::int64_t> rescue_failed;
  std::optional<std::int64_t> chapter_concurrency;
  std::optional<std::int64_t> polish_skipped_by_critic;
  std::optional<std::int64_t> polish_triggered_by_critic;
  std::optional<std::int64_t> critic_done;
  std::optional<std::int64_t> critic_total;
  std::optional<std::vector<std::string>> skipped_chapter_names;
  std::optional<bool> voice_degraded;
  std::optional<bool> recoverable;
  std::optional<JsonText> rate_limit;
  std::optional<JsonText> cost_reconciliation;
};

// All 40 keys in order, absent values as null, non-finite numbers as null.
void to_json(nlohmann::ordered_json& j, const ProgressEvent& e);

// The message for one read of the job's row.
ProgressEvent progress_event_from_row(const std::string& job_id, const db::JobStatus& row);

// The watchdog's message: status and phase "failed", the text, the engineDidNotStart key.
ProgressEvent failed_progress_event(const std::string& job_id, std::string_view error);

// The message for a job the engine ended with its row unwritten: status and phase
// "failed", the full disk's text and key, or the other text with the write's error.
ProgressEvent unrecorded_end_event(const std::string& job_id, const contract::UnrecordedEnd& end);

// True when `next` must be sent: no previous message, or one of the 30 tracked fields differs.
bool progress_changed(const std::optional<ProgressEvent>& previous, const ProgressEvent& next);

}  // namespace sidecar

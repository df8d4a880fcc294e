#pragma once
// The engine's `batch_state` rows: one per provider batch, the job it backs set while
// it is in flight, read by the native core's batch box, banners and library.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine::batch {

// In flight: the owning job counts as backed by the batch.
inline constexpr std::string_view kSubmitted = "submitted";
inline constexpr std::string_view kPolling = "polling";
inline constexpr std::string_view kReadyToFinalize = "ready_to_finalize";
inline constexpr std::string_view kCancelling = "cancelling";
// Ended.
inline constexpr std::string_view kFinalized = "finalized";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";

struct BatchRow {
  std::int64_t id = 0;
  std::string epub_id;
  std::optional<std::string> job_id;
  std::string status;
  std::string kind;  // "translate"
  std::string provider;
  std::string provider_batch_id;
  std::optional<std::string> output_path;
  std::int64_t total_chapters = 0;
  double submitted_at = 0;
  std::string extra;  // JSON object text
};

class BatchRows {
 public:
  explicit BatchRows(std::filesystem::path db) : db_(std::move(db)) {}

  // Inserts the row (its id is set) and names the batch in the job's row.
  std::expected<std::int64_t, std::string> insert(const BatchRow& row) const;
  // After a check: the status, the provider's word, the next check and the extra.
  std::expected<void, std::string> checked(std::int64_t id, std::string_view status,
                                           const std::optional<std::string>& provider_status,
                                           const std::optional<std::string>& check_error, double next_check_at,
                                           const std::string& extra) const;
  // An ended status; `finalized_at` is set for "finalized".
  std::expected<void, std::string> end(std::int64_t id, std::string_view status, const std::string& extra) const;
  std::expected<void, std::string> set_status(std::int64_t id, std::string_view status) const;

  // The native core recorded a cancel of the job (while no engine ran).
  bool job_cancelled(const std::string& job_id) const;
  // Rows in flight that back a job (a translation's or a polish's), oldest first.
  std::expected<std::vector<BatchRow>, std::string> in_flight() const;
  // The book's translation batch sent last, whatever its status.
  std::expected<std::optional<BatchRow>, std::string> latest(const std::string& epub_id) const;
  // The book's polish batch sent last, whatever its status.
  std::expected<std::optional<BatchRow>, std::string> latest_polish(const std::string& epub_id) const;

 private:
  std::filesystem::path db_;
};

}  // namespace engine::batch

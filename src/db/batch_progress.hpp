#pragma once
// The newest provider batch of a job as the batch box shows it, and the two records
// the engine keeps inside a batch row's `extra`. Values pass through unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace db {

// The provider's request counts of a batch.
struct BatchCounts {
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::optional<double> checked_at;
  std::optional<bool> started;

  bool operator==(const BatchCounts&) const = default;
};
void to_json(nlohmann::ordered_json& j, const BatchCounts& c);

// The engine's latest health reading of the batch's model.
struct ProviderHealth {
  std::string state;
  std::optional<std::int64_t> code;
  std::optional<double> checked_at;

  bool operator==(const ProviderHealth&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ProviderHealth& h);

// An object with the four counts as 64-bit integers (checked_at a number or null,
// started a flag or null; other keys ignored), or an array of 5 or 6 values in
// field order. Anything else does not read.
std::optional<BatchCounts> read_batch_counts_lenient(const nlohmann::json& value);

// An object with a string `state` (code an integer or null, checked_at a number or
// null), or an array of 1 to 3 values in field order. Anything else does not read.
std::optional<ProviderHealth> read_provider_health_lenient(const nlohmann::json& value);

struct BatchProgress {
  std::string epub_id;
  std::optional<std::string> provider;
  std::optional<std::string> kind;
  std::optional<std::string> model;  // from extra
  std::optional<std::string> provider_batch_id;
  std::optional<std::string> status;
  std::optional<std::string> last_provider_status;
  std::optional<std::string> last_check_error;
  std::optional<std::int64_t> total_chapters;
  std::optional<double> updated_at;
  std::optional<double> next_check_at;
  std::optional<BatchCounts> counts;              // extra.batch_progress
  std::optional<ProviderHealth> provider_health;  // extra.provider_health
};
void to_json(nlohmann::ordered_json& j, const BatchProgress& p);

// The job's batch row updated last. An unopenable database or a missing table is
// none; a failed statement or column read is an error.
std::expected<std::optional<BatchProgress>, std::string> read_batch_progress(const std::filesystem::path& state_db,
                                                                             const std::string& job_id);

}  // namespace db

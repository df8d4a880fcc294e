#pragma once
// Provider batches across restarts: the batch still in flight, the finished ones
// whose notice the user has not seen, and marking a book's notices seen.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace db {

struct ActiveBatch {
  std::string epub_id;
  std::optional<std::string> job_id;
  std::optional<std::string> provider;
  std::optional<double> submitted_at;
  std::optional<std::string> output_path;
  std::optional<std::string> kind;
};
void to_json(nlohmann::ordered_json& j, const ActiveBatch& b);

struct BatchSummary {
  std::string epub_id;
  std::optional<std::string> job_id;
  std::optional<std::string> output_path;
  std::optional<double> finalized_at;
  std::optional<std::string> provider;
};
void to_json(nlohmann::ordered_json& j, const BatchSummary& b);

// The in-flight batch sent last; an unopenable database or a missing table gives none.
std::expected<std::optional<ActiveBatch>, std::string> get_active_batch(const std::filesystem::path& state_db);

// Finalized batches not yet seen, finalized last first. Unlike the other batch
// readers, an unopenable database is an error; a missing table is an empty list.
std::expected<std::vector<BatchSummary>, std::string> get_finalized_batches(const std::filesystem::path& state_db);

// Sets seen_at to now on the book's finalized batches. Rows still in flight are left
// alone so that their own notice still comes when they finish.
std::expected<void, std::string> mark_batch_seen(const std::filesystem::path& state_db, const std::string& epub_id);

}  // namespace db

#pragma once
// Glossary work queued at a provider as a chain of batches: one job's newest chain
// row, and the chain still in flight.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/batch_progress.hpp"

namespace db {

struct GlossaryChainProgress {
  std::string epub_id;
  std::optional<std::string> status;
  std::optional<std::string> stage;
  std::optional<std::int64_t> stage_index;
  std::optional<std::int64_t> stage_total;
  std::optional<std::vector<std::string>> stage_plan;  // extra.stage_plan, strings only
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::int64_t> request_count;
  std::optional<double> submitted_at;
  std::optional<double> next_check_at;
  std::optional<std::string> last_provider_status;
  std::optional<std::string> last_check_error;
  std::optional<double> updated_at;
  std::optional<BatchCounts> counts;     // extra.batch_progress
  std::optional<double> chain_cost_usd;  // extra.chain_cost_usd
};
void to_json(nlohmann::ordered_json& j, const GlossaryChainProgress& p);

struct ActiveGlossaryChain {
  std::string epub_id;
  std::optional<std::string> job_id;
  std::optional<std::string> provider;
  std::optional<double> submitted_at;
  std::optional<std::string> stage;
};
void to_json(nlohmann::ordered_json& j, const ActiveGlossaryChain& c);

// The job's chain row updated last, in flight or not. An unopenable database or a
// missing table gives none.
std::expected<std::optional<GlossaryChainProgress>, std::string> read_glossary_chain_progress(
    const std::filesystem::path& state_db, const std::string& job_id);

// The in-flight chain with a job id updated last; none likewise.
std::expected<std::optional<ActiveGlossaryChain>, std::string> get_active_glossary_chain(
    const std::filesystem::path& state_db);

}  // namespace db

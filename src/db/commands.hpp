#pragma once
// The bodies of the page's state-database commands. Each resolves the state
// database path anew, does its blocking work and answers the JSON value or the
// error text; the dispatcher runs them on its blocking pool.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace db::commands {

using Result = std::expected<nlohmann::ordered_json, std::string>;

// JobStatus or null.
Result get_job_status(const std::string& job_id);
// A job id string or null.
Result get_recent_job_id();
// Array of ActiveRun; fails when the path has no parent.
Result list_active_runs();
// BatchProgress or null.
Result get_batch_progress(const std::string& job_id);
// ActiveBatch or null.
Result get_active_batch_job();
// Array of BatchSummary.
Result get_finalized_batches();
// null.
Result mark_batch_seen(const std::string& epub_id);
// GlossaryChainProgress or null.
Result get_glossary_chain_progress(const std::string& job_id);
// ActiveGlossaryChain or null.
Result get_active_glossary_chain();
// Array of InterruptedJob; fails when the path has no parent.
Result get_interrupted_jobs();
// null.
Result dismiss_interrupted_job(const std::string& job_id);

}  // namespace db::commands

#pragma once
// A glossary run through the providers' batch queues (a glossary batch chain): its
// requests go as one batch per model, one stage after another, and its
// `glossary_batch_state` row follows the chain. The batch id is recorded before any
// wait, so that an engine started again takes the chain up where it was and never sends
// (and pays for) a stage twice.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"

namespace engine::batch {

std::optional<Failure> run_glossary_chain(const JobRequest& request, JobRecord& record, const JobContext& context,
                                          const StopToken& stop);

// The chains in flight that back a job, each with the request that takes it up again
// (`resume_batch_row` set to the chain's row).
std::expected<std::vector<JobRequest>, std::string> chains_to_resume(const std::filesystem::path& state_db);

}  // namespace engine::batch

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
#include "engine/translate/session.hpp"

namespace engine::batch {

std::optional<Failure> run_glossary_chain(const JobRequest& request, JobRecord& record, const JobContext& context,
                                          const StopToken& stop);

// A batch translation's automatic glossary (translate::ensure_glossary) built through the
// same queues, taken up where the job's earlier chain was.
std::optional<Failure> ensure_glossary_by_batch(translate::Session& s, const std::filesystem::path& file);

// A chain taken up for a job whose cancel was recorded while no engine ran: its batch in
// flight cancelled at the provider, its row ended "cancelled".
std::expected<void, std::string> cancel_chain(const JobRequest& request, const JobContext& context);

// The chains in flight that back a job, each with the request that takes it up again (a
// glossary job's with `resume_batch_row` set to the chain's row).
std::expected<std::vector<JobRequest>, std::string> chains_to_resume(const std::filesystem::path& state_db);

}  // namespace engine::batch

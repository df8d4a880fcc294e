#pragma once
// What a start command does: its row at once, then the steps that exist, and an end
// that says what happened.

#include <optional>
#include <string>

#include "engine/jobs/job_context.hpp"

namespace engine {

// "translate", "polish", "preview", "glossary" or "polish_preview"; a recovery takes the
// kind of the batch it recovers (`batch_kind` "polish" or any other).
std::string job_kind(JobCommand command, const std::optional<std::string>& batch_kind = std::nullopt);
// Previews have nothing to resume: a shutdown ends them instead of interrupting them.
bool is_preview(JobCommand command);

// The row a start command writes before anything else.
state::NewJobRow initial_row(const JobRequest& request, const JobRecord& record, const std::string& kind);

// The steps after the row was written, on the job's own thread; ends with the row's
// terminal status (failed, cancelled) or, on a shutdown, interrupted. When that end could
// not be written, the job says so on standard output (announce_unrecorded_end) before
// its thread ends.
void run_job(const JobRequest& request, JobRecord record, const JobContext& context, const StopToken& stop);

// One contract::UnrecordedEnd line on standard output: the job runs no more, and its row
// does not say so. Safe from any thread; lines are never interleaved.
void announce_unrecorded_end(const std::string& job_id, const std::string& error);

// What a stop leaves in the row: "cancelled" after a cancel; after a shutdown,
// "interrupted" for work that can be taken up again and "cancelled" for a preview.
void record_stop(const JobRequest& request, JobRecord& record, const state::StateStore& store, StopReason reason);

}  // namespace engine

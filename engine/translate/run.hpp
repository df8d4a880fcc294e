#pragma once
// The `start` command's work and the `start_preview` command's: a whole book, or one
// chapter of it, through the provider into the book folder and an EPUB.

#include <optional>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"

namespace engine::translate {

// Ends the row "complete" itself. A failure is returned for the caller to record; after
// a stop nothing is returned and the caller records the stop. Finished chapters stay
// in the book folder either way.
std::optional<Failure> run_translation(const JobRequest& request, JobRecord& record, const JobContext& context,
                                       const StopToken& stop);
std::optional<Failure> run_preview(const JobRequest& request, JobRecord& record, const JobContext& context,
                                   const StopToken& stop);

}  // namespace engine::translate

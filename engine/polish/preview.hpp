#pragma once
// The one-chapter polish preview: a chapter of the translated book chosen, polished with
// the command's model, intensity and instructions, and written into polish_preview/ with
// the figures the page projects the whole book's cost from. The book itself is not touched.

#include <optional>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"

namespace engine::polish {

std::optional<Failure> run_polish_preview(const JobRequest& request, JobRecord& record, const JobContext& context,
                                          const StopToken& stop);

}  // namespace engine::polish

#pragma once
// A book through a provider's batch service: its sections sent as one batch, the batch
// watched until it ends (across engine restarts), the answers put into the chapters
// with the same checks as a realtime run, and the EPUB built. A cancel settles with the
// provider and keeps what it had finished; a recovery pays only for what is missing.

#include <functional>
#include <optional>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"
#include "engine/translate/run.hpp"

namespace engine::batch {

// `start_batch`, and its resume when `request.resume_batch_row` names the batch row a
// previous engine left in flight. Ends the row "complete" itself; a failure is returned
// for the caller to record; after a stop nothing is returned.
// `passes` run when the book is assembled, as in a realtime run.
std::optional<Failure> run_batch(const JobRequest& request, JobRecord& record, const JobContext& context,
                                 const StopToken& stop, const translate::BookPasses& passes = {});

// `recover_batch`: the book's last batch run completed from the answers it kept, the
// missing sections sent again (on the request's model) and the EPUB written where that
// run's went.
// `passes_of` gives the passes the first run's command asked for.
std::optional<Failure> run_recovery(
    const JobRequest& request, JobRecord& record, const JobContext& context, const StopToken& stop,
    const std::function<translate::BookPasses(const JobRequest&)>& passes_of = {});

// The start command a batch job was started with, as kept in its book folder: what a
// resume or a recovery needs to run it again.
std::optional<JobRequest> stored_request(const std::filesystem::path& data_folder, const std::string& epub_id,
                                         const std::string& job_id);

}  // namespace engine::batch

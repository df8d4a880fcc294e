#pragma once
// The `start_polish` command's work: a translated book's chapters through the reviewer
// and the editor, each finished chapter kept in polish_chapters/ before the next one
// counts, then the polished EPUB, polish_summary.json and polish_prompt.json.

#include <optional>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"
#include "engine/polish/book.hpp"

namespace engine::polish {

// Ends the row "complete" itself. A failure is returned for the caller to record; after
// a stop nothing is returned and the caller records the stop.
std::optional<Failure> run_polish(const JobRequest& request, JobRecord& record, const JobContext& context,
                                  const StopToken& stop);

// The polish a translation asks for, run in its job on the book it has just made: the
// polished EPUB in the book folder and polish_summary.json (its own cost there), the
// spend added to the job's record. The row is left for the translation to complete.
std::optional<Failure> polish_translated_book(const JobRequest& request, JobRecord& record, const JobContext& context,
                                             const StopToken& stop, PolishOptions options);

// `recover_batch` of a book whose last batch was a polish: that batch's answers taken up
// (waited for while it still runs), what they lack sent again, the book finished.
std::optional<Failure> run_polish_recovery(const JobRequest& request, JobRecord& record, const JobContext& context,
                                           const StopToken& stop);

}  // namespace engine::polish

#pragma once
// What a translation's command asks of the reviewer and the editor: the review of the
// translated chapters against their source before the book is made (`review_translation`),
// the polish of the finished book in the same job (`polish_mode`), and the polish of a
// preview's sample (`enable_polish`).

#include "engine/jobs/job_context.hpp"
#include "engine/translate/run.hpp"

namespace engine::polish {

// Empty passes for a command that asks for none of them.
translate::BookPasses book_passes(const JobRequest& request);

}  // namespace engine::polish

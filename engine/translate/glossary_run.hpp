#pragma once
// A glossary run (`start_glossary`): the book registered, its glossary built with the
// glossary's models, a series seed carried, the user's own entries kept, and the
// glossary, its occurrence counts and the series record written. The same build runs
// inside a translation that wants an automatic glossary and has none yet.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"
#include "engine/translate/session.hpp"

namespace engine::translate {

// One request of a glossary run and the model it goes to.
struct GlossaryAsk {
  providers::ModelRoute route;
  providers::ChatRequest request;
};
// Answers a run's requests all at once (a provider's batch queue) instead of one by one:
// the answers in order, none where a request got none; a failure, or none after a stop.
using AnswerAll = std::function<std::expected<std::vector<std::optional<std::string>>, std::optional<Failure>>(
    Session&, const std::vector<GlossaryAsk>&)>;

// Ends the row "complete" itself; a failure is returned for the caller to record, a stop
// returns nothing.
std::optional<Failure> run_glossary(const JobRequest& request, JobRecord& record, const JobContext& context,
                                    const StopToken& stop, const AnswerAll& answer_all = {});

// Builds `file` (with its companions beside it) when the run asks for an automatic
// glossary and `file` is not there yet; an existing file that cannot be read is an
// error. `answer_all` sends its requests to a batch queue instead of one by one. Call
// after open_book.
std::optional<Failure> ensure_glossary(Session& s, const std::filesystem::path& file, const AnswerAll& answer_all = {});

}  // namespace engine::translate

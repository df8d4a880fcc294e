// The engine bridge's commands: cancelling a job, recovering a batch, and following a
// job's progress; the live chapter views, which read the chapter files the engine writes.
#include <fmt/format.h>

#include "db/live_chapters.hpp"
#include "db/state_db.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/managed_states.hpp"
#include "lib/state_db_path.hpp"
#include "sidecar/jobs.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/progress_subscription.hpp"

namespace lib {

// The handlers turn each engine call's outcome into one reply: an error string goes back as the
// command's error, a job id as the value, and null where success has nothing to report.
void register_sidecar_commands(Commands& commands) {
  commands.add("cancel_job", [](const CommandContext& ctx, std::string job_id) -> Result {
    if (auto done = sidecar::cancel_job(ctx.states().sidecar, job_id); !done) return std::unexpected(done.error());
    return nullptr;
  });
  commands.add("recover_batch",
               [](const CommandContext& ctx, std::string epub_id, std::optional<std::string> model) -> Result {
                 auto job_id = sidecar::recover_batch(ctx.states().sidecar, epub_id, model);
                 if (!job_id) return std::unexpected(job_id.error());
                 return *job_id;
               });
  commands.add("subscribe_progress", [](const CommandContext& ctx, std::string job_id, platform::Channel channel) -> Result {
    // The callback holds its own copy of the channel, because the parameter ends with this
    // handler. It returns what send_text returns, so the subscription is told how each send went.
    sidecar::subscribe_progress(ctx.states().sidecar, job_id, state_db_path(),
                                [channel](std::string message) { return channel.send_text(std::move(message)); });
    // This null only says that the subscription call returned; the progress itself travels over
    // the channel.
    return nullptr;
  });
  commands.add("get_live_chapter_pair", &db::get_live_chapter_pair);
  commands.add("get_live_polish_diff", &db::get_live_polish_diff);
}

}  // namespace lib

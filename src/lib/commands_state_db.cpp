// The state database's commands; the dispatcher runs them on the blocking pool.
#include "db/commands.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"

namespace lib {

// Each name is bound straight to a function in db::commands with no adapter in between, so that
// function's own parameters and result shape the command. Changing a signature there therefore
// changes what callers must send or expect, and renaming a string here breaks callers that still
// use the old one.
void register_state_db_commands(Commands& commands) {
  commands.add("get_job_status", &db::commands::get_job_status);
  commands.add("get_batch_progress", &db::commands::get_batch_progress);
  commands.add("get_glossary_chain_progress", &db::commands::get_glossary_chain_progress);
  commands.add("get_finalized_batches", &db::commands::get_finalized_batches);
  commands.add("get_active_batch_job", &db::commands::get_active_batch_job);
  commands.add("get_active_glossary_chain", &db::commands::get_active_glossary_chain);
  commands.add("mark_batch_seen", &db::commands::mark_batch_seen);
  commands.add("get_interrupted_jobs", &db::commands::get_interrupted_jobs);
  commands.add("list_active_runs", &db::commands::list_active_runs);
  commands.add("dismiss_interrupted_job", &db::commands::dismiss_interrupted_job);
  commands.add("get_recent_job_id", &db::commands::get_recent_job_id);
}

}  // namespace lib

/*
 * Looks in the state database for work that is still marked as active and, on finding some, spawns
 * the sidecar at launch. The database is settled first and then queried, and the lock on the
 * sidecar state is taken only once there is work to resume. Failures go to stderr instead of to
 * the caller; a failed settling does not stop the queries.
 */
#include "lib/startup.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "db/state_db.hpp"
#include "lib/state_db_path.hpp"
#include "sidecar/sidecar.hpp"

namespace lib {

namespace {

constexpr std::string_view kSpawnedLine = "[startup-resume] spawned sidecar for active {} {}\n";
constexpr std::string_view kSpawnFailedLine = "[startup-resume] sidecar spawn failed: {}\n";
constexpr std::string_view kPoisonedLine = "[startup-resume] mutex poisoned: {}\n";

// Goes straight to the descriptor without buffering; a failed or short write is ignored.
void write_stderr(const std::string& line) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

// In each condition the first test asks whether the query succeeded, the second whether it found a
// row.
std::optional<ResumeWork> startup_resume_work(const std::filesystem::path& state_db) {
  // A failing query counts as finding nothing; the next one still runs.
  if (auto batch = db::get_active_batch(state_db); batch && *batch) return ResumeWork{(*batch)->epub_id, "batch"};
  if (auto chain = db::get_active_glossary_chain(state_db); chain && *chain)
    return ResumeWork{(*chain)->epub_id, "glossary chain"};
  if (auto job = db::get_stale_running_job(state_db); job && *job) return ResumeWork{**job, "interrupted run"};
  return std::nullopt;
}

void setup_app(sidecar::SidecarState& state) {
  const auto state_db = state_db_path();
  // Before anything reads it: a damaged file would fail every read of the page.
  if (auto problem = db::settle_state_db(state_db)) write_stderr("[state] " + *problem + "\n");
  const auto work = startup_resume_work(state_db);
  if (!work) return;
  auto guard = state.lock();
  if (!guard) {
    write_stderr(fmt::format(kPoisonedLine, guard.error()));
    return;
  }
  // The lock is held from this test until the new child is stored, so no other holder can start a
  // second one in between.
  if ((*guard)->child) return;
  auto child = sidecar::spawn_sidecar(state, (*guard)->instance);
  if (!child) {
    write_stderr(fmt::format(kSpawnFailedLine, child.error()));
    return;
  }
  (*guard)->child = std::move(*child);
  write_stderr(fmt::format(kSpawnedLine, work->kind, work->epub_id));
}

}  // namespace lib

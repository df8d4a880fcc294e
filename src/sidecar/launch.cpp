#include "sidecar/launch.hpp"

#include <utility>
#include <vector>

#include "db/job_status.hpp"
#include "common/sqlite.hpp"
#include "sidecar/sidecar.hpp"

namespace sidecar {
namespace fs = std::filesystem;

std::expected<std::string, std::string> launch_job(const SidecarState& state, const contract::JobLine& command) {
  std::string job_id = contract::job_id(command);
  auto guard = state.lock();
  if (!guard) return std::unexpected(guard.error());
  InnerSidecarState& inner = **guard;
  if (inner.restarting) return std::unexpected(std::string(kRestarting));
  // Starting under the lock: two launches at once start one engine.
  if (!inner.child) {
    auto child = spawn_sidecar(state, inner.instance);
    if (!child) return std::unexpected(child.error());
    inner.child = std::move(*child);
  }
  // An engine started above stays running and stays in the state when the write fails.
  const contract::EngineCommand line = std::visit([](const auto& c) { return contract::EngineCommand(c); }, command);
  if (auto written = write_stdin_command(*inner.child, line); !written) return std::unexpected(written.error());
  inner.unseen_jobs.insert(job_id);
  inner.unrecorded_ends.erase(job_id);
  return job_id;
}

std::expected<void, std::string> respawn_sidecar(const SidecarState& state, std::chrono::milliseconds grace) {
  std::shared_ptr<InstanceSignal> old_signal;
  auto new_signal = std::make_shared<InstanceSignal>();
  std::unique_ptr<ChildHandle> old_child;
  {
    auto guard = state.lock();
    if (!guard) return std::unexpected(guard.error());
    InnerSidecarState& inner = **guard;
    if (!inner.child) return {};
    if (inner.restarting) return std::unexpected(std::string(kRespawnInProgress));
    inner.restarting = true;
    old_signal = std::exchange(inner.instance, new_signal);
    old_child = std::move(inner.child);
  }
  // Not under the lock: launches meanwhile are refused, not blocked.
  stop_engine(*old_child, *old_signal, grace);
  auto started = spawn_sidecar(state, new_signal);

  auto guard = state.lock();
  if (!guard) return std::unexpected(guard.error());  // restarting stays set; the new handle is dropped, not killed
  (*guard)->restarting = false;
  if (!started) return std::unexpected(started.error());
  (*guard)->child = std::move(*started);
  return {};
}

namespace {

// True when a row says "running", or when the database exists but cannot say.
bool running_row_or_unknown(const fs::path& state_db) {
  std::error_code ec;
  if (!fs::exists(state_db, ec)) return static_cast<bool>(ec);
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return true;
  auto has_table = util::sqlite::table_exists_literal(*conn, "job_state");
  if (!has_table) return true;
  if (!*has_table) return false;
  auto stmt = conn->prepare("SELECT 1 FROM job_state WHERE status = 'running' LIMIT 1");
  if (!stmt) return true;
  auto row = stmt->step();
  return !row || *row;
}

}  // namespace

bool job_may_be_running(const SidecarState& state, const fs::path& state_db) {
  std::vector<std::string> unseen;
  {
    auto guard = state.lock();
    if (!guard) return true;
    unseen.assign((*guard)->unseen_jobs.begin(), (*guard)->unseen_jobs.end());
  }
  for (const auto& job_id : unseen) {
    auto row = db::get_job_status(state_db, job_id);
    if (!row || !*row) return true;  // not there yet, or the database cannot tell
    mark_job_seen(state, job_id);
  }
  return running_row_or_unknown(state_db);
}

void mark_job_seen(const SidecarState& state, const std::string& job_id) {
  if (auto guard = state.lock()) (*guard)->unseen_jobs.erase(job_id);
}

}  // namespace sidecar

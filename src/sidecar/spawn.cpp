#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "db/state_db.hpp"
#include "keychain/keychain.hpp"
#include "sidecar/capture_log.hpp"
#include "sidecar/sidecar.hpp"
#include "common/contract/folder_names.hpp"

namespace sidecar {
namespace fs = std::filesystem;

namespace {

// Runs on the engine's reader thread when the process has ended, before the signal
// fires: a quit that waits on the signal must find its running rows already interrupted.
std::optional<std::optional<std::int64_t>> settle_end(const SidecarState& state,
                                                      const std::shared_ptr<InstanceSignal>& signal,
                                                      const fs::path& state_db) {
  bool restarting = false;
  {
    auto guard = state.lock();
    if (!guard) return std::nullopt;
    // A restart replaced the signal: the state belongs to a newer engine.
    if ((*guard)->instance != signal) return std::nullopt;
    (*guard)->child.reset();
    // Jobs it never reported will not run: they stop holding off a restart.
    (*guard)->unseen_jobs.clear();
    restarting = (*guard)->restarting;
  }
  // Outside the lock: the update may wait on the database.
  if (restarting) return std::optional<std::int64_t>{};
  auto changed = db::interrupt_orphaned_running_jobs(state_db);
  if (!changed) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{*changed};
}

// Kept whichever engine said it: the job is gone either way.
void note_unrecorded_end(const SidecarState& state, contract::UnrecordedEnd end) {
  auto guard = state.lock();
  if (!guard) return;
  // Its row may never appear: it no longer holds off a restart.
  (*guard)->unseen_jobs.erase(end.job_id);
  std::string job_id = end.job_id;
  (*guard)->unrecorded_ends.insert_or_assign(std::move(job_id), std::move(end));
}

}  // namespace

std::optional<contract::UnrecordedEnd> unrecorded_end(const SidecarState& state, const std::string& job_id) {
  auto guard = state.lock();
  if (!guard) return std::nullopt;
  const auto& ends = (*guard)->unrecorded_ends;
  const auto it = ends.find(job_id);
  if (it == ends.end()) return std::nullopt;
  return it->second;
}

std::expected<std::unique_ptr<ChildHandle>, std::string> spawn_sidecar(const SidecarState& state,
                                                                       std::shared_ptr<InstanceSignal> signal) {
  const auto resolved = util::state_db_path();
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path state_db = *resolved;
  const auto data = db::data_folder(state_db);
  if (!data) return std::unexpected(std::string(db::kNoParentDirectory));

  auto log = CaptureLog::open(*data / contract::data_files::kLogs);
  if (!log) return std::unexpected(log.error());

  auto program = sidecar_command();
  if (!program) return std::unexpected(program.error());

  const platform::ChildCommand command =
      keychain::inject_keychain_keys(engine_child_command(*program));

  auto on_event = [log = *log, signal, state, state_db](platform::ChildEvent event) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, platform::Stdout>) {
            log->append_line(output_line("stdout", e.line));
            if (auto end = contract::parse_unrecorded_end_line(e.line)) note_unrecorded_end(state, std::move(*end));
          } else if constexpr (std::is_same_v<E, platform::Stderr>) {
            log->append_line(output_line("stderr", e.line));
          } else {
            const auto reconciled = settle_end(state, signal, state_db);
            log->append_line(terminated_line(e.code, e.signal, reconciled));
            signal->fire();
          }
        },
        event);
  };

  auto child = platform::ChildProcess::spawn(command, std::move(on_event));
  if (!child) return std::unexpected(fmt::format(kSpawnFailed, child.error()));
  return std::move(*child);
}

}  // namespace sidecar

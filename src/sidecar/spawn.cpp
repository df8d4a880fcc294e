#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "db/state_db.hpp"
#include "keychain/keychain.hpp"
#include "sidecar/capture_log.hpp"
#include "sidecar/sidecar.hpp"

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

}  // namespace

std::expected<std::unique_ptr<ChildHandle>, std::string> spawn_sidecar(const SidecarState& state,
                                                                       std::shared_ptr<InstanceSignal> signal) {
  const auto resolved = util::state_db_path();
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path state_db = *resolved;
  const auto data = db::data_folder(state_db);
  if (!data) return std::unexpected(std::string(db::kNoParentDirectory));

  auto log = CaptureLog::open(*data / "logs");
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

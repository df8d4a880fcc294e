#pragma once
// The long-lived engine: its shared state, how it is started with its capture log,
// and how one command line reaches it.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/contract/engine_commands.hpp"
#include "common/contract/job_end.hpp"
#include "platform/child_process.hpp"
#include "sidecar/instance_signal.hpp"
#include "common/poison_mutex.hpp"

namespace sidecar {

inline constexpr std::string_view kCannotCreateLogDir = "cannot create sidecar log dir {}: {}";
inline constexpr std::string_view kCannotOpenLog = "cannot open sidecar log {}: {}";
inline constexpr std::string_view kConfigError = "sidecar config error: {}";
inline constexpr std::string_view kSpawnFailed = "sidecar spawn failed: {}";
inline constexpr std::string_view kStdinWriteFailed = "stdin write failed: {}";
inline constexpr std::string_view kSidecarOverrideEnv = "TARNO_SIDECAR";

using ChildHandle = platform::ChildProcess;

struct InnerSidecarState {
  std::shared_ptr<InstanceSignal> instance = std::make_shared<InstanceSignal>();
  std::unique_ptr<ChildHandle> child;  // absent when no engine runs
  bool restarting = false;
  // Jobs written to the engine whose row the progress poll has not seen yet: the
  // engine may still be starting them, so a key save must not restart it.
  std::set<std::string> unseen_jobs;
  // Jobs an engine reported ended with their rows unwritten (contract::UnrecordedEnd):
  // a row of theirs that still says "running" has nothing behind it. A new launch of the
  // same job id takes its id out.
  std::map<std::string, contract::UnrecordedEnd> unrecorded_ends;
};

// A handle to the one engine state; copies share it (an engine's output reader keeps
// one for as long as the engine runs).
struct SidecarState {
  using Guard = util::PoisonMutex<InnerSidecarState>::Guard;

  // A new signal, no child, not restarting.
  SidecarState();

  // Fails with "poisoned lock: another task failed inside" after a holder unwound.
  std::expected<Guard, std::string> lock() const;
  // The quit and the final exit stop the engine even after a holder unwound.
  Guard lock_even_if_poisoned() const;

 private:
  std::shared_ptr<util::PoisonMutex<InnerSidecarState>> shared_;
};

// The engine program: $TARNO_SIDECAR when set, else tarno-sidecar beside this executable.
std::expected<std::filesystem::path, std::string> sidecar_command();

// The engine's command line with nothing of its own yet, and TMPDIR set to the private
// temporary folder so that no payload of the engine lands in the shared /tmp.
platform::ChildCommand engine_child_command(std::filesystem::path program);

// Starts the engine with its capture log in <data folder>/logs, the provider keys in
// its environment, and its output reader. When the engine ends, the reader settles the
// state first (the current engine's child is cleared and its orphaned running jobs
// turn "interrupted") and fires `signal` after that, so whoever waits on the signal
// finds the rows already settled. Never locks `state`; the caller stores the child.
std::expected<std::unique_ptr<ChildHandle>, std::string> spawn_sidecar(const SidecarState& state,
                                                                       std::shared_ptr<InstanceSignal> signal);

// What the engine's standard output said of `job_id`'s end, when it said its row could
// not be written; none otherwise (or when the state's lock is poisoned).
std::optional<contract::UnrecordedEnd> unrecorded_end(const SidecarState& state, const std::string& job_id);

// The command's line and a line feed on the engine's stdin.
std::expected<void, std::string> write_stdin_command(ChildHandle& child, const contract::EngineCommand& command);

}  // namespace sidecar

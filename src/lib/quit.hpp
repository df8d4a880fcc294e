#pragma once
// Run events of the window event loop and the quit they lead to: a close only hides
// the window, a second launch brings it back, and a quit request becomes the quit
// decision (a prompt when quitting would lose a running job, else the graceful quit:
// shutdown line, a bounded wait for the engine, kill, exit 0).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Shell;
}
namespace sidecar {
class InstanceSignal;
struct SidecarState;
}  // namespace sidecar

namespace lib {

struct ManagedStates;
class Runtime;

inline constexpr int kGracefulExitCode = 0;
inline constexpr std::chrono::seconds kEngineStopWait{5};

enum class RunEvent {
  exit_requested,   // with or without an exit code
  close_requested,  // a window's close button, the window manager
  reopen,           // the launcher icon clicked while running
  exit,             // the event loop is ending
};

struct QuitOptions {
  std::function<std::filesystem::path()> state_db;  // none: lib::state_db_path
  std::chrono::milliseconds engine_wait = kEngineStopWait;
};

class Quit {
 public:
  Quit(ManagedStates& states, std::shared_ptr<platform::Shell> shell, Runtime& runtime, QuitOptions options = {});

  // An exit request without a code, already prevented. Asks the state database off the
  // main thread whether a running job would be lost, then prompts or quits on it.
  // Ignored while an earlier request is deciding, prompting or quitting.
  void decide();
  // The prompt's answer: true when the quit button was pressed.
  void confirm_quit(bool quit);
  // Shutdown line to the engine, then the wait on the blocking pool; returns at once.
  // Without an engine the exit is requested at once.
  void graceful_quit();

 private:
  enum class Stage { running, deciding, prompting, quitting };

  void prompt();
  void wait_then_exit(std::shared_ptr<sidecar::InstanceSignal> signal);

  ManagedStates& states_;
  std::shared_ptr<platform::Shell> shell_;
  Runtime& runtime_;
  QuitOptions options_;
  std::atomic<Stage> stage_ = Stage::running;
};

// The handler of every run event; true when the event is prevented (an exit request
// without a code, a close request).
bool on_run_event(Quit& quit, platform::Shell& shell, sidecar::SidecarState& engine, RunEvent event,
                  std::optional<int> exit_code = std::nullopt);

// A second launch of the application: show, unminimize and focus the window "main".
// Its arguments and working folder are never looked at.
void focus_main_window(platform::Shell& shell);

// At the end of the event loop: the engine still registered is taken out and killed,
// without a shutdown line and without waiting.
void kill_engine_at_exit(sidecar::SidecarState& engine);

}  // namespace lib

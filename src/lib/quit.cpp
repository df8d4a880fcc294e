/*
 * Carries a quit request through its stages across two threads. The database query runs on the
 * blocking pool, its outcome returns to the main thread, and the graceful quit goes back to the
 * pool to wait for the engine before the shell is told to exit. The stage turns away further
 * requests in the meantime. Callbacks capture `this`, so the Quit object must outlive them.
 */
#include "lib/quit.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "db/interrupted_jobs.hpp"
#include "db/state_db.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "lib/state_db_path.hpp"
#include "platform/shell.hpp"
#include "sidecar/sidecar.hpp"

namespace lib {

Quit::Quit(ManagedStates& states, std::shared_ptr<platform::Shell> shell, Runtime& runtime, QuitOptions options)
    : states_(states), shell_(std::move(shell)), runtime_(runtime), options_(std::move(options)) {
  // decide() calls this function without a check, and calling an empty std::function throws.
  if (!options_.state_db) options_.state_db = [] { return state_db_path(); };
}

void Quit::decide() {
  Stage expected = Stage::running;
  // The atomic exchange lets just one of several simultaneous requests through; a cancelled prompt
  // reopens the way.
  if (!stage_.compare_exchange_strong(expected, Stage::deciding)) return;
  // The query may wait on a busy database: never on the window's thread.
  runtime_.post_blocking([this] {
    const auto lost = db::running_job_lost_on_quit(options_.state_db());
    // A failed query counts as no job: the user asked to quit.
    const bool would_lose = lost && lost->has_value();
    shell_->on_main_thread([this, would_lose] {
      if (would_lose) {
        stage_ = Stage::prompting;
        prompt();
      } else {
        graceful_quit();
      }
    });
  });
}

void Quit::prompt() {
  QuitPromptStrings texts = QuitPromptStrings::fallback();
  // The layers are the lock result, the guard and the optional texts. If the lock fails or no
  // texts were sent, the fallback stays. The stored texts are copied, so a later prompt still has
  // them.
  if (auto guard = states_.quit_prompt.strings.lock(); guard && **guard) texts = ***guard;
  platform::MessageDialogOptions options;
  options.title = std::move(texts.title);
  options.message = std::move(texts.body);
  options.kind = platform::MessageKind::info;
  options.with_cancel = true;
  options.ok_label = std::move(texts.quit);
  options.cancel_label = std::move(texts.cancel);
  options.detached = true;
  shell_->message_dialog(std::move(options), [this](bool quit) { confirm_quit(quit); });
}

void Quit::confirm_quit(bool quit) {
  if (quit) {
    graceful_quit();
    return;
  }
  // Keep running: nothing changes, and a later request asks again.
  stage_ = Stage::running;
}

void Quit::graceful_quit() {
  stage_ = Stage::quitting;
  std::shared_ptr<sidecar::InstanceSignal> signal;
  {
    auto guard = states_.sidecar.lock_even_if_poisoned();
    if (guard->child) {
      (void)sidecar::write_stdin_command(*guard->child, contract::ShutdownCommand{});
      // Sharing ownership keeps the signal usable after the lock is released.
      signal = guard->instance;
    }
  }
  if (!signal) {
    shell_->exit(kGracefulExitCode);
    return;
  }
  runtime_.post_blocking([this, signal = std::move(signal)]() mutable { wait_then_exit(std::move(signal)); });
}

void Quit::wait_then_exit(std::shared_ptr<sidecar::InstanceSignal> signal) {
  if (!signal->wait_for(options_.engine_wait)) {
    std::unique_ptr<sidecar::ChildHandle> child;
    // The child is moved out under the lock, which is released at the end of this statement,
    // before the kill. It is null if another path has already taken it.
    child = std::move(states_.sidecar.lock_even_if_poisoned()->child);
    if (child) (void)child->kill();
  }
  shell_->exit(kGracefulExitCode);
}

bool on_run_event(Quit& quit, platform::Shell& shell, sidecar::SidecarState& engine, RunEvent event,
                  std::optional<int> exit_code) {
  switch (event) {
    case RunEvent::exit_requested:
      // A request with a code passes through. One without is held back and starts the decision,
      // whose quit path ends in an exit with a code.
      if (exit_code) return false;
      quit.decide();
      return true;
    case RunEvent::close_requested:
      shell.window_action(platform::WindowAction::hide);
      return true;
    case RunEvent::reopen:
      shell.window_action(platform::WindowAction::show);
      shell.window_action(platform::WindowAction::focus);
      return false;
    case RunEvent::exit:
      kill_engine_at_exit(engine);
      return false;
  }
  return false;
}

void focus_main_window(platform::Shell& shell) {
  shell.window_action(platform::WindowAction::show);
  shell.window_action(platform::WindowAction::unminimize);
  shell.window_action(platform::WindowAction::focus);
}

void kill_engine_at_exit(sidecar::SidecarState& engine) {
  // Moving the child out leaves null behind, so a repeated call has nothing to kill.
  if (auto child = std::move(engine.lock_even_if_poisoned()->child)) (void)child->kill();
}

}  // namespace lib

#include "engine/long_lived.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <istream>

#include "engine/command_loop.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/parent_watch.hpp"
#include "engine/runtime.hpp"
#include "common/state_db_path.hpp"
#include "common/paths.hpp"

namespace engine {

int run_long_lived(std::istream& in) {
  // SIGTERM and SIGINT end the engine as the shutdown line does. Blocked here, before any
  // thread starts, so that every thread inherits the mask and one thread takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A core that is gone ends the engine as a system shutdown does: running jobs are
  // marked interrupted.
  watch_parent([] { ::kill(::getpid(), SIGTERM); });
  const auto db = util::state_db_path();
  const auto data = db ? util::data_folder(*db) : std::nullopt;
  if (data && !data->empty()) (void)util::ensure_private_folder(*data);
  log::open(data);

  auto settings = providers::ProviderSettings::from_environment();
  log::add_secrets(settings.secrets);
  for (const auto& note : settings.notes) log::line(note);

  std::optional<state::StateStore> store;
  std::optional<std::string> problem;
  if (!db) problem = db.error();
  else if (!data) problem = "state_db_path has no parent directory";
  else {
    store.emplace(*db);
    if (auto ready = store->prepare(); !ready) {
      problem = fmt::format("{}: {}", db->string(), ready.error());
      store.reset();
    }
  }
  if (problem) log::write("the state database cannot be used: {}", *problem);

  if (store) {
    if (const auto r = store->reconcile_stale_rows()) {
      if (r->interrupted || r->ended_previews)
        log::notef("marked {} job(s) a previous engine left running interrupted and ended {} preview(s)",
                   r->interrupted, r->ended_previews);
      if (r->batch_backed)
        log::notef("{} running job(s) wait on batches still in flight at their provider", r->batch_backed);
    } else {
      log::write("cannot reconcile stale jobs: {}", r.error());
    }
  }
  log::notef("engine started, state database {}", db ? db->string() : std::string("none"));

  Runtime runtime(std::move(store), std::move(problem), providers::ProviderClient(std::move(settings)), data);
  runtime.resume_batches();
  std::atomic<bool> ending{false};
  std::thread([&runtime, &ending, stop_signals] {
    int signal = 0;
    if (sigwait(&stop_signals, &signal) != 0 || ending.exchange(true)) return;
    runtime.shutdown(kShutdownGrace);
    log::notef("engine stopped (signal {})", signal);
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
  const LoopEnd end = run_command_loop(in, runtime);
  if (ending.exchange(true)) {
    // A signal's shutdown is under way and ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const bool all_ended = runtime.shutdown(kShutdownGrace);
  log::notef("engine stopped ({})", end == LoopEnd::Shutdown ? "shutdown" : "end of input");
  if (!all_ended) {
    // A job thread still runs: leave without unwinding what it uses.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace engine

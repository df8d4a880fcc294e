// Runs work in a forked child and reads the child's own peak resident memory, so that a
// benchmark's figure is the measured work alone and not the harness around it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bench {

struct ChildRun {
  int status = 0;  // as wait4 gives it
  double peak_mb = 0;
  double seconds = 0;
};

// in_child runs in the child and must end it (_Exit or exec); a fork or wait that fails
// ends the benchmark with exit code 2.
template <class InChild>
ChildRun run_in_child(InChild&& in_child) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fputs("fork failed\n", stderr);
    std::exit(2);
  }
  if (pid == 0) {
    std::forward<InChild>(in_child)();
    std::_Exit(127);
  }
  ChildRun run;
  rusage usage{};
  if (::wait4(pid, &run.status, 0, &usage) != pid) {
    std::fputs("wait4 failed\n", stderr);
    std::exit(2);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
  return run;
}

}  // namespace bench

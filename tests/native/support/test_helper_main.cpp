// A small program the native tests start as a child process. The mode is the first
// argument, or $TARNO_TEST_HELPER_MODE when the program is started without arguments
// (as the engine is).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "lib/context.hpp"
#include "lib/panic_log.hpp"
#include "util/thread_name.hpp"

namespace {

// Runs `body` on a thread named "worker" with the panic hook installed.
template <class F>
int on_named_thread(F body) {
  lib::install_panic_log_hook();
  std::thread([body] {
    util::set_thread_name("worker");
    body();
  }).join();
  return 0;
}

int run(std::string_view mode, int argc, char** argv) {
  // child_process: both streams, a last line without '\n', then exit code 3.
  if (mode == "emit") {
    std::fputs("out1\nout2\n", stdout);
    std::fflush(stdout);
    std::fputs("err1\n", stderr);
    std::fputs("tail", stdout);
    return 3;
  }
  // child_process: stdin lines back on stdout, until end of input.
  if (mode == "echo-stdin") {
    std::string line;
    while (std::getline(std::cin, line)) std::cout << line << std::endl;
    return 0;
  }
  // child_process: the value of one environment variable.
  if (mode == "print-env" && argc > 2) {
    const char* v = std::getenv(argv[2]);
    std::printf("%s\n", v ? v : "<unset>");
    return 0;
  }
  // child_process: runs until killed.
  if (mode == "sleep") {
    ::pause();
    return 0;
  }
  // Stand-in engine: one line per start in $TARNO_TEST_STARTS, output on both streams
  // (one not UTF-8), then exits 0 at its first stdin line or at end of input.
  if (mode == "engine-stub") {
    if (const char* starts = std::getenv("TARNO_TEST_STARTS")) std::ofstream(starts, std::ios::app) << "started\n";
    std::fputs("hello\n", stdout);
    std::fflush(stdout);
    std::fputs("bad \xff byte\n", stderr);
    std::string line;
    std::getline(std::cin, line);
    return 0;
  }
  // panic_log: a panic raised through lib::panic on a named thread.
  if (mode == "panic-in-thread") return on_named_thread([] { lib::panic("boom"); });
  // panic_log: an exception nobody catches on a named thread.
  if (mode == "throw-in-thread") return on_named_thread([] { throw std::runtime_error("stray"); });
  // panic_log: a fatal signal on a named thread.
  if (mode == "segv-in-thread") return on_named_thread([] { ::raise(SIGSEGV); });
  // context: a context build that panics.
  if (mode == "context-panics") {
    lib::install_panic_log_hook();
    auto context = lib::build_context_on_own_thread([]() -> lib::AppContext { lib::panic("no context today"); });
    if (!context) lib::exit_context_failed();
    return 0;
  }
  std::fprintf(stderr, "unknown mode %.*s\n", static_cast<int>(mode.size()), mode.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Some modes end by a fatal signal on purpose; no core files from those.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const char* env_mode = std::getenv("TARNO_TEST_HELPER_MODE");
  if (argc < 2 && !env_mode) {
    std::fprintf(stderr, "usage: native_test_helper <mode>\n");
    return 2;
  }
  return run(argc >= 2 ? argv[1] : env_mode, argc, argv);
}

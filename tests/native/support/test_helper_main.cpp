// A small program the native tests start as a child process. The mode is the first
// argument, or $TARNO_TEST_HELPER_MODE when the program is started without arguments
// (as the engine is).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "lib/context.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/panic_log.hpp"
#include "common/thread_name.hpp"
#include "updater/updater.hpp"

namespace {

// Appends `line` to the file named by the environment variable `file_var`, when set.
void append_line(const char* file_var, const std::string& line) {
  if (const char* file = std::getenv(file_var)) std::ofstream(file, std::ios::app) << line << "\n";
}

// The key variables that are set, by name only, space-separated.
std::string key_variable_names() {
  static const char* const names[] = {"ANTHROPIC_API_KEY",     "OPENAI_API_KEY",     "GEMINI_API_KEY",
                                      "MISTRAL_API_KEY",       "DEEPSEEK_API_KEY",   "OPENROUTER_API_KEY",
                                      "TARNO_CUSTOM_API_KEY",  "TARNO_CUSTOM_BASE_URL", "TARNO_CUSTOM_MODE"};
  std::string out;
  for (const char* name : names)
    if (std::getenv(name)) out += (out.empty() ? "" : " ") + std::string(name);
  return out;
}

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

// Runs out of stack long before the end: each call keeps a frame the compiler cannot fold away.
volatile std::size_t g_recursion_end = SIZE_MAX;
[[gnu::noinline]] std::size_t recurse_forever(std::size_t depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == g_recursion_end) return 0;
  return recurse_forever(depth + 1) + static_cast<std::size_t>(frame[0]);
}

int run(std::string_view mode, int argc, char** argv) {
  // child_process: both streams, a last line without '\n', then exit code 3.
  // Says which process it is, then hands it to the program named.
  if (mode == "relaunch" && argc > 2) {
    std::cout << ::getpid() << std::endl;
    std::cerr << updater::relaunch(argv[2]) << std::endl;
    return 1;
  }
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
  // Scripted engine (long-lived): one line per start in $TARNO_TEST_STARTS; the names
  // (never the values) of the key variables it was given in $TARNO_TEST_KEYS; its TMPDIR
  // in $TARNO_TEST_TMPDIR; every
  // stdin line appended to $TARNO_TEST_LINES; exits 0 at {"cmd":"shutdown"} or at end
  // of input, unless $TARNO_TEST_IGNORE_SHUTDOWN is set (then only a kill ends it).
  if (mode == "engine-script") {
    append_line("TARNO_TEST_STARTS", "started");
    append_line("TARNO_TEST_KEYS", key_variable_names());
    if (const char* tmp = std::getenv("TMPDIR")) append_line("TARNO_TEST_TMPDIR", tmp);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::fputs("listening\n", stderr);
    const bool deaf = std::getenv("TARNO_TEST_IGNORE_SHUTDOWN") != nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
      append_line("TARNO_TEST_LINES", line);
      if (line == R"({"cmd":"shutdown"})" && !deaf) return 0;
    }
    if (deaf) for (;;) ::pause();
    return 0;
  }
  // Scripted one-shot run (started with this mode as its subcommand): records its
  // arguments, each with whether it names an existing file, in $TARNO_TEST_ARGS, and
  // the key variable names in $TARNO_TEST_KEYS; writes $TARNO_TEST_STDERR line by line
  // (flushed one at a time), then $TARNO_TEST_STDOUT exactly; exits $TARNO_TEST_EXIT.
  // With $TARNO_TEST_ANY_SUBCOMMAND set, every subcommand runs this way and is recorded
  // as the first argument.
  if (mode == "oneshot-script" || mode == "assess-polish") {
    const int first = std::getenv("TARNO_TEST_ANY_SUBCOMMAND") ? 1 : 2;
    for (int i = first; i < argc; ++i) {
      append_line("TARNO_TEST_ARGS", std::string(argv[i]) + (::access(argv[i], F_OK) == 0 ? " exists" : " missing"));
      // The content of each argument that names a file, as the run found it.
      std::ifstream file(argv[i], std::ios::binary);
      if (file && std::filesystem::is_regular_file(argv[i]))
        append_line("TARNO_TEST_ARG_FILES", std::string(std::istreambuf_iterator<char>(file), {}));
    }
    append_line("TARNO_TEST_KEYS", key_variable_names());
    if (const char* err = std::getenv("TARNO_TEST_STDERR")) {
      std::istringstream lines(err);
      for (std::string line; std::getline(lines, line);) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (const char* out = std::getenv("TARNO_TEST_STDOUT")) std::fputs(out, stdout);
    const char* code = std::getenv("TARNO_TEST_EXIT");
    return code ? std::atoi(code) : 0;
  }
  // panic_log: a panic raised through lib::panic on a named thread.
  if (mode == "panic-in-thread") return on_named_thread([] { lib::panic("boom"); });
  // panic_log: an exception nobody catches on a named thread.
  if (mode == "throw-in-thread") return on_named_thread([] { throw std::runtime_error("stray"); });
  // panic_log: a fatal signal on a named thread.
  if (mode == "segv-in-thread") return on_named_thread([] { ::raise(SIGSEGV); });
  // A blocking-pool task that runs out of stack, as a reader of deeply nested input would.
  if (mode == "overflow-on-pool") {
    lib::install_panic_log_hook();
    lib::Runtime runtime{1, 1};
    runtime.post_blocking([] { (void)recurse_forever(0); });
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 1;
  }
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
  if (argc >= 2 && std::getenv("TARNO_TEST_ANY_SUBCOMMAND")) return run("oneshot-script", argc, argv);
  return run(argc >= 2 ? argv[1] : env_mode, argc, argv);
}

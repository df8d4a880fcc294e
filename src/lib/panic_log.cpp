/*
 * Three routes lead to log_panic: an explicit panic(), the terminate handler and the fatal-signal
 * handler. It collects the thread name, the time and the stack on the calling thread, then formats
 * one entry and appends it to the log. The two handlers depend on globals that
 * install_panic_log_hook fills with the earlier terminate handler and signal actions, and they
 * pass control to those after logging. A Panic already has its entry when it is thrown, so the
 * terminate handler skips it.
 */
#include "lib/panic_log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <memory>

#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "common/thread_name.hpp"

namespace lib {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnnamedThread = "<unnamed>";
constexpr int kMaxFrames = 128;

// Writes all of `text`, retrying short writes; failures are dropped (nothing left to tell).
void write_all(int fd, std::string_view text) {
  // A short write advances the view: if 60 of 100 bytes went out, the next pass writes the
  // remaining 40. EINTR repeats the same range, and a zero result ends the loop so that it cannot
  // spin.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// "module(mangled+0x1a) [0x...]" with the mangled name made readable when it is one.
std::string demangle_frame(const char* frame) {
  std::string text = frame;
  const auto open = text.find('(');
  // The search for '+' starts at the parenthesis, so a plus in the module path is not taken for
  // the offset. In "app(_Z1fv+0x1a)" open is 3 and plus is 9, which gives "_Z1fv" and finally
  // "app(f()+0x1a)". In "app(+0x1a)" there is no name between them, and the text is returned as it
  // is.
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence the free deleter. A plain C name such
  // as "main" yields a non-zero status and keeps the raw text.
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
  if (status != 0 || !readable) return text;
  return text.substr(0, open + 1) + readable.get() + text.substr(plus);
}

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  // Rethrowing is how the type of the current exception is found. Panic must be caught first: it
  // derives from std::runtime_error, so the std::exception branch would log it a second time.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic&) {
      // Logged where it was raised.
    } catch (const std::exception& e) {
      log_panic(panic_description_unlocated(fmt::format("uncaught exception: {}", e.what())));
    } catch (...) {
      log_panic(panic_description_unlocated("uncaught exception of an unknown type"));
    }
  } else {
    log_panic(panic_description_unlocated("terminate called without an active exception"));
  }
  // A terminate handler must not return, so abort() covers both an earlier handler that returns
  // and the case of none.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// One handled signal, with the action that was in place before the hook; on_fatal_signal restores
// and chains to it.
struct FatalSignal {
  int number;
  const char* name;
  struct sigaction previous;
};

std::array<FatalSignal, 4> g_fatal_signals{{{SIGSEGV, "SIGSEGV", {}}, {SIGBUS, "SIGBUS", {}}, {SIGFPE, "SIGFPE", {}},
                                            {SIGILL, "SIGILL", {}}}};
// Shared by all four signals, so a second crash, even one raised while the first is being logged,
// goes straight to the earlier handling.
std::atomic<bool> g_fatal_signal_logged{false};

// Best effort: formatting and the backtrace allocate, which a signal handler should not;
// a crash inside this handler still ends the process through the restored disposition.
void on_fatal_signal(int number, siginfo_t* info, void* context) {
  FatalSignal* which = nullptr;
  for (auto& s : g_fatal_signals)
    if (s.number == number) which = &s;
  if (!which) return;
  ::sigaction(number, &which->previous, nullptr);
  if (!g_fatal_signal_logged.exchange(true))
    log_panic(panic_description_unlocated(fmt::format("fatal signal {} ({})", which->name, number)));
  const struct sigaction& prev = which->previous;
  // SA_SIGINFO tells which handler form the saved action holds, the three-argument or the
  // one-argument one. SIG_DFL and SIG_IGN are markers, not functions to call, so they take the
  // raise() branch.
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction) {
    prev.sa_sigaction(number, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(number);
  } else {
    // Blocked while this handler runs; delivered with the restored disposition on return.
    ::raise(number);
  }
}

constexpr std::size_t kAltStackBytes = 256 * 1024;

// Room to log a stack overflow of the installing thread.
alignas(16) std::array<char, kAltStackBytes> g_alt_stack;

// A thread's own signal stack, switched off before its memory goes with the thread.
struct ThreadAltStack {
  // The kernel keeps this address for the thread that ran the constructor, and sigaltstack acts on
  // the calling thread alone, so an instance must be built and destroyed on the thread it serves.
  std::unique_ptr<char[]> memory;
  ThreadAltStack() : memory(new char[kAltStackBytes]) {
    stack_t alt{};
    alt.ss_sp = memory.get();
    alt.ss_size = kAltStackBytes;
    ::sigaltstack(&alt, nullptr);
  }
  ~ThreadAltStack() {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;
};

}  // namespace

std::string format_panic_entry(std::chrono::system_clock::time_point now, std::string_view thread,
                               std::string_view description, std::string_view backtrace) {
  // The cast drops the fraction, so 1999 ms is printed as 1. The format ends in an empty line that
  // separates entries.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return fmt::format("=== panic @ {} ===\nthread: {}\n{}\n{}\n\n", secs < 0 ? 0 : secs, thread, description,
                     backtrace);
}

std::string panic_description(const std::source_location& where, std::string_view message) {
  std::string out = fmt::format("panicked at {}:{}:{}", where.file_name(), where.line(), where.column());
  if (!message.empty()) out += fmt::format(":\n{}", message);
  return out;
}

std::string panic_description_unlocated(std::string_view message) {
  return fmt::format("panicked at <unknown location>:\n{}", message);
}

std::string capture_backtrace() {
  std::array<void*, kMaxFrames> frames{};
  // At most kMaxFrames addresses are returned, so a deeper stack loses its outermost frames.
  const int count = ::backtrace(frames.data(), kMaxFrames);
  // The pointer array and its strings are one malloc block, released by a single free. It is null
  // when that allocation fails, and the frames are then printed as bare addresses.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("{:>4}: {}", i, symbols ? demangle_frame(symbols.get()[i]) : fmt::format("{}", frames[i]));
  }
  return out;
}

fs::path panic_log_folder() {
  if (auto app = util::app_folder()) return *app;
  if (auto tmp = util::private_temp_folder()) return *tmp;
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters because this also runs
  // inside the terminate and signal handlers.
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

void append_panic_entry(const fs::path& folder, std::string_view entry) {
  // The application folder is private wherever it is first made; a failure shows at the open.
  util::ensure_private_folder(folder);
  const fs::path file = folder / kPanicLogName;
  // O_APPEND puts each write at the current end of the file, so entries from several threads do
  // not overwrite each other. The 0600 mode applies only when the file is created.
  const util::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    write_all(STDERR_FILENO, fmt::format("{}{}\n", kPanicLogStderrTag, entry));
    return;
  }
  write_all(fd.get(), entry);
}

void log_panic(std::string_view description) {
  // The stack is captured during this call, so a failure has to be logged before it unwinds if its
  // frames are to appear.
  const std::string thread = util::thread_name().value_or(std::string(kUnnamedThread));
  append_panic_entry(panic_log_folder(),
                     format_panic_entry(std::chrono::system_clock::now(), thread, description, capture_backtrace()));
}

void install_panic_log_hook() {
  static std::atomic<bool> installed{false};
  // A second installation would save on_terminate as its own predecessor, and it would then call
  // itself without end.
  if (installed.exchange(true)) return;

  // The first backtrace loads the unwinder; doing it now keeps that out of a crash.
  std::array<void*, 1> warm{};
  ::backtrace(warm.data(), 1);

  g_previous_terminate = std::set_terminate(on_terminate);

  stack_t alt{};
  alt.ss_sp = g_alt_stack.data();
  alt.ss_size = g_alt_stack.size();
  ::sigaltstack(&alt, nullptr);
  // SA_ONSTACK moves the handler to the alternate stack registered above, without which a stack
  // overflow would leave it no room to run. The empty mask adds no other signals to the one
  // blocked during handling. The old action goes into `previous` for chaining.
  for (auto& s : g_fatal_signals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(s.number, &action, &s.previous);
  }
}

void prepare_thread_for_fatal_signals() {
  // Built on a thread's first call and destroyed when that thread ends; later calls on the same
  // thread find it in place.
  static thread_local const ThreadAltStack stack;
  (void)stack;
}

void panic(std::string_view message, std::source_location where) {
  // Logging comes before the throw, while the stack of the caller is still intact.
  log_panic(panic_description(where, message));
  throw Panic(std::string(message));
}

}  // namespace lib

#pragma once
// Every panic, on any thread, is appended to panic.log in the application folder
// before the previous handling runs.

#include <chrono>
#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lib {

// Thrown by panic() after the entry has been written, so that the stack unwinds
// to the thread's top, which reports the failure.
struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kPanicLogName = "panic.log";
inline constexpr std::string_view kPanicLogStderrTag = "[panic-log] ";

// Formats one entry: "=== panic @ {} ===\nthread: {}\n{}\n{}\n\n", the seconds since
// the epoch first (0 before 1970).
std::string format_panic_entry(std::chrono::system_clock::time_point now, std::string_view thread,
                               std::string_view description, std::string_view backtrace);

// "panicked at file:line:col" plus ":\n" and the message when there is one.
std::string panic_description(const std::source_location& where, std::string_view message);

// For failures that carry no source location (uncaught exceptions, fatal signals).
std::string panic_description_unlocated(std::string_view message);

// The calling thread's stack, one demangled frame per line.
std::string capture_backtrace();

// The application folder, else the temp folder.
std::filesystem::path panic_log_folder();

// Appends `entry` to `folder`/panic.log in one write (folder created 0700 as needed); when
// the file cannot be opened, writes "[panic-log] " + entry + "\n" to stderr instead.
void append_panic_entry(const std::filesystem::path& folder, std::string_view entry);

// Writes the entry of a panic on the calling thread, now, with its backtrace.
void log_panic(std::string_view description);

// Installs the terminate and fatal-signal handlers that log and then chain to the
// handlers that were installed before. Later calls do nothing.
void install_panic_log_hook();

// Gives the calling thread its own signal stack (once per thread), so that a stack
// overflow there still reaches the fatal-signal handler. Threads that run page commands
// call it before their first task.
void prepare_thread_for_fatal_signals();

// Logs a panic at `where` and throws Panic.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace lib

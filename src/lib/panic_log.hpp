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

// Formats one entry: "=== panic @ {} ===\nthread: {}\n{}\n{}\n\n".
std::string format_panic_entry(std::chrono::system_clock::time_point now, std::string_view thread,
                               std::string_view description, std::string_view backtrace);

// "panicked at file:line:col" plus ":\n" and the message when there is one.
std::string panic_description(const std::source_location& where, std::string_view message);

// Appends `entry` to `folder`/panic.log (folder created as needed); when the file
// cannot be opened, writes "[panic-log] " + entry + "\n" to stderr instead.
void append_panic_entry(const std::filesystem::path& folder, std::string_view entry);

// Installs the terminate and fatal-signal handlers that log and then chain to the
// handlers that were installed before.
void install_panic_log_hook();

// Logs a panic at `where` and throws Panic.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace lib

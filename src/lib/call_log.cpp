/*
 * Appends test records as JSON lines to the file that kCallLogEnv names, and returns early when
 * the variable is unset or empty. Both log functions look the path up on every call, build one
 * JSON object and hand it to append_line. That function opens and closes the file each time under
 * one process-wide mutex, so lines from different threads do not mix.
 */
#include "lib/call_log.hpp"
#include "common/fd_io.hpp"
#include "lib/dispatcher_args.hpp"
#include "lib/dispatcher_texts.hpp"

#include <fcntl.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace lib {
namespace {

constexpr std::array<std::string_view, 4> kSecretArgs = {"save_key", "test_key", "save_custom_endpoint",
                                                         "test_custom_endpoint"};

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

const char* log_path() {
  const char* path = std::getenv(kCallLogEnv.data());
  return path && *path ? path : nullptr;
}

void append_line(const char* path, const nlohmann::json& line) {
  // The replace handler swaps invalid UTF-8 for a substitute character, where the default would
  // throw. Line breaks inside strings are escaped, so a record stays on one line.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(log_mutex());
  // Private to the user, as the arguments may hold book paths.
  const util::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return;
  (void)util::write_fully(fd.get(), text);
}

}  // namespace

bool call_args_are_secret(std::string_view command) {
  for (const auto secret : kSecretArgs)
    if (command == secret) return true;
  return false;
}

void log_call_for_tests(std::string_view command, std::string_view args_json) {
  const char* path = log_path();
  if (!path) return;
  nlohmann::json line{{"command", std::string(command)}};
  // The secret check comes first, so a key is not even parsed. The depth check precedes the parse,
  // which keeps deep nesting away from the recursive dump.
  if (call_args_are_secret(command)) {
    line["args"] = "(withheld)";
  } else if (nested_deeper_than(args_json, kMaxBodyDepth)) {
    line["args"] = std::string(kArgsNotJson);
  } else {
    // A body that is not JSON is not copied: it may hold anything, keys included.
    auto args = nlohmann::json::parse(args_json, nullptr, false);
    line["args"] = args.is_discarded() ? nlohmann::json(std::string(kArgsNotJson)) : std::move(args);
  }
  append_line(path, line);
}

void log_asset_request_for_tests(std::string_view uri) {
  if (const char* path = log_path()) append_line(path, nlohmann::json{{"asset", std::string(uri)}});
}

}  // namespace lib

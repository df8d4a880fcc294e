#pragma once
// Child processes started from an absolute program path with argv only (no shell),
// with piped standard streams, and their output delivered as ordered line events.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/fd_io.hpp"

namespace platform {

struct ChildCommand {
  std::filesystem::path program;  // absolute; not looked up in PATH
  std::vector<std::string> args;  // after argv[0], which is the program path
  // Added to the inherited environment; a name already there is replaced.
  std::vector<std::pair<std::string, std::string>> env;
};

// One line of output, without its '\n', bytes as the child wrote them. A last line
// without '\n' is delivered when the stream ends.
struct Stdout {
  std::string line;
};
struct Stderr {
  std::string line;
};
// Always the last event: after both output streams closed and the process was reaped.
struct Terminated {
  std::optional<int> code;
  std::optional<int> signal;
};
using ChildEvent = std::variant<Stdout, Stderr, Terminated>;

class ChildProcess {
 public:
  // Called on the child's one reader thread, in order. Should the handler throw,
  // no further events are delivered, but the child is still reaped.
  using EventHandler = std::function<void(ChildEvent)>;

  // Starts the child and its reader thread. Errors are the system's text,
  // e.g. "No such file or directory (os error 2)".
  static std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const ChildCommand& command,
                                                                        EventHandler on_event);

  // Closes the child's stdin only; the reader thread runs on until the child ends.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all bytes to the child's stdin; a child that has closed it gives the
  // broken-pipe text rather than a signal.
  std::expected<void, std::string> write_stdin(std::string_view bytes);

  // Sends SIGKILL and returns without waiting; fails once the child was reaped.
  std::expected<void, std::string> kill();

  pid_t pid() const;

  struct Shared;

 private:
  ChildProcess(std::shared_ptr<Shared> shared, util::UniqueFd stdin_fd);

  std::shared_ptr<Shared> shared_;
  util::UniqueFd stdin_fd_;
};

}  // namespace platform

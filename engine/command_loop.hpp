#pragma once
// The long-lived engine's input: one JSON command object per line on stdin.

#include <iosfwd>
#include <string>

namespace engine {

struct JobRequest;
struct RejectedStart;

enum class LoopEnd {
  Shutdown,    // {"cmd":"shutdown"}
  EndOfInput,  // stdin closed: the application is gone
};

// Receives what the lines ask for.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual void start(const JobRequest& request) = 0;
  virtual void reject(const RejectedStart& rejected) = 0;
  virtual void cancel(const std::string& job_id) = 0;
};

// Reads and dispatches commands until shutdown or end of input. A line that is not a
// command gets one "[engine] ignoring …" line in the log.
LoopEnd run_command_loop(std::istream& in, CommandSink& sink);

}  // namespace engine

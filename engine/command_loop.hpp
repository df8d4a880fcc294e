#pragma once
// The long-lived engine's input: one JSON command object per line on stdin.

#include <iosfwd>

namespace engine {

enum class LoopEnd {
  Shutdown,    // {"cmd":"shutdown"}
  EndOfInput,  // stdin closed: the application is gone
};

// Reads and runs commands until shutdown or end of input. A line that is not a JSON
// object, or names no known command, gets one "[engine] ignoring …" line on `diag`.
LoopEnd run_command_loop(std::istream& in, std::ostream& diag);

}  // namespace engine

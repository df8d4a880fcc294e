#pragma once
// The engine started without arguments: it owns state.db, reads command lines until
// shutdown or the end of its input, and runs the jobs they start.

#include <chrono>
#include <iosfwd>

namespace engine {

// Time the running jobs get to record their own end after a shutdown; the native core
// kills the engine 5 s after sending it.
inline constexpr std::chrono::milliseconds kShutdownGrace{2500};

// Returns the exit code. Ends the process itself when a job thread outlives the grace.
int run_long_lived(std::istream& in);

}  // namespace engine

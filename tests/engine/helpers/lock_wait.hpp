#pragma once
// A one-shot run caught while it waits for a book's lock, as a crash or a kill -9
// would catch it.

#include <chrono>
#include <string>
#include <vector>

#include "helpers/engine_process.hpp"

namespace testsupport {

// Starts the one-shot run and kills it (SIGKILL) once it waits for a flock the caller
// holds; true when it was seen waiting within `limit`.
bool kill_while_waiting_for_lock(const std::vector<std::string>& args, const Env& env, std::chrono::milliseconds limit);

}  // namespace testsupport

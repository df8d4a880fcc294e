#pragma once
// Names of our own threads, for diagnostics. Threads we did not name report
// none, so a panic entry can say "<unnamed>".

#include <optional>
#include <string>

namespace util {

// Names the calling thread (also its kernel name, cut to 15 bytes).
void set_thread_name(const std::string& name);

// The name given with set_thread_name on this thread, if any.
std::optional<std::string> thread_name();

}  // namespace util

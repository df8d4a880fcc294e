#pragma once
// Progress of a streaming one-shot run: whole progress lines (contract/progress.hpp) on
// stderr, flushed one by one, since the native core relays each as it arrives.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::oneshot {

// The line, with its line feed: {"phase":…,"done":…,"total":…}.
std::string progress_line(std::string_view phase, std::int64_t done, std::int64_t total);

// Writes the line to `fd` in one write, so that no other output splits it.
void emit_progress(std::string_view phase, std::int64_t done, std::int64_t total, int fd = 2);

}  // namespace engine::oneshot

/*
 * Builds a progress tick as prefixed one-line JSON and writes it to a file descriptor.
 */
#include "engine/oneshot/progress.hpp"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/contract/progress.hpp"
#include "common/fd_io.hpp"

namespace engine::oneshot {

std::string progress_line(std::string_view phase, std::int64_t done, std::int64_t total) {
  // The ordered document keeps the keys as phase, done, total.
  const nlohmann::ordered_json tick = {{"phase", std::string(phase)}, {"done", done}, {"total", total}};
  // Replacing invalid UTF-8 keeps dump from throwing in the middle of a run.
  return std::string(contract::kProgressPrefix) + tick.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
         "\n";
}

void emit_progress(std::string_view phase, std::int64_t done, std::int64_t total, int fd) {
  const std::string line = progress_line(phase, done, total);
  (void)util::write_fully(fd, line);
}

}  // namespace engine::oneshot

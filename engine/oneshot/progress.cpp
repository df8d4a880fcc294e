#include "engine/oneshot/progress.hpp"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

namespace engine::oneshot {

std::string progress_line(std::string_view phase, std::int64_t done, std::int64_t total) {
  const nlohmann::ordered_json tick = {{"phase", std::string(phase)}, {"done", done}, {"total", total}};
  return std::string(kProgressPrefix) + tick.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
         "\n";
}

void emit_progress(std::string_view phase, std::int64_t done, std::int64_t total, int fd) {
  const std::string line = progress_line(phase, done, total);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace engine::oneshot

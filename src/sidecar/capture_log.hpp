#pragma once
// The engine's capture log: one file per start, lines appended whole, never read back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd_io.hpp"

namespace sidecar {

class CaptureLog {
 public:
  // Creates `folder` (and missing parents) 0700 and opens sidecar-<unix seconds>.log
  // in it for appending, created 0600: the log carries the engine's output.
  static std::expected<std::shared_ptr<CaptureLog>, std::string> open(const std::filesystem::path& folder);

  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // Appends `line` and '\n' in one write; a failed write is dropped.
  void append_line(std::string_view line);

 private:
  explicit CaptureLog(util::UniqueFd fd) : fd_(std::move(fd)) {}
  std::mutex mutex_;
  util::UniqueFd fd_;
};

// "[stdout] {}" / "[stderr] {}" with invalid UTF-8 replaced by U+FFFD.
std::string output_line(std::string_view tag, std::string_view bytes);

// "[terminated] code={} signal={} reconciled={}" in Some(n)/None form; `reconciled` is
// absent when the ended engine was not the current one, holds none when the orphan
// update was skipped or failed.
std::string terminated_line(std::optional<int> code, std::optional<int> signal,
                            std::optional<std::optional<std::int64_t>> reconciled);

}  // namespace sidecar

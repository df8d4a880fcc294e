#pragma once
// The engine's own log: every line goes to stderr (the native core captures it) and to
// sidecar.log in the data folder, which keeps three older generations (.1 .2 .3) for
// the bug report. Registered secrets never reach either.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace engine::log {

inline constexpr std::uintmax_t kRotateBytes = 1024 * 1024;
inline constexpr int kOlderGenerations = 3;
inline constexpr std::string_view kRedacted = "[redacted]";

// Starts writing sidecar.log in `data_folder` (none: stderr only). Safe to call again.
void open(std::optional<std::filesystem::path> data_folder, std::uintmax_t rotate_bytes = kRotateBytes);
// Values removed from every later line; values shorter than 6 bytes are ignored, as
// removing them would garble the log without protecting anything.
void add_secrets(const std::vector<std::string>& secrets);

// One line, "[engine] " and the text, on stderr and in sidecar.log; for what the
// native core's capture of the engine's output should keep (complaints, failures).
// Safe from any thread.
void line(std::string_view text);
// The same in sidecar.log only: the engine's ordinary course.
void note(std::string_view text);

template <class... Args>
void write(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void notef(fmt::format_string<Args...> format, Args&&... args) {
  note(fmt::format(format, std::forward<Args>(args)...));
}

// `text` with every registered secret replaced by "[redacted]".
std::string redact(std::string text);

// sidecar.log → .1 → .2 → .3 (the oldest is dropped). Exposed for tests.
void rotate(const std::filesystem::path& log_file);

}  // namespace engine::log

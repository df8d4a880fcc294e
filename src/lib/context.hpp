#pragma once
// The application context: everything the window shell needs, built from
// compiled-in constants once at start-up.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"

namespace lib {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string package_name;
};

struct AppContext {
  std::string csp;  // the configured policy
  PackageInfo package;
  std::vector<std::uint8_t> default_icon_rgba;  // 32 × 32 × 4
  const assets::Table* assets = nullptr;
};

// "major.minor.patch", each a decimal number without leading zeros.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Pure construction from constants; panics (lib::panic) when a constant does not parse.
AppContext build_context(const assets::Table& assets);

// Runs `build` on a new thread with an 8 MiB stack named "generated-context" and
// waits for it. A panic on that thread gives the error. Failing to create the thread
// panics on the caller with "unable to create thread with 8MiB stack".
std::expected<AppContext, std::string> build_context_on_own_thread(std::function<AppContext()> build);

inline constexpr std::string_view kContextThreadName = "generated-context";
inline constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextFailedLine = "the generated application context panicked during its creation";
inline constexpr int kContextFailedExitCode = 101;

// The one stderr line and exit code 101 of a failed context build.
[[noreturn]] void exit_context_failed();

// The RGBA window icon of size × size pixels (none for size <= 0), drawn by code;
// 32 for the window, larger ones written as PNGs at install.
std::vector<std::uint8_t> draw_icon(int size);

}  // namespace lib

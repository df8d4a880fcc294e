#pragma once
// The application context: everything the window shell needs, built from
// compiled-in constants once at start-up.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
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

// Pure construction from constants; panics (lib::panic) when a constant does not parse.
AppContext build_context(const assets::Table& assets);

// Runs `build` on a new thread with an 8 MiB stack named "generated-context" and
// waits for it. A panic on that thread gives the error. Failing to create the thread
// panics on the caller with "unable to create thread with 8MiB stack".
std::expected<AppContext, std::string> build_context_on_own_thread(std::function<AppContext()> build);

// The one stderr line and exit code 101 of a failed context build.
[[noreturn]] void exit_context_failed();

// The 32 × 32 RGBA window icon, drawn by code; also written as PNGs at install.
std::vector<std::uint8_t> draw_icon(int size);

}  // namespace lib

#pragma once
// The own endpoint's settings as the engine receives them (TARNO_CUSTOM_*), checked and
// clamped again: the key store is a hand-editable file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine::providers {

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

inline constexpr std::string_view kBadCustomBaseUrl =
    "The own endpoint's address {} is not an http or https address with a host name.";
inline constexpr std::string_view kCustomUrlCredentials =
    "The own endpoint's address carries a user name or password; move the key into the key field.";

struct CustomEndpoint {
  std::string base_url;  // trailing "/" removed
  bool cloud = false;
  std::chrono::seconds timeout{1800};
  int parallel = 1;
  int max_blocks = 16;
  int retries = 2;
  std::chrono::seconds min_wait{0};
  bool stream = false;
  std::int64_t max_tokens = 8000;
  std::optional<std::string> reasoning;  // "none", "low", "medium" or "high"; none = automatic
};

// None when no address is set; an error text when the address is unusable.
std::expected<std::optional<CustomEndpoint>, std::string> read_custom_endpoint(const EnvLookup& env);

// Plain decimal, optional "+", within 32 bits unsigned; anything else is none.
std::optional<std::uint32_t> parse_setting_number(std::string_view text);

}  // namespace engine::providers

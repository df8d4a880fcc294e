#pragma once
// The provider status feed: per provider the state of its realtime and batch APIs, for
// the providers the user holds a key for, sorted by name.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feeds/service.hpp"

namespace provider_status {

inline constexpr std::string_view kCacheName = "status_cache.json";
inline constexpr std::size_t kMaxBytes = 65536;

struct ProviderStatus {
  std::string checked_at;
  std::string source;
  std::string realtime;
  std::optional<std::string> batch;
  bool combined = false;
  bool readable = false;
  std::optional<std::string> incident;
};
void to_json(nlohmann::ordered_json& j, const ProviderStatus& status);

using Entries = std::vector<std::pair<std::string, ProviderStatus>>;

struct StatusResult {
  Entries providers;
  std::string generated_at;
  bool from_cache = false;
  double fetched_at = 0;
};
void to_json(nlohmann::ordered_json& j, const StatusResult& result);

std::string sane_state(std::string_view state);

// None when the text is not a usable feed (unreadable, or a schema other than 1).
std::optional<std::pair<Entries, std::string>> parse_and_filter(std::string_view text,
                                                                const std::vector<std::string>& keyed);

StatusResult fetch_provider_status(const feeds::Service& service, std::string_view version,
                                   const std::vector<std::string>& keyed);

}  // namespace provider_status

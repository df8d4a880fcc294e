#pragma once
// The news feed: the notices that concern this user, published and not expired, meant
// for this version and for everyone or for a provider the user holds a key for.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feeds/service.hpp"

namespace news {

inline constexpr std::string_view kCacheName = "news_cache.json";
inline constexpr std::size_t kMaxBytes = 262144;

struct NewsItem {
  std::string id;
  std::string published_at;
  std::optional<std::string> expires_at;
  std::string severity;
  std::vector<std::string> providers;
  std::optional<std::string> min_app_version;
  std::optional<std::string> max_app_version;
  std::map<std::string, std::string> title;
  std::map<std::string, std::string> body;
  std::optional<std::string> link;
  double published_epoch = 0;
};
void to_json(nlohmann::ordered_json& j, const NewsItem& item);

struct NewsResult {
  std::vector<NewsItem> items;
  bool from_cache = false;
  double fetched_at = 0;
};
void to_json(nlohmann::ordered_json& j, const NewsResult& result);

struct NewsFeed {
  std::uint32_t schema = 0;
  std::vector<NewsItem> items;
};
// None when the text is not a feed: one malformed item spoils the whole document.
std::optional<NewsFeed> parse_feed(std::string_view text);

std::vector<NewsItem> parse_and_filter(std::string_view text, std::string_view version,
                                       const std::vector<std::string>& keyed, double now);
bool item_is_visible(const NewsItem& item, std::string_view version, const std::vector<std::string>& keyed,
                     double now);

std::optional<double> iso_to_epoch(std::string_view text);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text);
std::optional<std::strong_ordering> version_cmp(std::string_view a, std::string_view b);
inline std::string default_severity() { return "notice"; }

// The command's work: fetch, cache what parses, fall back to the cache when offline.
NewsResult fetch_news(const feeds::Service& service, std::string_view version, const std::vector<std::string>& keyed);

// The key-store accounts that hold a key.
std::vector<std::string> keyed_providers();

}  // namespace news

#pragma once
// The plumbing both feeds share: one bounded GET that yields the body or nothing, and
// one small cache file per feed in the application folder holding the last good text.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace net_cache {

struct CacheFile {
  double fetched_at = 0;
  std::string raw;
};

struct FetchOptions {
  std::string_view version;         // for the User-Agent
  std::chrono::seconds timeout{10};  // connecting, sending and the whole body
  std::size_t max_bytes = 0;         // a body of exactly this size is taken
  std::optional<std::string> ca_file;
};

// The body of a 2xx answer when it fits `max_bytes` and is UTF-8; nothing on any other
// outcome. Redirects are followed to https addresses only.
std::optional<std::string> fetch_text(const std::string& url, const FetchOptions& options);

// `name` in the application folder; the bare name when that folder is unknown.
std::filesystem::path cache_path(std::string_view name);

std::optional<CacheFile> read_cache(std::string_view name);
// Read strictly: both keys required, neither twice, nothing but blanks after the object.
std::optional<CacheFile> parse_cache(std::string_view text);

// Replaces the cache file whole through "<name>.tmp"; every failure is swallowed.
void write_cache(std::string_view name, std::string_view raw);

}  // namespace net_cache

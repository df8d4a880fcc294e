#pragma once
// Reading from the web for the pile: only http and https, also after redirects, each
// read bounded in size and time. Pictures named by an article's markup may not reach
// this computer or a private network, unless the user named that very address for the
// article itself.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace engine::collect {

inline constexpr std::string_view kOnlyHttp = "only http and https addresses can be read, not {}";
inline constexpr std::string_view kBadAddress = "{} is not a web address";
inline constexpr std::string_view kPrivateAddress = "{} points at this computer or a private network";
inline constexpr std::string_view kTooLarge = "{} is larger than {} MB";
inline constexpr std::string_view kHttpStatus = "{} answered HTTP {}";
inline constexpr std::string_view kFetchFailed = "{} could not be read: {}";

struct FetchLimits {
  std::size_t max_bytes;
  std::chrono::seconds timeout;
  // Connections to loopback, private and link-local addresses are refused.
  bool public_only;
};
inline constexpr FetchLimits kPageLimits{8u << 20, std::chrono::seconds(30), false};
inline constexpr FetchLimits kPictureLimits{10u << 20, std::chrono::seconds(20), true};

struct Fetched {
  std::string body;
  std::string url;           // the address finally read, after redirects
  std::string content_type;  // as the server gave it
};

// The address's scheme in lower case, "" when it has none; its host for http(s).
struct Address {
  std::string scheme, host;
};
std::expected<Address, std::string> parse_address(std::string_view url);

// `url` against `base` (an http(s) page), or `url` itself when it is absolute.
std::string resolve_address(std::string_view url, std::string_view base);

std::expected<Fetched, std::string> fetch(std::string_view url, const FetchLimits& limits);

}  // namespace engine::collect

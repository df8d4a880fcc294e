/*
 * Reads the custom endpoint's environment variables into a CustomEndpoint. Only a bad address is
 * an error; other unreadable values fall back to defaults, which depend on whether the mode is
 * cloud, and numbers out of range are pulled to the nearest limit.
 */
#include "engine/providers/custom_endpoint.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "common/endpoint_url.hpp"
#include "common/errors.hpp"

namespace engine::providers {

namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Text that is no number gives `automatic`, which is not clamped itself and so may lie outside
// lo..hi. Clamping in 64 bits comes before the narrowing to int, so 4000000000 ends at `hi` and
// does not wrap.
int clamp_setting(std::optional<std::string> text, int lo, int hi, int automatic) {
  if (!text) return automatic;
  const auto n = parse_setting_number(*text);
  if (!n) return automatic;
  return static_cast<int>(std::clamp<std::int64_t>(*n, lo, hi));
}

}  // namespace

std::optional<std::uint32_t> parse_setting_number(std::string_view text) {
  text = trim(text);
  // from_chars takes no plus sign, hence its removal. It takes no minus for an unsigned type
  // either, so "-5" is none, as is "12x", which leaves text unread.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

std::expected<std::optional<CustomEndpoint>, std::string> read_custom_endpoint(const EnvLookup& env) {
  const auto raw_url = env("TARNO_CUSTOM_BASE_URL");
  // An unset or blank address means no custom endpoint, which is not an error.
  if (!raw_url || trim(*raw_url).empty()) return std::nullopt;
  std::string url(trim(*raw_url));
  // The key store is hand-editable: the address is checked again as a save checks it.
  if (const auto parsed = util::endpoint::parse_endpoint_url(url); !parsed) {
    if (parsed.error() == util::endpoint::UrlFault::Credentials) return std::unexpected(std::string(kCustomUrlCredentials));
    return std::unexpected(fmt::format(fmt::runtime(kBadCustomBaseUrl), util::debug_quoted(url)));
  }
  while (url.ends_with('/')) url.pop_back();

  CustomEndpoint e;
  e.base_url = url;
  e.cloud = env("TARNO_CUSTOM_MODE") == std::optional<std::string>("cloud");
  const int auto_blocks = e.cloud ? 32 : 16;
  const std::int64_t base_tokens = e.cloud ? 12000 : 8000;
  e.timeout = std::chrono::seconds(clamp_setting(env("TARNO_CUSTOM_TIMEOUT_S"), 30, 7200, e.cloud ? 600 : 1800));
  e.parallel = clamp_setting(env("TARNO_CUSTOM_PARALLEL"), 1, 8, e.cloud ? 6 : 1);
  e.max_blocks = clamp_setting(env("TARNO_CUSTOM_MAX_BLOCKS"), 4, 32, auto_blocks);
  e.retries = clamp_setting(env("TARNO_CUSTOM_RETRIES"), 0, 3, 2);
  e.min_wait = std::chrono::seconds(clamp_setting(env("TARNO_CUSTOM_MIN_WAIT_S"), 0, 300, 0));
  e.stream = env("TARNO_CUSTOM_STREAM").transform([](const std::string& v) { return trim(v) == "on"; }).value_or(false);
  // The answer must hold the paragraphs of one request: at least base × blocks ÷ default blocks.
  const std::int64_t blocks_need = (e.max_blocks * base_tokens + auto_blocks - 1) / auto_blocks;
  // 0 can stand for "not set" because any number given is clamped to at least 4000.
  const int set_tokens = clamp_setting(env("TARNO_CUSTOM_MAX_TOKENS"), 4000, 128000, 0);
  e.max_tokens = std::max<std::int64_t>(set_tokens ? set_tokens : base_tokens, blocks_need);
  if (const auto r = env("TARNO_CUSTOM_REASONING")) {
    const std::string_view word = trim(*r);
    if (word == "none" || word == "low" || word == "medium" || word == "high") e.reasoning = std::string(word);
  }
  return e;
}

}  // namespace engine::providers

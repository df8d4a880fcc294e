#include "engine/providers/custom_endpoint.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/errors.hpp"

namespace engine::providers {

namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool has_control(std::string_view s) {
  return std::ranges::any_of(s, [](unsigned char c) { return c < 0x21 || c == 0x7F; });
}

std::optional<std::array<int, 4>> ipv4(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = std::min(host.find('.', at), host.size());
    const std::string_view group = host.substr(at, end - at);
    if (group.empty() || group.size() > 3) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(group.data(), group.data() + group.size(), parts[static_cast<std::size_t>(i)]);
    if (ec != std::errc{} || ptr != group.data() + group.size() || parts[static_cast<std::size_t>(i)] > 255)
      return std::nullopt;
    if ((i < 3) != (end < host.size())) return std::nullopt;
    at = end + 1;
  }
  return parts;
}

bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int clamp_setting(std::optional<std::string> text, int lo, int hi, int automatic) {
  if (!text) return automatic;
  const auto n = parse_setting_number(*text);
  if (!n) return automatic;
  return static_cast<int>(std::clamp<std::int64_t>(*n, lo, hi));
}

}  // namespace

std::optional<std::uint32_t> parse_setting_number(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::string> url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, std::min(rest.find(':'), rest.size()));
  }
  if (host.empty()) return std::nullopt;
  return lower(host);
}

bool is_local_host(std::string_view host_text) {
  const std::string host = lower(host_text);
  if (host == "localhost" || host == "host.docker.internal" || host == "host.containers.internal") return true;
  if (host.ends_with(".local") || host.ends_with(".localhost") || host.ends_with(".ts.net")) return true;
  if (const auto ip = ipv4(host)) {
    const auto [a, b, c, d] = *ip;
    (void)c;
    (void)d;
    return a == 127 || a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127) || (a == 0 && b == 0 && c == 0 && d == 0);
  }
  if (host.find(':') != std::string::npos) {
    if (host == "::1" || host == "::") return true;
    if (host.size() >= 4 && (host.starts_with("fc") || host.starts_with("fd")) && hex(host[2]) && hex(host[3]) &&
        (host.size() == 4 || host[4] == ':'))
      return true;
    if (host.size() >= 4 && host.starts_with("fe") && std::string_view("89ab").find(host[2]) != std::string_view::npos &&
        hex(host[3]))
      return true;
  }
  return false;
}

std::expected<std::optional<CustomEndpoint>, std::string> read_custom_endpoint(const EnvLookup& env) {
  const auto raw_url = env("TARNO_CUSTOM_BASE_URL");
  if (!raw_url || trim(*raw_url).empty()) return std::nullopt;
  std::string url(trim(*raw_url));
  const std::string scheme = lower(url.substr(0, std::min(url.find("://"), url.size())));
  const auto host = url_host(url);
  if ((scheme != "http" && scheme != "https") || has_control(url) || !host) {
    // An address with credentials fails url_host; say why rather than call it malformed.
    const auto scheme_end = url.find("://");
    if (scheme_end != std::string::npos) {
      const std::string_view authority = std::string_view(url).substr(scheme_end + 3);
      if (authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size())).find('@') !=
          std::string_view::npos)
        return std::unexpected(std::string(kCustomUrlCredentials));
    }
    return std::unexpected(fmt::format(fmt::runtime(kBadCustomBaseUrl), util::debug_quoted(url)));
  }
  while (url.ends_with('/')) url.pop_back();

  CustomEndpoint e;
  e.base_url = url;
  e.cloud = env("TARNO_CUSTOM_MODE") == std::optional<std::string>("cloud");
  e.local_host = is_local_host(*host);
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
  const int set_tokens = clamp_setting(env("TARNO_CUSTOM_MAX_TOKENS"), 4000, 128000, 0);
  e.max_tokens = std::max<std::int64_t>(set_tokens ? set_tokens : base_tokens, blocks_need);
  if (const auto r = env("TARNO_CUSTOM_REASONING")) {
    const std::string_view word = trim(*r);
    if (word == "none" || word == "low" || word == "medium" || word == "high") e.reasoning = std::string(word);
  }
  return e;
}

}  // namespace engine::providers

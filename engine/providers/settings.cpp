/*
 * Builds the provider settings from a lookup function, so the same parsing serves the process
 * environment and any other source of variables. For each provider it sorts the key into usable or
 * faulty and settles the base address, then reads the test overrides and the own endpoint. Bad
 * values do not stop the build: they are recorded as a problem or note, or the default stays.
 */
#include "engine/providers/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "common/endpoint_url.hpp"

namespace engine::providers {

namespace {

// Taking each byte as unsigned lets UTF-8 bytes from 0x80 up pass; as signed chars they would be
// negative and count as below 0x20.
bool has_control(std::string_view s) {
  return std::ranges::any_of(s, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

bool is_loopback_url(std::string_view url) { return util::endpoint::is_loopback_http(url); }

ProviderSettings ProviderSettings::from_environment() {
  return from([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

ProviderSettings ProviderSettings::from(const EnvLookup& env) {
  ProviderSettings s;
  for (const Provider p : kAllProviders) {
    const ProviderInfo& i = info(p);
    if (auto key = env(i.key_variable); key && !key->empty()) {
      // Recorded before the check, so that a faulty key is redacted as well, and before the move
      // below empties the string.
      s.secrets.push_back(*key);
      // A line break in a header value would let the key's text write further headers.
      if (has_control(*key)) s.key_problems[p] = fmt::format(fmt::runtime(kKeyHasControlCharacters), i.key_variable);
      else s.keys[p] = std::move(*key);
    }
    if (p == Provider::Custom) continue;
    std::string base(i.default_base_url);
    if (auto test_url = env(i.test_base_url_variable); test_url && !test_url->empty()) {
      if (is_loopback_url(*test_url)) base = *test_url;
      else s.notes.push_back(fmt::format("ignoring {}: not a loopback address", i.test_base_url_variable));
    }
    while (base.ends_with('/')) base.pop_back();
    // Request paths are appended with their own leading slash, as in "/messages".
    s.base_urls[p] = std::move(base);
  }
  // Tests cut the longest wait for a reply so that a hung one shows in seconds.
  if (auto t = env("TARNO_TEST_PROVIDER_TIMEOUT_S")) {
    int seconds = 0;
    // Capped at 600 s, the default, so the variable can shorten the wait but not lengthen it.
    // Zero, negative or unreadable values leave the default.
    if (std::from_chars(t->data(), t->data() + t->size(), seconds).ec == std::errc{} && seconds > 0)
      s.timeout = std::chrono::seconds(std::min(seconds, 600));
  }
  if (auto f = env("TARNO_TEST_PROVIDER_TIME_SCALE")) {
    double factor = 0;
    if (std::from_chars(f->data(), f->data() + f->size(), factor).ec == std::errc{} && factor > 0 && factor <= 1)
      s.time_scale = factor;
  }
  if (auto custom = read_custom_endpoint(env)) s.custom = std::move(*custom);
  else s.custom_problem = custom.error();
  return s;
}

}  // namespace engine::providers

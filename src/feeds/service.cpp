/*
 * Decides which address the feeds are fetched from: the configured one, or a loopback server named
 * in the environment. The extra certificate is looked at only once such an address is accepted.
 */
#include "feeds/service.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/endpoint_url.hpp"
#include "config/app_config.hpp"

namespace feeds {

namespace {

bool loopback_test_address(std::string_view text) {
  auto url = util::endpoint::parse_endpoint_url(text);
  if (!url) return false;
  // Plain http has its own loopback check; other schemes are judged by the host alone.
  if (url->scheme == "http") return util::endpoint::is_loopback_http(text);
  return url->host == "127.0.0.1" || url->host == "localhost" || url->host == "[::1]";
}

}  // namespace

Service service() {
  Service out{std::string(config::service_url()), std::nullopt};
  if (const char* test = std::getenv("TARNO_TEST_SERVICE_URL"); test && loopback_test_address(test)) {
    out.base_url = test;
    if (const char* ca = std::getenv("TARNO_TEST_SERVICE_CA"); ca && *ca) out.ca_file = ca;
  }
  while (out.base_url.ends_with('/')) out.base_url.pop_back();
  return out;
}

std::string user_agent(std::string_view version) { return fmt::format("Tarno/{}", version); }

}  // namespace feeds

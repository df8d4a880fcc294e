#pragma once
// A provider address read once by libcurl's own URL parser, so that what we check is what
// libcurl connects to, and the one rule both programs keep for keys: over https anywhere,
// over plain http only to this machine, judged on the addresses the host resolves to.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/curl_easy.hpp"

namespace util::endpoint {

enum class UrlFault {
  ControlCharacter,  // a line break or other control character anywhere
  Malformed,         // libcurl cannot read it
  Scheme,            // not http or https
  Credentials,       // a user name or password before the host
  Fragment,          // a "#": the path appended after it would never be sent
  NoHost,
};

struct EndpointUrl {
  std::string url;     // libcurl's writing: scheme in lower case, numeric hosts in dotted form
  std::string scheme;  // "http" or "https"
  std::string host;    // an IPv6 literal in brackets
  std::string port;    // as given, else the scheme's
};

std::expected<EndpointUrl, UrlFault> parse_endpoint_url(std::string_view text);

// How a request carrying a key reaches its address. Over http the host is resolved, every
// address must be loopback, and libcurl is pinned to exactly those addresses, with no
// proxy, so that neither a second lookup nor a proxy can carry the key elsewhere.
struct KeyRoute {
  std::string url;  // what to hand to libcurl
  // Over http: the CURLOPT_RESOLVE entry ("host:port:addr,…"), or empty for an IPv6
  // literal, which libcurl never looks up; none over https.
  std::optional<std::string> pin;
};

// None when a key may not travel there: plain http to a host that resolves to anything
// but this machine, or to nothing at all.
std::optional<KeyRoute> key_route(const EndpointUrl& url);

// An http address whose host resolves to this machine only (what tests may put in place
// of a provider's own address).
bool is_loopback_http(std::string_view text);

// Sets a route's pin on `curl` and keeps it clear of any proxy; `holder` owns the entry
// and must outlive the transfer.
bool apply_pin(CURL* curl, const std::string& pin, util::curl::HeaderList& holder);

}  // namespace util::endpoint

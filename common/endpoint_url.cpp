/*
 * Takes an endpoint address apart and decides whether a key may be sent to it. parse_endpoint_url
 * judges the written text first, then lets libcurl parse it, and names the reason for a refusal.
 * key_route takes that result: https passes as it is, while http must resolve to loopback
 * addresses alone. Those addresses become the pin that apply_pin sets on the curl handle, so that
 * the connection uses the ones checked here and not the answer of a second lookup.
 * is_loopback_http runs the first two steps for a plain yes or no.
 */
#include "common/endpoint_url.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace util::endpoint {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Copies the part and frees libcurl's own string. nullopt stands for an absent part as well as for
// a failed read.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text before the first ":" when it has a scheme's form (RFC 3986: a letter, then
// letters, digits, "+", "-" or ".").
std::optional<std::string_view> written_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(scheme.front())) return std::nullopt;
  const bool formed = std::ranges::all_of(scheme, [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  return formed ? std::optional(scheme) : std::nullopt;
}

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

// The numeric form libcurl takes in a CURLOPT_RESOLVE list: IPv6 in brackets.
std::optional<std::string> numeric(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text))
      return std::nullopt;
    return std::string(text);
  }
  // key_route calls this only after is_loopback, which refuses other families, so what is left is
  // IPv6.
  if (!inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text))
    return std::nullopt;
  return "[" + std::string(text) + "]";
}

}  // namespace

std::expected<EndpointUrl, UrlFault> parse_endpoint_url(std::string_view text) {
  // As unsigned char, UTF-8 bytes from 0x80 up do not turn negative and pass for control
  // characters.
  if (std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
    return std::unexpected(UrlFault::ControlCharacter);
  // Judged on the text as written: libcurl would refuse "javascript:…" only for its slashes.
  const auto scheme = written_scheme(text);
  if (!scheme) return std::unexpected(UrlFault::Malformed);
  if (const std::string s = lower(*scheme); s != "http" && s != "https") return std::unexpected(UrlFault::Scheme);
  // libcurl reads "http:///v1" as the host "v1" and "http:/h" as the host "h"; we want
  // the host where it is written.
  const std::string_view rest = text.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return std::unexpected(UrlFault::Malformed);
  // The size test comes first so that rest[2] exists.
  if (rest.size() == 2 || std::string_view("/?#").find(rest[2]) != std::string_view::npos)
    return std::unexpected(UrlFault::NoHost);

  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(UrlFault::Malformed);
  // The text holds no NUL by now, as control characters were refused, so c_str() passes it on
  // uncut.
  const CURLUcode set = curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (set == CURLUE_NO_HOST) return std::unexpected(UrlFault::NoHost);
  if (set == CURLUE_BAD_LOGIN || set == CURLUE_BAD_USER || set == CURLUE_BAD_PASSWORD)
    return std::unexpected(UrlFault::Credentials);
  if (set != CURLUE_OK) return std::unexpected(UrlFault::Malformed);

  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD) || part(u.get(), CURLUPART_OPTIONS))
    return std::unexpected(UrlFault::Credentials);
  // libcurl drops an empty fragment; the "#" still cuts off whatever is appended.
  if (part(u.get(), CURLUPART_FRAGMENT) || text.find('#') != std::string_view::npos)
    return std::unexpected(UrlFault::Fragment);

  EndpointUrl out;
  auto url = part(u.get(), CURLUPART_URL);
  auto scheme_read = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!url || !scheme_read || !port) return std::unexpected(UrlFault::Malformed);
  if (!host || host->empty() || *host == "[]") return std::unexpected(UrlFault::NoHost);
  out.url = std::move(*url);
  out.scheme = std::move(*scheme_read);
  out.host = std::move(*host);
  out.port = std::move(*port);
  return out;
}

// The second member says how the address is fixed: nullopt for https, an empty string for an IPv6
// literal, otherwise an entry for CURLOPT_RESOLVE.
std::optional<KeyRoute> key_route(const EndpointUrl& url) {
  if (url.scheme == "https") return KeyRoute{url.url, std::nullopt};
  if (url.scheme != "http") return std::nullopt;

  const bool literal_v6 = url.host.starts_with('[');
  // getaddrinfo takes no brackets: "[::1]" has 5 characters, so substr(1, 3) leaves "::1".
  const std::string name = literal_v6 ? url.host.substr(1, url.host.size() - 2) : url.host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), url.port.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
  const std::unique_ptr<addrinfo, AddrInfoDeleter> owner(found);

  std::vector<std::string> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // One address off loopback refuses the whole host, since a connection could pick any address
    // of the list.
    if (!a->ai_addr || !is_loopback(a->ai_addr)) return std::nullopt;
    auto text = numeric(a->ai_addr);
    if (!text) return std::nullopt;
    if (std::ranges::find(addresses, *text) == addresses.end()) addresses.push_back(std::move(*text));
  }
  if (addresses.empty()) return std::nullopt;

  // libcurl never looks up an IPv6 literal, and its pin list cannot name one.
  if (literal_v6) return KeyRoute{url.url, std::string()};
  std::string pin = url.host + ":" + url.port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) pin += (i ? "," : "") + addresses[i];
  return KeyRoute{url.url, std::move(pin)};
}

bool is_loopback_http(std::string_view text) {
  const auto url = parse_endpoint_url(text);
  // For an http address this does a name lookup, so it can block, and its answer can change
  // between calls.
  return url && url->scheme == "http" && key_route(*url);
}

// libcurl does not copy the CURLOPT_RESOLVE list, so holder must outlive the transfer. Entries
// already in holder would go into that list as well, so keep it apart from the request's headers.
bool apply_pin(CURL* curl, const std::string& pin, util::curl::HeaderList& holder) {
  // An http_proxy in the environment would get the key in clear, loopback or not.
  if (curl_easy_setopt(curl, CURLOPT_NOPROXY, "*") != CURLE_OK) return false;
  // An IPv6 literal needs no pin, yet the proxy bypass above still covers it.
  if (pin.empty()) return true;
  if (!util::curl::append_header(holder, pin)) return false;
  return curl_easy_setopt(curl, CURLOPT_RESOLVE, holder.get()) == CURLE_OK;
}

}  // namespace util::endpoint

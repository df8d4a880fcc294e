/*
 * Reads one web address with libcurl under a byte and time limit and hands back the body, the
 * final address and the content type. A read goes through fetch, which puts the first address and
 * each redirect target through parse_address before a request is made for it. During a request
 * libcurl calls open_socket with the resolved address, and the two sides share a Guard, so fetch
 * can tell a refused address from an ordinary connection failure. Failures come back as finished
 * message texts.
 */
#include "engine/collect/web_fetch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/curl_easy.hpp"
#include "common/errors.hpp"

namespace engine::collect {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Gives an empty string both for a part the address lacks and for an error. libcurl hands over the
// text it allocated, so it is copied first and then released with curl_free.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 0x7F would be where char is signed.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool private_v4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
         in(0xC0A80000, 16) || in(0x64400000, 10) || in(0xC0000000, 24) || a >= 0xE0000000;
}

bool private_address(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return private_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  // A family that is neither IPv4 nor IPv6 counts as private, so a public_only read refuses it.
  if (address->sa_family != AF_INET6) return true;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return private_v4(ntohl(v4));
  }
  // The last mask ignores the lowest bit of the first byte, so both 0xFC and 0xFD match.
  return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
         IN6_IS_ADDR_SITELOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a) || (a.s6_addr[0] & 0xFE) == 0xFC;
}

// The loop in fetch counts from 0 to 5, so at most six requests are made; a redirect in the sixth
// answer ends in "too many redirects".
constexpr int kMaxRedirects = 5;

struct Guard {
  bool public_only = false;
  bool refused = false;
};

// Every connection, the first and those of redirects, passes here with the address
// the name resolved to: a check of the name alone would miss a name that leads home.
curl_socket_t open_socket(void* data, curlsocktype, curl_sockaddr* address) {
  auto* guard = static_cast<Guard*>(data);
  if (guard->public_only && private_address(&address->addr)) {
    // Stays set for the whole request. One private address is enough to fail the read, even if
    // libcurl goes on to another address of the same name.
    guard->refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// Judges the text before the first colon as a scheme, then lets libcurl parse the whole.
// "example.com:8080" is therefore refused as scheme "example.com:", while "example.com/page" has
// no colon and fails in the parser, which is not told to guess a scheme.
std::expected<Address, std::string> parse_address(std::string_view text) {
  // The scheme is judged before anything else reads the address.
  const auto colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(text.front())) &&
      std::ranges::all_of(text.substr(0, colon), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '.' || c == '-';
      })) {
    const std::string scheme = lower(std::string(text.substr(0, colon)));
    if (scheme != "http" && scheme != "https")
      return std::unexpected(fmt::format(fmt::runtime(kOnlyHttp), util::debug_quoted(scheme + ":")));
  }
  Url url(curl_url());
  if (!url) return std::unexpected(fmt::format(fmt::runtime(kBadAddress), util::debug_quoted(text)));
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected(fmt::format(fmt::runtime(kBadAddress), util::debug_quoted(text)));
  Address address{lower(part(url.get(), CURLUPART_SCHEME)), lower(part(url.get(), CURLUPART_HOST))};
  if (address.scheme != "http" && address.scheme != "https")
    return std::unexpected(fmt::format(fmt::runtime(kOnlyHttp), util::debug_quoted(address.scheme + ":")));
  if (address.host.empty()) return std::unexpected(fmt::format(fmt::runtime(kBadAddress), util::debug_quoted(text)));
  return address;
}

std::string resolve_address(std::string_view url, std::string_view base) {
  Url parsed(curl_url());
  if (!parsed) return std::string(url);
  const std::string b(base), u(url);
  if (!b.empty()) curl_url_set(parsed.get(), CURLUPART_URL, b.c_str(), 0);
  if (curl_url_set(parsed.get(), CURLUPART_URL, u.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::string(url);
  return part(parsed.get(), CURLUPART_URL);
}

std::expected<Fetched, std::string> fetch(std::string_view url, const FetchLimits& limits) {
  if (auto address = parse_address(url); !address) return std::unexpected(address.error());
  const std::string shown = util::debug_quoted(url);
  std::string current(url);
  // One deadline covers all hops: with a 20 second limit, a first hop of 15 seconds leaves 5 for
  // the rest.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  // Redirects are followed here, one hop at a time, so that each new address is judged
  // like the first.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no time limit.
    if (left.count() <= 0) return std::unexpected(fmt::format(fmt::runtime(kFetchFailed), shown, "timed out"));
    util::curl::Easy easy = util::curl::new_easy();
    if (!easy) return std::unexpected(fmt::format(fmt::runtime(kFetchFailed), shown, "out of memory"));
    CURL* c = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    // Body and guard are new for each hop, so the text of a redirect answer never mixes with the
    // final page.
    util::curl::BoundedBody body{limits.max_bytes, {}, false};
    Guard guard{limits.public_only, false};
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // With following switched off, libcurl still reports the target through CURLINFO_REDIRECT_URL,
    // which the loop uses below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Tarno");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Stops a read whose announced length is already too large; the bounded body covers answers
    // that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &util::curl::append_bounded);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &guard);
    const CURLcode code = curl_easy_perform(c);
    // Tested before the result code, which would show only a connection failure. It names the
    // current hop's address, since a redirect may have led there.
    if (guard.refused) return std::unexpected(fmt::format(fmt::runtime(kPrivateAddress), util::debug_quoted(current)));
    if (body.over || code == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected(fmt::format(fmt::runtime(kTooLarge), shown, limits.max_bytes >> 20));
    if (code != CURLE_OK)
      return std::unexpected(
          fmt::format(fmt::runtime(kFetchFailed), shown, errbuf[0] ? errbuf : curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
    // A 3xx answer without a target, such as 304, falls through to the status error below.
    if (status >= 300 && status < 400 && redirect) {
      if (auto next = parse_address(redirect); !next) return std::unexpected(next.error());
      // The redirect text belongs to the easy handle, which ends with this iteration, so it has to
      // be copied here.
      current = redirect;
      continue;
    }
    if (status < 200 || status >= 300) return std::unexpected(fmt::format(fmt::runtime(kHttpStatus), shown, status));
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    return Fetched{std::move(body.text), current, type ? type : ""};
  }
  return std::unexpected(fmt::format(fmt::runtime(kFetchFailed), shown, "too many redirects"));
}

}  // namespace engine::collect

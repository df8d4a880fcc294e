// Provider addresses as libcurl reads them, and where a key may travel. Hosts are numeric
// or "localhost" (from the hosts file) so that no row asks a name server.
#include "common/endpoint_url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>

namespace {

using util::endpoint::UrlFault;

// One table covers both outcomes of parse_endpoint_url: an address rewritten in normal form with
// its parts, or the one fault that refuses it.
TEST(EndpointUrl, IsReadAsLibcurlReadsItAndRefusedWhenUnusable) {
  struct Case {
    // A std::string and not a char pointer, because one row carries a NUL inside its 13 bytes and
    // would otherwise end there, looking like a good address.
    std::string text;
    // The alternative held picks the branch in the loop below. The port is text and is filled in
    // from the scheme when the address names none, 80 or 443, while the url itself gets no port
    // added.
    std::variant<UrlFault, std::array<std::string, 4>> expected;  // url, scheme, host, port
  };
  using P = std::array<std::string, 4>;
  // Short and numeric hosts come out as dotted addresses: 2130706433 is 127 * 2^24 + 1, so
  // 127.0.0.1. In "localhost:8080/v1" the part before the colon reads as a scheme, hence Scheme,
  // whereas "h/v1" has none and is Malformed.
  const Case cases[] = {
      {"HTTP://203.0.113.7:8080/v1", P{"http://203.0.113.7:8080/v1", "http", "203.0.113.7", "8080"}},
      {"hTTp://remote.example/v1", P{"http://remote.example/v1", "http", "remote.example", "80"}},
      {"http://127.1/v1", P{"http://127.0.0.1/v1", "http", "127.0.0.1", "80"}},
      {"http://2130706433:9/v1", P{"http://127.0.0.1:9/v1", "http", "127.0.0.1", "9"}},
      {"http://[::ffff:127.0.0.1]/v1", P{"http://[::ffff:127.0.0.1]/v1", "http", "[::ffff:127.0.0.1]", "80"}},
      {"http://[::1]:11434/v1", P{"http://[::1]:11434/v1", "http", "[::1]", "11434"}},
      {"HTTPS://api.example.com/v1", P{"https://api.example.com/v1", "https", "api.example.com", "443"}},
      {"http://h/v1?x=1", P{"http://h/v1?x=1", "http", "h", "80"}},
      {"ftp://203.0.113.7/v1", UrlFault::Scheme},
      {"javascript:alert(1)", UrlFault::Scheme},
      {"file:///etc/passwd", UrlFault::Scheme},
      {"localhost:8080/v1", UrlFault::Scheme},
      {"h/v1", UrlFault::Malformed},
      {"http:/h/v1", UrlFault::Malformed},
      {"http://h/v 1", UrlFault::Malformed},
      {"http://h/v1\r\nX-Injected: yes", UrlFault::ControlCharacter},
      {"http://h/v1\n", UrlFault::ControlCharacter},
      {std::string("http://h/v1\0x", 13), UrlFault::ControlCharacter},
      {"http://h/v1#models", UrlFault::Fragment},
      {"http://h/v1#", UrlFault::Fragment},
      {"http://user:pw@h/v1", UrlFault::Credentials},
      {"http://user@h/v1", UrlFault::Credentials},
      {"http:///v1", UrlFault::NoHost},
      {"http://:8080/v1", UrlFault::NoHost},
      {"http://", UrlFault::NoHost},
      {"https://?x", UrlFault::NoHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = util::endpoint::parse_endpoint_url(c.text);
    if (const auto* fault = std::get_if<UrlFault>(&c.expected)) {
      // The streamed url->url is evaluated only when the assertion fails, which is when a parsed
      // address exists to be read.
      ASSERT_FALSE(url) << url->url;
      EXPECT_EQ(url.error(), *fault);
      // The row holds no array in this case, so the std::get below would throw.
      continue;
    }
    const auto& [written, scheme, host, port] = std::get<P>(c.expected);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->url, written);
    EXPECT_EQ(url->scheme, scheme);
    EXPECT_EQ(url->host, host);
    EXPECT_EQ(url->port, port);
  }
}

// Feeds parsed addresses to key_route, which gives no route when the key must stay behind. Over
// http the parsed host decides, so other spellings of a remote address are refused too.
TEST(EndpointUrl, AKeyGoesOverHttpOnlyToThisMachineAndIsPinnedThere) {
  struct Case {
    std::string text;
    bool sent;
    // Three states: nullopt over https, an empty string for a bracketed IPv6 host, and otherwise
    // host:port:address, the form libcurl takes for a fixed lookup result.
    std::optional<std::string> pin;  // over http; empty for an address libcurl never looks up
  };
  const Case cases[] = {
      {"HTTP://203.0.113.7/v1", false, std::nullopt},
      {"hTTp://203.0.113.7:8080/v1", false, std::nullopt},
      {"http://3405803783/v1", false, std::nullopt},  // 203.0.113.7 as one number
      {"http://[::ffff:203.0.113.7]/v1", false, std::nullopt},
      {"http://[2001:db8::1]/v1", false, std::nullopt},
      {"http://0.0.0.0:8080/v1", false, std::nullopt},
      {"http://127.1:8080/v1", true, "127.0.0.1:8080:127.0.0.1"},
      {"http://2130706433/v1", true, "127.0.0.1:80:127.0.0.1"},
      {"http://127.255.0.9/v1", true, "127.255.0.9:80:127.255.0.9"},
      {"http://[::ffff:127.0.0.1]:9/v1", true, ""},
      {"http://[::1]/v1", true, ""},
      {"https://203.0.113.7/v1", true, std::nullopt},
      {"HTTPS://api.example.com/v1", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = util::endpoint::parse_endpoint_url(c.text);
    ASSERT_TRUE(url);
    const auto route = util::endpoint::key_route(*url);
    ASSERT_EQ(route.has_value(), c.sent);
    // A refused row has no route to compare, so the checks below would read an empty value.
    if (!route) continue;
    EXPECT_EQ(route->url, url->url);
    EXPECT_EQ(route->pin, c.pin);
  }

  // A name is looked up, and the connection held to what the lookup gave.
  const auto local = util::endpoint::key_route(*util::endpoint::parse_endpoint_url("http://LocalHost:9/v1"));
  ASSERT_TRUE(local);
  ASSERT_TRUE(local->pin);
  // Only the front is compared, as the address after it depends on the hosts file. The name keeps
  // its capitals in the pin.
  EXPECT_TRUE(local->pin->starts_with("LocalHost:9:")) << *local->pin;
}

TEST(EndpointUrl, TestAddressesMustBePlainHttpOnThisMachine) {
  EXPECT_TRUE(util::endpoint::is_loopback_http("http://localhost:9/v1"));
  EXPECT_TRUE(util::endpoint::is_loopback_http("HTTP://127.0.0.1:9"));
  EXPECT_TRUE(util::endpoint::is_loopback_http("http://[::1]:9/v1"));
  EXPECT_FALSE(util::endpoint::is_loopback_http("https://127.0.0.1:9"));
  EXPECT_FALSE(util::endpoint::is_loopback_http("http://203.0.113.7:9"));
  EXPECT_FALSE(util::endpoint::is_loopback_http("http://u@127.0.0.1:9"));
}

}  // namespace

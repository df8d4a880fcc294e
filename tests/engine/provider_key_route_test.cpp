// The own endpoint's key against a listener that records what reaches it: over plain http
// it arrives on this machine however the address is spelled, and nowhere else.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>

#include <fmt/format.h>

#include "engine/stop_token.hpp"
#include "engine/providers/client.hpp"
#include "support/recording_listener.hpp"
#include "support/test_support.hpp"

namespace {

using engine::providers::ProviderClient;
using engine::providers::ProviderErrorKind;

// The lookup in chat() hands this value over as the configured key, and the listener must see it
// unchanged after "Bearer ".
constexpr std::string_view kKey = "custom-secret-0042";
constexpr std::string_view kReply = R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})";

// One way to write the endpoint's address. The url is a fmt template, filled in by spelled() once
// the listener's port is known.
struct Spelling {
  std::string url;  // {ip}: this machine's non-loopback address, {n}: the same as one number
  bool needs_ipv6 = false;
};

std::string spelled(const Spelling& s, int port, const std::string& ip = "") {
  in_addr a{};
  inet_pton(AF_INET, ip.empty() ? "0.0.0.0" : ip.c_str(), &a);
  return fmt::format(fmt::runtime(s.url), fmt::arg("ip", ip), fmt::arg("n", ntohl(a.s_addr)), fmt::arg("port", port));
}

std::expected<engine::providers::ChatReply, engine::providers::ProviderError> chat(const std::string& url,
                                                                                   bool with_key) {
  // Retries are set to 0 so that one chat() stands for one request; the tests count requests and
  // compare the count with `seen`.
  std::map<std::string, std::string> env{{"TARNO_CUSTOM_BASE_URL", url}, {"TARNO_CUSTOM_RETRIES", "0"}};
  if (with_key) env["TARNO_CUSTOM_API_KEY"] = std::string(kKey);
  // The settings come from this map instead of the process environment. A missing name must give
  // nullopt, which is how a run without a key is made.
  const ProviderClient client(engine::providers::ProviderSettings::from([&](std::string_view name) {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  }));
  engine::providers::ChatRequest request;
  request.user = "Hello.";
  request.max_tokens = 100;
  return client.chat(*engine::providers::route_model("custom/m"), request, engine::StopToken());
}

TEST(ProviderKeyRoute, OverPlainHttpTheKeyReachesThisMachineHoweverItIsSpelledAndNoProxy) {
  testsupport::RecordingListener listener{std::string(kReply)};
  testsupport::RecordingListener proxy{std::string(kReply)};
  // The proxy would answer just like the listener, so a request sent through it could look like a
  // success. Only the two listeners' own records tell the routes apart.
  const testsupport::ScopedEnv via_proxy("http_proxy", fmt::format("http://127.0.0.1:{}", proxy.port()));
  const Spelling spellings[] = {
      {"HTTP://127.0.0.1:{port}/v1"},         {"hTTp://localhost:{port}/v1"},
      {"http://127.1:{port}/v1"},             {"http://2130706433:{port}/v1"},
      {"http://[::ffff:127.0.0.1]:{port}/v1", true}, {"http://[::1]:{port}/v1", true},
  };
  std::size_t seen = 0;
  for (const Spelling& s : spellings) {
    // Skipped before `seen` is raised, so the count stays equal to the requests really sent on a
    // machine without IPv6.
    if (s.needs_ipv6 && !listener.ipv6()) continue;
    const std::string url = spelled(s, listener.port());
    SCOPED_TRACE(url);
    const auto reply = chat(url, true);
    ASSERT_TRUE(reply) << reply.error().text;
    const auto got = listener.wait_for(++seen);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, "/v1/chat/completions");
    EXPECT_EQ(got->authorization, "Bearer " + std::string(kKey));
  }
  EXPECT_TRUE(proxy.requests().empty()) << "the proxy saw the key";
}

TEST(ProviderKeyRoute, OverPlainHttpTheKeyNeverReachesAnotherHost) {
  const auto ip = testsupport::non_loopback_ipv4();
  if (!ip) GTEST_SKIP() << "this machine has no address but loopback";
  testsupport::RecordingListener listener{std::string(kReply)};
  const Spelling spellings[] = {
      {"http://{ip}:{port}/v1"},
      {"HTTP://{ip}:{port}/v1"},
      {"hTTp://{ip}:{port}/v1/"},
      {"http://{n}:{port}/v1"},
      {"http://[::ffff:{ip}]:{port}/v1", true},
  };
  std::size_t seen = 0;
  for (const Spelling& s : spellings) {
    if (s.needs_ipv6 && !listener.ipv6()) continue;
    const std::string url = spelled(s, listener.port(), *ip);
    SCOPED_TRACE(url);
    const auto refused = chat(url, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProviderErrorKind::Configuration);
    std::string shown = url;
    while (shown.ends_with('/')) shown.pop_back();
    EXPECT_EQ(refused.error().text, "The own endpoint's key is sent only over https or to an address on this machine; " +
                                        shown + " is neither.");
    // `seen` still holds the count of earlier keyless requests. On the second spelling it is 1, so
    // a refused call that had connected would make it 2.
    EXPECT_EQ(listener.requests().size(), seen) << "nothing reached the listener";

    // The same address without a key is reached: the refusal above was the key's.
    ASSERT_TRUE(chat(url, false));
    const auto got = listener.wait_for(++seen);
    ASSERT_TRUE(got);
    // nullopt means that no Authorization header came at all, which is not the same as an empty
    // one.
    EXPECT_EQ(got->authorization, std::nullopt);
  }
  // The spelling that ends in a slash must give the same target, without a doubled slash.
  for (const auto& r : listener.requests()) EXPECT_EQ(r.target, "/v1/chat/completions");
}

}  // namespace

// The own endpoint's settings in the key store, and its model-list test on the
// loopback fake provider.
#include "keychain/custom_endpoint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <fmt/format.h>

#include "keychain/keychain.hpp"
#include "support/provider_mock.hpp"
#include "support/recording_listener.hpp"

namespace {
using json = nlohmann::json;
using keychain::CustomEndpointInput;
using testsupport::KeyFolder;
using testsupport::read_file;

json stored(const KeyFolder& folder) { return json::parse(read_file(folder.store())); }

TEST(CustomEndpoint, TuningsAreStoredClampedAndCanonical) {
  KeyFolder folder;
  struct Case {
    std::optional<std::string> CustomEndpointInput::*field;
    std::string input;
    std::string member;
    std::optional<std::string> kept;  // none: the entry is removed
  };
  const Case cases[] = {
      {&CustomEndpointInput::timeout_s, "10", "custom_timeout_s", "30"},
      {&CustomEndpointInput::timeout_s, "+60", "custom_timeout_s", "60"},
      {&CustomEndpointInput::timeout_s, " 0090 ", "custom_timeout_s", "90"},
      {&CustomEndpointInput::timeout_s, "100000", "custom_timeout_s", "7200"},
      {&CustomEndpointInput::timeout_s, "4294967296", "custom_timeout_s", std::nullopt},
      {&CustomEndpointInput::timeout_s, "2.5", "custom_timeout_s", std::nullopt},
      {&CustomEndpointInput::timeout_s, "-1", "custom_timeout_s", std::nullopt},
      {&CustomEndpointInput::timeout_s, "+", "custom_timeout_s", std::nullopt},
      {&CustomEndpointInput::timeout_s, "", "custom_timeout_s", std::nullopt},
      {&CustomEndpointInput::parallel, "0", "custom_parallel", "1"},
      {&CustomEndpointInput::max_blocks, "99", "custom_max_blocks", "32"},
      {&CustomEndpointInput::retries, "9", "custom_retries", "3"},
      {&CustomEndpointInput::min_wait_s, "0", "custom_min_wait_s", "0"},
      {&CustomEndpointInput::max_tokens, "1000", "custom_max_tokens", "4000"},
      {&CustomEndpointInput::stream, " on ", "custom_stream", "on"},
      {&CustomEndpointInput::stream, "On", "custom_stream", std::nullopt},
      {&CustomEndpointInput::reasoning, " high ", "custom_reasoning", "high"},
      {&CustomEndpointInput::reasoning, "HIGH", "custom_reasoning", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member + " \"" + c.input + "\"");
    CustomEndpointInput input{.base_url = "  http://localhost:8080/v1 ", .mode = "local"};
    input.*c.field = "12345";
    ASSERT_TRUE(keychain::save_custom_endpoint(input));
    input.*c.field = c.input;
    ASSERT_TRUE(keychain::save_custom_endpoint(input));
    const json store = stored(folder);
    EXPECT_EQ(store.value("custom_base_url", ""), "http://localhost:8080/v1");
    if (c.kept) EXPECT_EQ(store.value(c.member, ""), *c.kept);
    else EXPECT_FALSE(store.contains(c.member));
  }

  const std::pair<std::string, std::string> modes[] = {{"cloud", "cloud"}, {" cloud", "local"}, {"Cloud", "local"}};
  for (const auto& [mode, kept] : modes) {
    ASSERT_TRUE(keychain::save_custom_endpoint({.base_url = "http://h/v1", .mode = mode}));
    EXPECT_EQ(stored(folder)["custom_mode"], kept) << mode;
  }
}

TEST(CustomEndpoint, ABlankAddressRemovesTheEndpointAndItsKey) {
  KeyFolder folder;
  ASSERT_TRUE(keychain::save_key("openai", "sk-1"));
  ASSERT_TRUE(keychain::save_key("custom", "ck-1"));
  const CustomEndpointInput full{"http://h/v1", "cloud", "60", "2", "8", "1", "5", "on", "8000", "low"};
  ASSERT_TRUE(keychain::save_custom_endpoint(full));
  EXPECT_EQ(stored(folder).size(), 12u);
  EXPECT_EQ(keychain::get_key("custom"), "ck-1") << "saving an address keeps the key";

  CustomEndpointInput blank = full;
  blank.base_url = "   ";
  ASSERT_TRUE(keychain::save_custom_endpoint(blank));
  EXPECT_EQ(stored(folder), json({{"openai", "sk-1"}}));
  nlohmann::ordered_json empty = keychain::get_custom_endpoint();
  EXPECT_EQ(empty.dump(),
            R"({"base_url":"","mode":"","timeout_s":"","parallel":"","max_blocks":"","retries":"",)"
            R"("min_wait_s":"","stream":"","max_tokens":"","reasoning":""})");
}

TEST(CustomEndpoint, HandEditsAreReadAsStored) {
  KeyFolder folder;
  testsupport::write_file(folder.store(), R"({"custom_base_url": " http://h/v1/ ", "custom_parallel": "99"})");
  const auto config = keychain::get_custom_endpoint();
  EXPECT_EQ(config.base_url, " http://h/v1/ ");
  EXPECT_EQ(config.parallel, "99");
}

TEST(CustomEndpoint, AnAddressWithCredentialsIsRefusedWithoutQuotingIt) {
  KeyFolder folder;
  testsupport::ProviderMock mock;
  ASSERT_TRUE(keychain::save_custom_endpoint({.base_url = "http://h/v1", .mode = "local"}));
  const std::string before = read_file(folder.store());
  const std::string addresses[] = {"https://user:hunter2@api.example.com/v1", " user:hunter2@10.0.0.2:8080/v1",
                                   mock.fake->url("").insert(7, "me:hunter2@") + "/custom/v1"};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const auto saved = keychain::save_custom_endpoint({.base_url = address, .mode = "cloud"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), keychain::kAddressHasCredentials);
    const auto tested = keychain::test_custom_endpoint(address, "k");
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), keychain::kAddressHasCredentials);
  }
  EXPECT_EQ(read_file(folder.store()), before);
  EXPECT_EQ(mock.request_count(), 0u);
  EXPECT_FALSE(keychain::has_credentials("http://h/v1?user=a@b"));
}

TEST(CustomEndpoint, AnUnusableAddressIsRefusedAndNothingIsStoredOrSent) {
  KeyFolder folder;
  testsupport::ProviderMock mock;
  ASSERT_TRUE(keychain::save_custom_endpoint({.base_url = "http://h/v1", .mode = "local"}));
  const std::string before = read_file(folder.store());
  struct Case {
    std::string address;
    std::string_view error;
  };
  const Case cases[] = {
      {"ftp://203.0.113.7/v1", keychain::kAddressNotHttp},
      {"javascript:alert(1)", keychain::kAddressNotHttp},
      {"localhost:8080/v1", keychain::kAddressNotHttp},
      {"http://h/v1\r\nX-Injected: yes", keychain::kAddressHasControl},
      {"http://h/v1\nmore", keychain::kAddressHasControl},
      {"http://h/v1#models", keychain::kAddressHasFragment},
      {"http://h/v1#", keychain::kAddressHasFragment},
      {"http://user@h/v1", keychain::kAddressHasCredentials},
      {"http:///v1", keychain::kAddressNotUsable},
      {"http://:8080/v1", keychain::kAddressNotUsable},
      {"http://h/v 1", keychain::kAddressNotUsable},
      {"h/v1", keychain::kAddressNotUsable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto saved = keychain::save_custom_endpoint({.base_url = c.address, .mode = "cloud"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    const auto tested = keychain::test_custom_endpoint(c.address, "k");
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), c.error);
  }
  EXPECT_EQ(read_file(folder.store()), before);
  EXPECT_EQ(mock.request_count(), 0u);

  // Any letter case of the two schemes is an address, stored as typed.
  ASSERT_TRUE(keychain::save_custom_endpoint({.base_url = " hTTpS://api.example.com/v1 ", .mode = "cloud"}));
  EXPECT_EQ(stored(folder)["custom_base_url"], "hTTpS://api.example.com/v1");
}

constexpr std::string_view kModels = R"({"data":[{"id":"m"}]})";

// Saves `address` with a key, as the page does, and tests it with the saved key and with a
// typed one.
std::array<std::expected<std::vector<std::string>, std::string>, 2> test_with_keys(const std::string& address) {
  EXPECT_TRUE(keychain::save_custom_endpoint({.base_url = address, .mode = "local"}));
  EXPECT_TRUE(keychain::save_key("custom", "ck-saved"));
  return {keychain::test_custom_endpoint(address, ""), keychain::test_custom_endpoint(address, "ck-typed")};
}

TEST(TestCustomEndpoint, OverPlainHttpTheKeyReachesThisMachineHoweverItIsSpelledAndNoProxy) {
  KeyFolder folder;
  testsupport::RecordingListener listener{std::string(kModels)};
  testsupport::RecordingListener proxy{std::string(kModels)};
  const testsupport::ScopedEnv via_proxy("http_proxy", fmt::format("http://127.0.0.1:{}", proxy.port()));
  struct Case {
    std::string address;
    bool needs_ipv6 = false;
  };
  const Case cases[] = {
      {"HTTP://127.0.0.1:{}/v1"},          {"hTTp://localhost:{}/v1"},    {"http://127.1:{}/v1"},
      {"http://2130706433:{}/v1"},         {"http://[::ffff:127.0.0.1]:{}/v1", true},
      {"http://[::1]:{}/v1/", true},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    if (c.needs_ipv6 && !listener.ipv6()) continue;
    const std::string address = fmt::format(fmt::runtime(c.address), listener.port());
    SCOPED_TRACE(address);
    const auto answers = test_with_keys(address);
    for (const std::string_view key : {"ck-saved", "ck-typed"}) {
      const auto& answer = answers[key == "ck-saved" ? 0 : 1];
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_THAT(*answer, testing::ElementsAre("m"));
      const auto got = listener.wait_for(++seen);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->target, "/v1/models");
      EXPECT_EQ(got->authorization, "Bearer " + std::string(key));
    }
  }
  EXPECT_TRUE(proxy.requests().empty()) << "the proxy saw the key";
}

TEST(TestCustomEndpoint, OverPlainHttpTheKeyNeverReachesAnotherHost) {
  const auto ip = testsupport::non_loopback_ipv4();
  if (!ip) GTEST_SKIP() << "this machine has no address but loopback";
  in_addr a{};
  ASSERT_EQ(inet_pton(AF_INET, ip->c_str(), &a), 1);
  KeyFolder folder;
  testsupport::RecordingListener listener{std::string(kModels)};
  struct Case {
    std::string address;
    bool needs_ipv6 = false;
  };
  const Case cases[] = {
      {"http://{ip}:{port}/v1"},     {"HTTP://{ip}:{port}/v1"},
      {"hTTp://{ip}:{port}/v1/"},    {"http://{n}:{port}/v1"},
      {"http://[::ffff:{ip}]:{port}/v1", true},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    if (c.needs_ipv6 && !listener.ipv6()) continue;
    const std::string address = fmt::format(fmt::runtime(c.address), fmt::arg("ip", *ip),
                                            fmt::arg("n", ntohl(a.s_addr)), fmt::arg("port", listener.port()));
    SCOPED_TRACE(address);
    for (const auto& refused : test_with_keys(address)) {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "The API key is sent only over https or to an address on this computer; " + address +
                                     " is neither.");
    }
    EXPECT_EQ(listener.requests().size(), seen) << "nothing reached the listener";

    // Without a key the same address is reached: the refusals above were the key's.
    ASSERT_TRUE(keychain::clear_key("custom"));
    ASSERT_TRUE(keychain::test_custom_endpoint(address, ""));
    const auto got = listener.wait_for(++seen);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->authorization, std::nullopt);
  }
}

TEST(SameEndpoint, CaseAndTrailingSlashesOnly) {
  struct Case {
    std::string_view saved, given;
    bool same;
  };
  const Case cases[] = {
      {"http://Host:8080/V1", " http://host:8080/v1//", true},
      {"http://host:8080/v1", "http://host:8081/v1", false},
      {"http://host:8080/v1", "http://host:8080", false},
      {"  ", "  ", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keychain::same_endpoint(c.saved, c.given), c.same) << c.saved << " | " << c.given;
}

TEST(TestCustomEndpoint, ListsTheModelIdsAndSendsTheSavedKeyOnlyToItsAddress) {
  KeyFolder folder;
  testsupport::ProviderMock mock;
  const std::string base = mock.fake->url("/custom/v1");
  mock.answer("/custom/v1/models", 200, R"({"data":[{"id":"a"},{"id":5},{},{"id":"b"}]})");
  ASSERT_TRUE(keychain::save_custom_endpoint({.base_url = base, .mode = "local"}));

  // No key stored: the saved address is asked without authorization.
  auto ids = keychain::test_custom_endpoint(base + "/", "");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_THAT(*ids, testing::ElementsAre("a", "b"));
  EXPECT_EQ(mock.last_request().header("authorization"), std::nullopt);

  ASSERT_TRUE(keychain::save_key("custom", "ck-saved"));
  std::string upper = base;
  upper.replace(0, 4, "HTTP");
  ASSERT_TRUE(keychain::test_custom_endpoint(upper + "//", ""));
  EXPECT_EQ(mock.last_request().header("authorization"), "Bearer ck-saved");
  EXPECT_EQ(mock.last_request().target, "/custom/v1/models");

  const std::size_t sent = mock.request_count();
  const std::string other_port = "http://127.0.0.1:1/custom/v1";
  for (const std::string& other : {other_port, base.substr(0, base.size() - 3)}) {
    const auto refused = keychain::test_custom_endpoint(other, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Enter the API key to test a different address \u2014 the saved key is only ever sent to the endpoint "
              "it was saved for.");
  }
  EXPECT_EQ(mock.request_count(), sent) << "nothing sent";

  ASSERT_TRUE(keychain::test_custom_endpoint(base, " typed "));
  EXPECT_EQ(mock.last_request().header("authorization"), "Bearer  typed") << "a typed key is sent as typed";
}

TEST(TestCustomEndpoint, AnswersThatAreNotAModelList) {
  KeyFolder folder;
  testsupport::ProviderMock mock;
  const std::string base = mock.fake->url("/custom/v1");
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // none: an empty list
  };
  const Case cases[] = {
      {200, R"({"object":"list"})", std::nullopt},
      {200, "<html>", std::string(keychain::kNotAModelList)},
      {401, "{}", "The server rejected the API key."},
      {403, "{}", "The server rejected the API key."},
      {404, "{}",
       "The server answered HTTP 404 Not Found at " + base +
           "/models. If this is an OpenAI-compatible server, check that the address ends in /v1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    mock.answer("/custom/v1/models", c.status, c.body);
    const auto answer = keychain::test_custom_endpoint(base, "k");
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_TRUE(answer->empty());
    }
  }
  // A model list past the bound is not read: one clear error, not the client's memory.
  mock.fake->set_large_answer("/custom/v1/models", 200,
                              {.head = R"({"data":[)", .chunk = R"({"id":"m"},)",
                               .times = (std::size_t{20} << 20) / 11, .tail = "{}]}", .headers = {}});
  const auto cut = keychain::test_custom_endpoint(base, "k");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Could not reach " + base + "/models: " + std::string(keychain::http::kAnswerTooLarge));

  const auto unreachable = keychain::test_custom_endpoint("http://127.0.0.1:1/v1/", "k");
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error(), testing::StartsWith("Could not reach http://127.0.0.1:1/v1/models: "));
}

}  // namespace

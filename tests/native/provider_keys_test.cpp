// Key tests against the providers and the Gemini tier, on the loopback fake provider.
#include "keychain/gemini_tier.hpp"
#include "keychain/key_test.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "keychain/keychain.hpp"
#include "keychain/provider_http.hpp"
#include "support/provider_mock.hpp"

namespace {
using testsupport::KeyFolder;
using testsupport::ProviderMock;
using testsupport::ScopedEnv;

// Both tier tests script the mock's answer on this path. The leading /gemini is the mock's prefix
// for that provider, and the rest is the path the probe must request.
constexpr std::string_view kProbePath = "/gemini/v1beta/models/gemini-3.1-pro-preview:generateContent";

// An empty answer means the key was accepted. The rows fix the mapping: 200 and 204 give no
// message, 401 and 403 give "Invalid key", and 429 and 599 become a network error that quotes the
// status.
TEST(TestKey, OneRequestPerProviderMappedToItsAnswer) {
  ProviderMock mock;
  struct Case {
    std::string provider;
    std::string path;  // where the request must go
    int status;
    std::optional<std::string> answer;
    // Header name and full value expected on the request. Four providers take the key behind
    // "Bearer ", while gemini and anthropic take it bare in a header of their own.
    std::pair<std::string, std::string> key_header;
  };
  // 599 has no registered reason phrase, so its row pins the placeholder text that stands where
  // 429 shows "Too Many Requests".
  const Case cases[] = {
      {"openai", "/openai/v1/models", 200, std::nullopt, {"authorization", "Bearer k-1"}},
      {"mistral", "/mistral/v1/models", 204, std::nullopt, {"authorization", "Bearer k-1"}},
      {"deepseek", "/deepseek/models", 401, "Invalid key", {"authorization", "Bearer k-1"}},
      {"openrouter", "/openrouter/api/v1/key", 403, "Invalid key", {"authorization", "Bearer k-1"}},
      {"gemini", "/gemini/v1beta/models", 429, "Network error: HTTP 429 Too Many Requests", {"x-goog-api-key", "k-1"}},
      {"anthropic", "/anthropic/v1/messages", 599, "Network error: HTTP 599 <unknown status code>", {"x-api-key", "k-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    mock.answer(c.path, c.status);
    EXPECT_EQ(keychain::test_key(c.provider, "k-1"), c.answer);
    const auto sent = mock.last_request();
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(sent.header(c.key_header.first), c.key_header.second);
    EXPECT_EQ(sent.method, c.provider == "anthropic" ? "POST" : "GET");
  }
  // This still reads the request of the loop's final row, so anthropic has to stay last in the
  // table. A row added after it would make the three checks below look at another provider's
  // request.
  const auto anthropic = mock.last_request();
  EXPECT_EQ(anthropic.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(anthropic.header("content-type"), "application/json");
  // The body is compared as text, so the order of the keys counts. They stand in alphabetical
  // order, which is how nlohmann::json writes an object by default.
  EXPECT_EQ(anthropic.body,
            R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"claude-haiku-4-5-20251001"})");
}

// Provider names match by exact case, so "OpenAI" is as unknown as "custom". A bad key is turned
// down with one fixed message whichever byte caused it.
TEST(TestKey, RefusalsSendNothing) {
  ProviderMock mock;
  struct Case {
    std::string provider;
    std::string key;
    std::string answer;
  };
  // The last two keys cover more than ASCII. C2 85 is the UTF-8 form of U+0085, a control
  // character above 0x7F, and FF can't occur in valid UTF-8 at all, yet both get the control
  // character message.
  const Case cases[] = {
      {"custom", "k-1", R"(Unknown provider: "custom")"},
      {"OpenAI", "k-1", R"(Unknown provider: "OpenAI")"},
      {"openai", "sk-1\r\nX-Injected: yes", std::string(keychain::kControlCharacters)},
      {"anthropic", "sk-1\tsk-2", std::string(keychain::kControlCharacters)},
      {"gemini", "sk-\xC2\x85", std::string(keychain::kControlCharacters)},
      {"mistral", "sk-\xFF", std::string(keychain::kControlCharacters)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.key);
    EXPECT_EQ(keychain::test_key(c.provider, c.key), c.answer);
  }
  // Counted once after the whole table: a single request from any row would fail here, so the
  // checks have to run before the HTTP call.
  EXPECT_EQ(mock.request_count(), 0u);
}

TEST(TestKey, UnreachableProviderIsANetworkErrorWithoutTheKey) {
  // Port 1 on loopback normally has no listener, so the connection fails at once without leaving
  // the machine.
  ScopedEnv root("TARNO_TEST_OPENAI_API_ROOT", "http://127.0.0.1:1");
  const auto answer = keychain::test_key("openai", "sk-secret-value");
  ASSERT_TRUE(answer);
  EXPECT_THAT(*answer, testing::StartsWith("Network error: "));
  EXPECT_THAT(*answer, testing::Not(testing::HasSubstr("sk-secret-value")));
}

TEST(ProviderHttp, OnlyALoopbackAddressReplacesABuiltInRoot) {
  {
    ScopedEnv root("TARNO_TEST_OPENAI_API_ROOT", "https://elsewhere.example.com");
    EXPECT_EQ(keychain::http::api_root("openai"), "https://api.openai.com");
  }
  {
    // The host merely begins with "localhost". A prefix comparison would accept it, so the whole
    // host name has to be checked.
    ScopedEnv root("TARNO_TEST_OPENAI_API_ROOT", "http://localhost.example.com");
    EXPECT_EQ(keychain::http::api_root("openai"), "https://api.openai.com");
  }
  // The trailing slash is dropped, so a path such as "/models" can be appended without giving a
  // double slash.
  ScopedEnv root("TARNO_TEST_DEEPSEEK_API_ROOT", "http://127.0.0.1:9/deepseek/");
  EXPECT_EQ(keychain::http::api_root("deepseek"), "http://127.0.0.1:9/deepseek");
  EXPECT_EQ(keychain::http::api_root("custom"), std::nullopt);
}

// A match is the lower-case word, optional spaces, ":" or "=", optional spaces, then a 0 that
// doesn't go on as a longer number. "limit: 0.5" and "limit: 05" fail on the character after the
// 0.
TEST(QuotaLimitIsZero, ALoneZeroAfterTheWordLimit) {
  struct Case {
    std::string_view text;
    bool zero;
  };
  // In "limit: 60, then limit: 0," the first limit doesn't match and the search goes on to the
  // second, so the result is true. A quote, an underscore or a tab between the word and the
  // separator breaks the match.
  const Case cases[] = {
      {"Quota exceeded for metric: x, limit: 0, model: gemini-3.1-pro", true},
      {"limit:0", true},
      {"limit = 0", true},
      {"limit=0 requests", true},
      {"limit:  0", true},
      {"limit: 60, then limit: 0,", true},
      {"limit: 0.5", false},
      {"limit: 05", false},
      {"limit: 10", false},
      {"limit: 60", false},
      {"Limit: 0", false},
      {R"("limit": 0)", false},
      {"limit_value: 0", false},
      {"limit - 0", false},
      {"limit\t: 0", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keychain::quota_limit_is_zero(c.text), c.zero) << c.text;
}

TEST(GeminiTier, SavingAGoogleKeyStoresTheProbedTier) {
  KeyFolder folder;
  ProviderMock mock;
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> tier;
  };
  // Both 429 rows carry a quota message, and the number decides. A limit of 0 means the key has no
  // quota for this model, hence "free". A limit of 60 is an ordinary rate limit that tells nothing
  // about the tier, so it gives no tier, as 403 does.
  const Case cases[] = {
      {200, "{}", "paid"},
      {429, R"({"error":{"message":"Quota exceeded, limit: 0, model: gemini-3.1-pro"}})", "free"},
      {429, R"({"error":{"message":"Quota exceeded, limit: 60"}})", std::nullopt},
      {403, "{}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(keychain::set_gemini_tier("free"));
    mock.answer(std::string(kProbePath), c.status, c.body);
    EXPECT_EQ(keychain::probe_gemini_tier("g-key"), c.tier);
    const auto sent = mock.last_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("x-goog-api-key"), "g-key");
    EXPECT_EQ(sent.body,
              R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":1}})");
  }
}

// One store and one mock serve the whole test, so each step starts from what the previous one
// left, and the request count adds up across steps.
TEST(GeminiTier, EnsureProbesOnlyWhenTheStoredTierIsNotPaid) {
  KeyFolder folder;
  ProviderMock mock;
  mock.answer(std::string(kProbePath), 200);

  // No tier and no key: the store is written without a tier.
  EXPECT_EQ(keychain::ensure_gemini_tier(), std::nullopt);
  EXPECT_EQ(testsupport::read_file(folder.store()), "{}");

  ASSERT_TRUE(keychain::set_gemini_tier("paid"));
  EXPECT_EQ(keychain::ensure_gemini_tier(), "paid") << "no key stored, and still paid";
  // A stored "paid" is returned before a key or the network is needed.
  EXPECT_EQ(mock.request_count(), 0u);

  ASSERT_TRUE(keychain::save_key("gemini", "g-key"));
  // Set after the key is saved, so that ensure_gemini_tier starts from "free" and has to probe.
  ASSERT_TRUE(keychain::set_gemini_tier("free"));
  EXPECT_EQ(keychain::ensure_gemini_tier(), "paid");
  EXPECT_EQ(keychain::get_gemini_tier(), "paid");
  // The single request is the probe made by ensure_gemini_tier, so saving the key sent none of its
  // own.
  EXPECT_EQ(mock.request_count(), 1u);

  ASSERT_TRUE(keychain::set_gemini_tier("something else"));
  EXPECT_EQ(keychain::get_gemini_tier(), "something else");
  // The key is still stored, so a probe is attempted and fails to connect. That outcome overwrites
  // the old tier instead of leaving it in place.
  ScopedEnv offline("TARNO_TEST_GEMINI_API_ROOT", "http://127.0.0.1:1");
  EXPECT_EQ(keychain::ensure_gemini_tier(), std::nullopt);
  EXPECT_EQ(keychain::get_gemini_tier(), std::nullopt) << "a probe without an answer removes the tier";
}

}  // namespace

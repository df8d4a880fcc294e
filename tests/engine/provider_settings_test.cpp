/*
 * Pins how text from outside becomes provider decisions: a model id becomes a route, environment
 * values become the own endpoint's settings, and response headers become a wait before the next
 * try. The checks are tables of input and expected result, run without any network. The retry
 * tests go through two steps, first reading the wait a provider asks for and then fitting it into
 * the policy's bounds. Time is passed in as a fixed `now`, so waits computed from dates come out
 * the same on every run.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/providers/custom_endpoint.hpp"
#include "engine/providers/http.hpp"
#include "engine/providers/provider.hpp"
#include "engine/providers/retry.hpp"

namespace {

using namespace std::chrono_literals;
using engine::providers::Provider;

// The text before the first slash picks the provider and the rest goes on the wire, so
// "openrouter/deepseek/deepseek-v3.2" keeps its second slash. Some bare names, such as "o3" or
// "gpt-5.4-mini", route without a prefix; "gemini-3.1-pro" does not. A prefix with nothing after
// it gives no route.
TEST(RouteModel, ModelIdsNameTheirProvider) {
  struct Case {
    std::string model;
    // nullopt: the id must give no route, and wire_model is then not compared.
    std::optional<Provider> provider;
    std::string wire_model;
  };
  const Case cases[] = {
      {"claude-sonnet-4-6", Provider::Anthropic, "claude-sonnet-4-6"},
      {"anthropic/claude-opus-5", Provider::Anthropic, "claude-opus-5"},
      {"gpt-5.4-mini", Provider::OpenAI, "gpt-5.4-mini"},
      {"o3", Provider::OpenAI, "o3"},
      {"o4-mini", Provider::OpenAI, "o4-mini"},
      {"openai/gpt-4.1", Provider::OpenAI, "gpt-4.1"},
      {"gemini/gemini-3.1-pro-preview", Provider::Google, "gemini-3.1-pro-preview"},
      {"mistral/mistral-small-latest", Provider::Mistral, "mistral-small-latest"},
      {"deepseek/deepseek-v4-flash", Provider::DeepSeek, "deepseek-v4-flash"},
      {"openrouter/deepseek/deepseek-v3.2", Provider::OpenRouter, "deepseek/deepseek-v3.2"},
      {"custom/llama3:8b", Provider::Custom, "llama3:8b"},
      {"custom/", std::nullopt, ""},
      {"custom", std::nullopt, ""},
      {"gemini-3.1-pro", std::nullopt, ""},
      {"opus", std::nullopt, ""},
      {"someone/gpt-4", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto route = engine::providers::route_model(c.model);
    ASSERT_EQ(route.has_value(), c.provider.has_value()) << c.model;
    if (!route) continue;
    EXPECT_EQ(route->provider, *c.provider) << c.model;
    EXPECT_EQ(route->wire_model, c.wire_model) << c.model;
    // The route also keeps the id as the user gave it, prefix included, beside the shortened wire
    // model.
    EXPECT_EQ(route->model, c.model);
  }
  // The provider's id differs from its model prefix: models are written "gemini/…" while the id is
  // "google".
  EXPECT_EQ(engine::providers::info(Provider::Google).id, "google");
  EXPECT_EQ(engine::providers::info(Provider::Google).key_variable, "GEMINI_API_KEY");
}

// Reads an endpoint from `env`. try_emplace adds the local address only when the case brings none,
// so the base URL check at the end of the settings test can pass its own.
engine::providers::CustomEndpoint endpoint(std::map<std::string, std::string> env) {
  env.try_emplace("TARNO_CUSTOM_BASE_URL", "http://localhost:11434/v1");
  auto e = engine::providers::read_custom_endpoint([&](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  // There are two ways to get nothing: an error, or a successful read that found no endpoint. Both
  // must be ruled out before the double dereference, and the throw fails the test that asked.
  if (!e || !*e) throw std::runtime_error("no endpoint");
  return **e;
}

// A readable number out of range moves to the nearest bound (timeout 10 gives 30, parallel 99
// gives 8), while text that is no usable number, such as "2.5" or "99999999999", falls back to the
// automatic value. Words are trimmed but compared with their case: " on " turns streaming on and
// "On" does not. Tokens follow the blocks at 500 each, so 32 blocks raise even an explicit 4000 to
// 16000.
TEST(CustomEndpoint, SettingsAreCheckedAndClampedAgainWithTheAutomaticValuesThePageShows) {
  struct Case {
    std::map<std::string, std::string> env;
    // Expected values in the order of the table's columns; timeout and min_wait are in seconds.
    std::int64_t timeout, parallel, blocks, retries, min_wait, max_tokens;
    bool stream;
    std::optional<std::string> reasoning;
  };
  const Case cases[] = {
      // Automatic, local and cloud.
      {{}, 1800, 1, 16, 2, 0, 8000, false, std::nullopt},
      {{{"TARNO_CUSTOM_MODE", "cloud"}}, 600, 6, 32, 2, 0, 12000, false, std::nullopt},
      {{{"TARNO_CUSTOM_MODE", "Cloud"}}, 1800, 1, 16, 2, 0, 8000, false, std::nullopt},
      // Hand-edited values are clamped like a save clamps them.
      {{{"TARNO_CUSTOM_TIMEOUT_S", "10"}, {"TARNO_CUSTOM_PARALLEL", "99"}, {"TARNO_CUSTOM_MAX_BLOCKS", "2"},
        {"TARNO_CUSTOM_RETRIES", "9"}, {"TARNO_CUSTOM_MIN_WAIT_S", "100000"}, {"TARNO_CUSTOM_MAX_TOKENS", "1000"}},
       30, 8, 4, 3, 300, 4000, false, std::nullopt},
      {{{"TARNO_CUSTOM_TIMEOUT_S", " +120 "}, {"TARNO_CUSTOM_PARALLEL", "-1"}, {"TARNO_CUSTOM_RETRIES", "2.5"},
        {"TARNO_CUSTOM_MAX_TOKENS", "99999999999"}, {"TARNO_CUSTOM_STREAM", " on "}, {"TARNO_CUSTOM_REASONING", "HIGH"}},
       120, 1, 16, 2, 0, 8000, true, std::nullopt},
      // The answer must hold a request's paragraphs: 32 local blocks need 16000 tokens.
      {{{"TARNO_CUSTOM_MAX_BLOCKS", "32"}}, 1800, 1, 32, 2, 0, 16000, false, std::nullopt},
      {{{"TARNO_CUSTOM_MAX_BLOCKS", "32"}, {"TARNO_CUSTOM_MAX_TOKENS", "4000"}}, 1800, 1, 32, 2, 0, 16000, false,
       std::nullopt},
      {{{"TARNO_CUSTOM_MODE", "cloud"}, {"TARNO_CUSTOM_MAX_BLOCKS", "4"}}, 600, 6, 4, 2, 0, 12000, false, std::nullopt},
      {{{"TARNO_CUSTOM_STREAM", "On"}, {"TARNO_CUSTOM_REASONING", " none "}}, 1800, 1, 16, 2, 0, 8000, false, "none"},
  };
  for (const Case& c : cases) {
    const auto e = endpoint(c.env);
    EXPECT_EQ(e.timeout, std::chrono::seconds(c.timeout));
    EXPECT_EQ(e.parallel, c.parallel);
    EXPECT_EQ(e.max_blocks, c.blocks);
    EXPECT_EQ(e.retries, c.retries);
    EXPECT_EQ(e.min_wait, std::chrono::seconds(c.min_wait));
    EXPECT_EQ(e.max_tokens, c.max_tokens);
    EXPECT_EQ(e.stream, c.stream);
    EXPECT_EQ(e.reasoning, c.reasoning);
  }
  // Outer spaces and all trailing slashes go, so a path can be appended with a single slash.
  EXPECT_EQ(endpoint({{"TARNO_CUSTOM_BASE_URL", " https://api.example.com/v1// "}}).base_url,
            "https://api.example.com/v1");
}

TEST(Retry, TheProvidersWaitElseDoublingBackOffWithinBounds) {
  // The second value is the first back-off, the third the least wait and the fourth the ceiling of
  // the back-off.
  const engine::providers::RetryPolicy policy{3, 1000ms, 500ms, 30000ms};
  // This moment is 22:13:20 GMT on 14 November 2023. The header date ten seconds later therefore
  // asks for 10000ms, and the one twenty seconds earlier for 0ms, not for a negative wait.
  const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
  struct Case {
    engine::providers::Headers headers;
    std::optional<std::chrono::milliseconds> requested;
  };
  const Case cases[] = {
      {{{"retry-after", "2"}}, 2000ms},
      {{{"retry-after", " 0.5 "}}, 500ms},
      {{{"retry-after-ms", "150"}, {"retry-after", "9"}}, 150ms},
      {{{"retry-after", "Tue, 14 Nov 2023 22:13:30 GMT"}}, 10000ms},
      {{{"retry-after", "Tue, 14 Nov 2023 22:13:00 GMT"}}, 0ms},
      {{{"retry-after", "soon"}}, std::nullopt},
      {{{"retry-after", "-3"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    engine::providers::HttpResponse response;
    response.headers = c.headers;
    // retry-after-ms wins over retry-after when both are present. Unreadable or negative values
    // count as absent, which lets the back-off decide.
    EXPECT_EQ(engine::providers::requested_wait(response, now), c.requested);
  }
  using engine::providers::retry_wait;
  // The number is the try about to be made, so the wait is 1000ms doubled (n - 2) times: 1000,
  // 2000, 4000. For try 12 that would be 1024000ms, which the ceiling cuts to 30000ms.
  EXPECT_EQ(retry_wait(policy, 2, std::nullopt), 1000ms);
  EXPECT_EQ(retry_wait(policy, 3, std::nullopt), 2000ms);
  EXPECT_EQ(retry_wait(policy, 4, std::nullopt), 4000ms);
  EXPECT_EQ(retry_wait(policy, 12, std::nullopt), 30000ms) << "never above the ceiling";
  EXPECT_EQ(retry_wait(policy, 2, 100ms), 500ms) << "never below the least wait";
  EXPECT_EQ(retry_wait(policy, 2, 30000ms), 30000ms);
  // The own endpoint's least wait holds even above the back-off's ceiling.
  const engine::providers::RetryPolicy patient{3, 1000ms, 45000ms, 30000ms};
  // The least wait has to be applied after the ceiling; the other way round, 45000ms would be cut
  // to 30000ms.
  EXPECT_EQ(retry_wait(patient, 12, std::nullopt), 45000ms);
  EXPECT_EQ(retry_wait(patient, 2, 2000ms), 45000ms);
}

// Reading and limiting are separate: "250" is reported as 250000ms and only retry_wait cuts it to
// the policy's 200000ms. The reading has a bound of its own, 365 days, since 1e16 seconds would
// not fit a 64-bit count of milliseconds.
TEST(Retry, ARetryAfterPastTheLongestWaitWaitsTheLongestAndAnUnreadableOneIsAbsent) {
  const engine::providers::RetryPolicy policy{3, 2000ms, 0ms, 200s};
  const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
  struct Case {
    std::optional<std::string> retry_after;
    std::optional<std::chrono::milliseconds> requested;
    std::chrono::milliseconds wait;  // before the first retry
  };
  const Case cases[] = {
      {"inf", std::nullopt, 2000ms},
      {"nan", std::nullopt, 2000ms},
      {"-5", std::nullopt, 2000ms},
      {"abc", std::nullopt, 2000ms},
      {std::nullopt, std::nullopt, 2000ms},
      {"3", 3000ms, 3000ms},
      {"250", 250000ms, 200000ms},
      {"1e16", std::chrono::hours(24 * 365), 200000ms},
      {"Fri, 31 Dec 9999 23:59:59 GMT", std::chrono::hours(24 * 365), 200000ms},
  };
  for (const Case& c : cases) {
    engine::providers::HttpResponse response;
    // Without a value the response keeps no headers at all, which is the absent case and not an
    // empty header.
    if (c.retry_after) response.headers = {{"retry-after", *c.retry_after}};
    const auto requested = engine::providers::requested_wait(response, now);
    EXPECT_EQ(requested, c.requested) << c.retry_after.value_or("absent");
    EXPECT_EQ(engine::providers::retry_wait(policy, 2, requested), c.wait) << c.retry_after.value_or("absent");
  }
}

}  // namespace

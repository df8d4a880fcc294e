#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/stop_token.hpp"
#include "engine/providers/client.hpp"
#include "engine/providers/wire.hpp"
#include "fake_provider.hpp"
#include "gate.hpp"
#include "helpers/classifier.hpp"

namespace {

using namespace std::chrono_literals;
using engine::StopReason;
using engine::StopToken;
using engine::providers::ChatRequest;
using engine::providers::Provider;
using engine::providers::ProviderClient;
using engine::providers::ProviderErrorKind;
using engine::providers::ProviderSettings;
using fake_provider::Fault;
using fake_provider::FakeProvider;
using json = nlohmann::json;

const std::map<std::string, std::string> kKeys = {
    {"ANTHROPIC_API_KEY", "sk-ant-test-0001"}, {"OPENAI_API_KEY", "sk-openai-test-0002"},
    {"GEMINI_API_KEY", "AIza-test-0003"},      {"MISTRAL_API_KEY", "mistral-test-0004"},
    {"DEEPSEEK_API_KEY", "sk-deepseek-0005"},  {"OPENROUTER_API_KEY", "sk-or-test-0006"},
    {"TARNO_CUSTOM_API_KEY", "custom-test-0007"}};

// Every provider pointed at its own path on the fake server, every key set.
ProviderSettings settings_for(const FakeProvider& fake, std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = kKeys;
  env["TARNO_TEST_ANTHROPIC_BASE_URL"] = fake.url("/anthropic/v1");
  env["TARNO_TEST_OPENAI_BASE_URL"] = fake.url("/v1");
  env["TARNO_TEST_GEMINI_BASE_URL"] = fake.url("/gemini/v1beta/");
  env["TARNO_TEST_MISTRAL_BASE_URL"] = fake.url("/mistral/v1");
  env["TARNO_TEST_DEEPSEEK_BASE_URL"] = fake.url("/deepseek/v1");
  env["TARNO_TEST_OPENROUTER_BASE_URL"] = fake.url("/openrouter/api/v1");
  env["TARNO_CUSTOM_BASE_URL"] = fake.url("/custom/v1/");
  for (auto& [k, v] : extra) env[k] = v;
  auto s = ProviderSettings::from([&](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  s.backoff_base = 10ms;
  return s;
}

std::unique_ptr<FakeProvider> start_fake() {
  auto fake = FakeProvider::start();
  if (!fake) throw std::runtime_error(fake.error());
  return std::move(*fake);
}

ChatRequest request() {
  ChatRequest r;
  r.system = "Translate into German.";
  r.user = "The cat sat on the mat.";
  r.max_tokens = 321;
  r.temperature = 0.25;
  return r;
}

TEST(ProviderClient, EachProviderGetsItsOwnRequestShapeAndItsAnswerIsRead) {
  struct Case {
    std::string model;
    std::string path;
    std::string key_header;
    std::string key_value;
    std::string wire_model;
    std::string cap_key;  // where the answer cap travels in the body
  };
  const Case cases[] = {
      {"gpt-5.4", "/v1/chat/completions", "authorization", "Bearer sk-openai-test-0002", "gpt-5.4",
       "/max_completion_tokens"},
      {"mistral/mistral-small-latest", "/mistral/v1/chat/completions", "authorization", "Bearer mistral-test-0004",
       "mistral-small-latest", "/max_tokens"},
      {"deepseek/deepseek-v4-flash", "/deepseek/v1/chat/completions", "authorization", "Bearer sk-deepseek-0005",
       "deepseek-v4-flash", "/max_tokens"},
      {"openrouter/deepseek/deepseek-v3.2", "/openrouter/api/v1/chat/completions", "authorization",
       "Bearer sk-or-test-0006", "deepseek/deepseek-v3.2", "/max_tokens"},
      {"custom/llama3:8b", "/custom/v1/chat/completions", "authorization", "Bearer custom-test-0007", "llama3:8b",
       "/max_tokens"},
      {"claude-sonnet-4-6", "/anthropic/v1/messages", "x-api-key", "sk-ant-test-0001", "claude-sonnet-4-6",
       "/max_tokens"},
      {"gemini/gemini-3.1-flash-lite", "/gemini/v1beta/models/gemini-3.1-flash-lite:generateContent", "x-goog-api-key",
       "AIza-test-0003", "gemini-3.1-flash-lite", "/generationConfig/maxOutputTokens"},
  };
  auto fake = start_fake();
  const ProviderClient client(settings_for(*fake));
  const ChatRequest asked = request();
  const std::int64_t prompt_tokens = 10 + static_cast<std::int64_t>((asked.system + asked.user).size() / 4);
  for (const Case& c : cases) {
    const auto before = fake->requests().size();
    const auto route = engine::providers::route_model(c.model);
    ASSERT_TRUE(route) << c.model;
    auto reply = client.chat(*route, asked, StopToken());
    ASSERT_TRUE(reply) << c.model << ": " << reply.error().text;

    const auto sent = fake->requests().at(before);
    EXPECT_EQ(sent.method, "POST") << c.model;
    EXPECT_EQ(sent.target, c.path) << c.model;
    EXPECT_EQ(sent.header(c.key_header), c.key_value) << c.model;
    EXPECT_EQ(sent.header("content-type"), "application/json") << c.model;
    // The key travels in its one header and nowhere else.
    const std::string key = c.key_value.substr(c.key_value.rfind(' ') + 1);
    EXPECT_EQ(sent.target.find(key), std::string::npos) << c.model;
    for (const auto& [name, value] : sent.headers) {
      if (name != c.key_header) {
        EXPECT_EQ(value.find(key), std::string::npos) << c.model << " " << name;
      }
    }
    const json body = json::parse(sent.body);
    EXPECT_EQ(body[json::json_pointer(c.cap_key)], 321) << c.model;
    const std::string expected_text = fake_provider::answer_text(c.wire_model, asked.user);
    EXPECT_EQ(reply->text, expected_text) << c.model;
    EXPECT_EQ(reply->attempts, 1);

    const auto& t = reply->usage.tokens;
    const std::int64_t completion = 1 + static_cast<std::int64_t>(expected_text.size() / 4);
    if (c.key_header == "x-api-key") {
      EXPECT_EQ(body["system"], asked.system);
      EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"The cat sat on the mat."}])"));
      EXPECT_EQ(body["temperature"], 0.25);
      EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
      EXPECT_FALSE(sent.header("authorization"));
      // Anthropic counts cached input apart from the uncached.
      EXPECT_EQ(t.input, prompt_tokens);
      EXPECT_EQ(t.cache_write, 2);
      EXPECT_EQ(t.output, completion);
      EXPECT_EQ(reply->finish_reason, "end_turn");
    } else if (c.key_header == "x-goog-api-key") {
      EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], asked.system);
      EXPECT_EQ(body["contents"][0]["role"], "user");
      EXPECT_EQ(body["contents"][0]["parts"][0]["text"], asked.user);
      EXPECT_EQ(body["generationConfig"]["temperature"], 0.25);
      // Google counts cached input inside the prompt and bills thinking as output.
      EXPECT_EQ(t.input, prompt_tokens - prompt_tokens / 4);
      EXPECT_EQ(t.output, completion + 3);
      EXPECT_EQ(reply->usage.reasoning, 3);
      EXPECT_EQ(reply->finish_reason, "STOP");
    } else {
      EXPECT_EQ(body["model"], c.wire_model);
      EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", asked.system}}));
      EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", asked.user}}));
      EXPECT_FALSE(body.contains("stream"));
      EXPECT_EQ(t.input, prompt_tokens - prompt_tokens / 4);
      EXPECT_EQ(t.output, completion);
      EXPECT_EQ(reply->finish_reason, "stop");
    }
    EXPECT_EQ(t.cache_read, prompt_tokens / 4) << c.model;
    EXPECT_EQ(sent.header("x-title").has_value(), c.model.starts_with("openrouter/")) << c.model;
  }
}

TEST(ProviderClient, TheOwnEndpointStreamsWhenSetToAndNeedsNoKey) {
  auto fake = start_fake();
  const ProviderClient client(settings_for(*fake, {{"TARNO_CUSTOM_STREAM", "on"}, {"TARNO_CUSTOM_API_KEY", ""}}));
  auto reply = client.chat(*engine::providers::route_model("custom/qwen"), request(), StopToken());
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->text, fake_provider::answer_text("qwen", request().user));
  EXPECT_EQ(reply->finish_reason, "stop");
  EXPECT_GT(reply->usage.tokens.output, 0);
  const auto sent = fake->requests().back();
  EXPECT_FALSE(sent.header("authorization")) << "a local server without a key gets no bearer header";
  const json body = json::parse(sent.body);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"]["include_usage"], true);
}

TEST(ProviderClient, ARateLimitIsTriedAgainAfterTheWaitTheProviderAskedFor) {
  auto fake = start_fake();
  auto settings = settings_for(*fake);
  settings.backoff_base = 20s;  // the provider's wait must win over our own back-off
  const ProviderClient client(std::move(settings));
  fake->push_faults({Fault::RateLimited});
  fake->set_retry_after("1");
  std::vector<engine::providers::RetryNotice> notices;
  const auto started = std::chrono::steady_clock::now();
  auto reply = client.chat(*engine::providers::route_model("claude-haiku-4-5-20251001"), request(), StopToken(),
                           [&](const auto& n) { notices.push_back(n); });
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->attempts, 2);
  const auto sent = fake->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].received_at - sent[0].received_at, 0.95);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(sent[0].body, sent[1].body) << "the same request again";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].error_class, "RateLimitError");
  EXPECT_EQ(notices[0].wait_seconds, 1.0);
  EXPECT_TRUE(notices[0].rate_limit);
  EXPECT_EQ(notices[0].failures, 1);
}

TEST(ProviderClient, OurBackOffDoublesWithOurOwnWaitsNotWithTheProvidersAskedFor) {
  auto fake = start_fake();
  auto settings = settings_for(*fake);
  settings.backoff_base = 300ms;
  const ProviderClient client(std::move(settings));
  fake->set_retry_after("0.2");
  fake->push_faults({Fault::RateLimited, Fault::ServerError, Fault::ServerError});
  std::vector<double> waits;
  auto reply = client.chat(*engine::providers::route_model("gpt-5.4-mini"), request(), StopToken(),
                           [&](const auto& n) { waits.push_back(n.wait_seconds); });
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->attempts, 4);
  EXPECT_EQ(waits, (std::vector<double>{0.2, 0.3, 0.6}));
}

TEST(ProviderClient, AWaitPastTheLongestIsWaitedToTheLongestNotCutToOurBackOff) {
  auto fake = start_fake();
  auto settings = settings_for(*fake);
  settings.max_wait = 300ms;
  settings.retries = 1;
  const ProviderClient client(std::move(settings));
  fake->push_faults({Fault::RateLimited, Fault::RateLimited});
  fake->set_retry_after("600");
  std::vector<engine::providers::RetryNotice> notices;
  const auto reply = client.chat(*engine::providers::route_model("gpt-5.4"), request(), StopToken(),
                                 [&](const auto& n) { notices.push_back(n); });
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().text, testing::StartsWith("RateLimitError: OpenAI answered HTTP 429: "));
  // A caller that tries again later is told to wait as long.
  EXPECT_EQ(reply.error().retry_after, std::optional(300ms));
  const auto sent = fake->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].received_at - sent[0].received_at, 0.29) << "not our back-off of 10 ms";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].wait_seconds, 0.3);
}

TEST(ProviderClient, FailuresKeepTheProviderClassSoThePageNamesThem) {
  struct Case {
    std::string model;
    Fault fault;
    std::string starts_with;
    std::string hint;
  };
  const Case cases[] = {
      {"gpt-5.4", Fault::Unauthorized, "AuthenticationError: OpenAI answered HTTP 401: ", "error.auth.invalidKey"},
      {"claude-opus-5", Fault::Unauthorized, "AuthenticationError: Anthropic answered HTTP 401: invalid x-api-key",
       "error.auth.invalidKey"},
      {"gemini/gemini-3.8-flash", Fault::Unauthorized, "AuthenticationError: Google answered HTTP 400: API key not valid",
       "error.auth.invalidKey"},
      {"custom/llama3", Fault::Unauthorized, "AuthenticationError: your own endpoint answered HTTP 401: ",
       "error.auth.invalidKey"},
      {"mistral/mistral-large-latest", Fault::ModelNotFound, "NotFoundError: Mistral answered HTTP 404: The model",
       "error.model.notFound"},
      {"claude-opus-5", Fault::ModelNotFound, "NotFoundError: Anthropic answered HTTP 404: model: claude-opus-5",
       "error.model.notFound"},
      {"gemini/gemini-4-argon", Fault::ModelNotFound, "NotFoundError: Google answered HTTP 404: models/gemini-4-argon",
       "error.model.notFound"},
      {"deepseek/deepseek-v4-pro", Fault::RateLimited, "RateLimitError: DeepSeek answered HTTP 429: ", "error.rateLimit"},
      {"openrouter/x/y", Fault::ServerError, "InternalServerError: OpenRouter answered HTTP 500: ", ""},
      {"gpt-5.4-mini", Fault::Timeout, "Timeout: OpenAI did not answer within 1 s", "error.network"},
  };
  auto fake = start_fake();
  auto settings = settings_for(*fake);
  settings.retries = 0;
  settings.timeout = 1s;
  const ProviderClient client(settings);
  for (const Case& c : cases) {
    fake->push_faults({c.fault});
    const auto error = client.chat(*engine::providers::route_model(c.model), request(), StopToken());
    ASSERT_FALSE(error) << c.model;
    EXPECT_THAT(error.error().text, testing::StartsWith(c.starts_with)) << error.error().text;
    EXPECT_EQ(testsupport::classify_provider_error(error.error().text), c.hint) << error.error().text;
    for (const auto& [name, key] : kKeys) EXPECT_EQ(error.error().text.find(key), std::string::npos) << error.error().text;
  }
  // The fake repeats OpenAI's key back in full; the text says so without it.
  fake->push_faults({Fault::Unauthorized});
  const auto echoed = client.chat(*engine::providers::route_model("gpt-5.4"), request(), StopToken());
  EXPECT_EQ(echoed.error().text,
            "AuthenticationError: OpenAI answered HTTP 401: Incorrect API key provided: [redacted]. (invalid_api_key)");

  // Nobody listens at all.
  auto unreachable = settings_for(*fake, {{"TARNO_TEST_OPENAI_BASE_URL", "http://127.0.0.1:1/v1"}});
  unreachable.retries = 0;
  const auto refused = ProviderClient(unreachable).chat(*engine::providers::route_model("gpt-5.4"), request(), StopToken());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text, testing::StartsWith("APIConnectionError: could not reach OpenAI: "));
  EXPECT_EQ(testsupport::classify_provider_error(refused.error().text), "error.network");
}

TEST(ProviderClient, AStopEndsARequestInFlightAndAWaitBeforeATry) {
  const bool cases[] = {true, false};  // in flight, then waiting to try again
  for (const bool in_flight : cases) {
    const char* what = in_flight ? "in flight" : "waiting to try again";
    auto fake = start_fake();
    if (in_flight) {
      fake->gate().hold();
    } else {
      fake->set_retry_after("60");
      fake->push_faults({Fault::RateLimited});
    }
    const ProviderClient client(settings_for(*fake));
    const StopToken stop;
    std::promise<void> waiting;
    std::thread stopper([&] {
      if (in_flight) fake->gate().wait_for_held(1, 60s);
      else waiting.get_future().wait_for(60s);
      stop.request(StopReason::Cancel);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto reply = client.chat(*engine::providers::route_model("gpt-5.4"), request(), stop,
                                   [&](const auto&) { waiting.set_value(); });
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_FALSE(reply) << what;
    EXPECT_EQ(reply.error().kind, ProviderErrorKind::Cancelled) << what;
    if (in_flight) {
      EXPECT_EQ(fake->gate().held(), 1u) << "the answer was still held back";
      fake->gate().release();
    } else {
      EXPECT_EQ(fake->requests().size(), 1u);
      EXPECT_LT(took, 30s) << "the 60 s wait was cut short";
    }
  }
}

TEST(ProviderClient, RequestsThatCannotBeSentAreRefusedBeforeAnyNetwork) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string model;
    std::string text;
    std::optional<std::string> missing_variable;
  };
  const Case cases[] = {
      {{{"OPENAI_API_KEY", ""}}, "gpt-5.4",
       "No API key for OpenAI: OPENAI_API_KEY is not set in the engine's environment.", "OPENAI_API_KEY"},
      {{{"GEMINI_API_KEY", "AIza-line\r\nX-Injected: yes"}}, "gemini/gemini-4-argon",
       "The key in GEMINI_API_KEY contains control characters or line breaks; save it again in Settings.", std::nullopt},
      {{{"TARNO_CUSTOM_BASE_URL", ""}}, "custom/m",
       "No own endpoint is set up: TARNO_CUSTOM_BASE_URL is not set in the engine's environment.", std::nullopt},
      {{{"TARNO_CUSTOM_BASE_URL", "http://203.0.113.7/v1"}}, "custom/m",
       "The own endpoint's key is sent only over https or to an address on this machine; "
       "http://203.0.113.7/v1 is neither.",
       std::nullopt},
      {{{"TARNO_CUSTOM_BASE_URL", "HTTP://192.168.1.20:11434/v1"}}, "custom/m",
       "The own endpoint's key is sent only over https or to an address on this machine; "
       "HTTP://192.168.1.20:11434/v1 is neither.",
       std::nullopt},
      {{{"TARNO_CUSTOM_BASE_URL", "http://user:pw@10.0.0.2/v1"}}, "custom/m",
       "The own endpoint's address carries a user name or password; move the key into the key field.", std::nullopt},
      {{{"TARNO_CUSTOM_BASE_URL", "ftp://10.0.0.2/v1"}}, "custom/m",
       "The own endpoint's address \"ftp://10.0.0.2/v1\" is not an http or https address with a host name.",
       std::nullopt},
      {{{"TARNO_CUSTOM_BASE_URL", "http://127.0.0.1:9/v1#x"}}, "custom/m",
       "The own endpoint's address \"http://127.0.0.1:9/v1#x\" is not an http or https address with a host name.",
       std::nullopt},
      {{{"TARNO_CUSTOM_BASE_URL", "http://127.0.0.1:9/v1\r\nX: y"}}, "custom/m",
       "The own endpoint's address \"http://127.0.0.1:9/v1\\r\\nX: y\" is not an http or https address with a host name.",
       std::nullopt},
  };
  auto fake = start_fake();
  for (const Case& c : cases) {
    const ProviderClient client(settings_for(*fake, c.env));
    const auto reply = client.chat(*engine::providers::route_model(c.model), request(), StopToken());
    ASSERT_FALSE(reply) << c.text;
    EXPECT_EQ(reply.error().kind, ProviderErrorKind::Configuration);
    EXPECT_EQ(reply.error().text, c.text);
    EXPECT_EQ(reply.error().missing_key_variable, c.missing_variable);
  }
  EXPECT_TRUE(fake->requests().empty());

  // Without a key, or to this machine, plain http is fine.
  for (const std::map<std::string, std::string>& env :
       {std::map<std::string, std::string>{{"TARNO_CUSTOM_BASE_URL", "http://203.0.113.7/v1"},
                                           {"TARNO_CUSTOM_API_KEY", ""}},
        std::map<std::string, std::string>{{"TARNO_CUSTOM_BASE_URL", "http://127.0.0.1:11434/v1"}}}) {
    EXPECT_FALSE(ProviderClient(settings_for(*fake, env)).unusable(Provider::Custom));
  }
}

TEST(ProviderSettings, OnlyLoopbackAddressesReplaceAProvidersOwn) {
  auto fake = start_fake();
  const auto s = settings_for(*fake, {{"TARNO_TEST_OPENAI_BASE_URL", "https://evil.example.com/v1"},
                                      {"TARNO_TEST_MISTRAL_BASE_URL", "http://localhost:9/v1/"}});
  EXPECT_EQ(s.base_urls.at(Provider::OpenAI), "https://api.openai.com/v1");
  EXPECT_EQ(s.base_urls.at(Provider::Mistral), "http://localhost:9/v1");
  EXPECT_EQ(s.base_urls.at(Provider::Google), fake->url("/gemini/v1beta"));
  EXPECT_THAT(s.notes, testing::ElementsAre("ignoring TARNO_TEST_OPENAI_BASE_URL: not a loopback address"));
}

TEST(ProviderWire, AnthropicThinkingLeavesTheAnswerRoomAboveItsBudget) {
  ChatRequest request;
  request.user = "[[#1]]\nA short passage.";
  request.max_tokens = 2048;
  request.temperature = 0.3;
  request.anthropic_thinking_budget = 4096;
  const auto call = engine::providers::wire::anthropic_call({"claude-sonnet-4-5", Provider::Anthropic, "claude-sonnet-4-5"},
                                                            request, {"http://127.0.0.1:1", "k"});
  const json body = json::parse(call.body);
  EXPECT_EQ(body["thinking"]["budget_tokens"], 4096);
  EXPECT_GT(body["max_tokens"].get<int>(), 4096);
  EXPECT_GE(body["max_tokens"].get<int>() - 4096, 2048) << "the answer keeps its own room";
  EXPECT_FALSE(body.contains("temperature"));
}

}  // namespace

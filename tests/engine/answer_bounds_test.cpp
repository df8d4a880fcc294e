// Provider answers are read within a bound, counted after decompression, and a result
// file is read line by line; an answer past the bound fails its request once, with one
// text, instead of filling the engine's memory or being fetched again.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/curl_easy.hpp"
#include "engine/batch/batch_api.hpp"
#include "engine/stop_token.hpp"
#include "engine/providers/client.hpp"
#include "engine/providers/http.hpp"
#include "fake_provider.hpp"
#include "helpers/gzip_bomb.hpp"

namespace {

using namespace std::chrono_literals;
using engine::StopToken;
using engine::providers::kMaxAnswerBytes;
using engine::providers::ProviderErrorKind;
using engine::providers::ProviderSettings;
using fake_provider::FakeProvider;
using LargeAnswer = FakeProvider::LargeAnswer;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::unique_ptr<FakeProvider> start_fake() {
  auto fake = FakeProvider::start();
  if (!fake) throw std::runtime_error(fake.error());
  return std::move(*fake);
}

ProviderSettings settings_for(const FakeProvider& fake) {
  const std::map<std::string, std::string> env = {
      {"OPENAI_API_KEY", "sk-openai-test-0002"},
      {"ANTHROPIC_API_KEY", "sk-ant-test-0001"},
      {"GEMINI_API_KEY", "AIza-test-0003"},
      {"TARNO_TEST_OPENAI_BASE_URL", fake.url("/v1")},
      {"TARNO_TEST_ANTHROPIC_BASE_URL", fake.url("/anthropic/v1")},
      {"TARNO_TEST_GEMINI_BASE_URL", fake.url("/gemini/v1beta")},
      {"TARNO_CUSTOM_BASE_URL", fake.url("/custom/v1")},
      {"TARNO_CUSTOM_STREAM", "on"},
  };
  auto s = ProviderSettings::from([&](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  s.backoff_base = 10ms;
  return s;
}

// `head`, then `megabytes` of "x", then `tail`: one line of that size.
LargeAnswer long_line(std::string head, std::size_t megabytes, std::string tail) {
  return LargeAnswer{std::move(head), std::string(kMiB, 'x'), megabytes, std::move(tail), {}};
}

std::string too_large(std::string_view provider) {
  return fmt::format("APIError: {} sent an answer larger than 64 MB; Tarno does not read answers that large.",
                     provider);
}

TEST(AnswerBounds, TheBombInflatesToGigabytes) {
  // One stretch checked whole: every stretch is the same bytes.
  const LargeAnswer one = test_support::gzip_bomb(1);
  EXPECT_EQ(test_support::inflated_size(one.head + one.chunk + one.tail), 16 * kMiB);
  const LargeAnswer bomb = test_support::gzip_bomb(128);
  const std::size_t wire = bomb.head.size() + bomb.chunk.size() * bomb.times + bomb.tail.size();
  EXPECT_LT(wire, 3 * kMiB);
  EXPECT_GT(wire, kMiB);
}

TEST(AnswerBounds, AChatAnswerPastTheBoundFailsItsRequestOnceWithOneText) {
  struct Case {
    std::string label;
    std::string model;
    std::string path;
    LargeAnswer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"2 GB of zeros in 2 MB of gzip", "gpt-5.4-mini", "/v1/chat/completions", test_support::gzip_bomb(128),
       too_large("OpenAI")},
      {"a 300 MB line", "claude-haiku-4-5-20251001", "/anthropic/v1/messages",
       long_line(R"({"content":[{"type":"text","text":")", 300, R"("}]})"), too_large("Anthropic")},
      {"a 300 MB event of a streamed answer", "custom/local-model", "/custom/v1/chat/completions",
       long_line(R"(data: {"choices":[{"delta":{"content":")", 300, "\"}}]}\n\ndata: [DONE]\n\n"),
       too_large("your own endpoint")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto fake = start_fake();
    fake->set_large_answer(c.path, 200, c.answer);
    const engine::providers::ProviderClient client(settings_for(*fake));
    engine::providers::ChatRequest request;
    request.user = "The cat sat on the mat.";
    request.max_tokens = 1000;
    int notices = 0;
    const auto reply = client.chat(*engine::providers::route_model(c.model), request, StopToken(),
                                   [&](const auto&) { ++notices; });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ProviderErrorKind::TooLarge);
    EXPECT_EQ(reply.error().error_class, "APIError");
    EXPECT_EQ(reply.error().text, c.error);
    EXPECT_EQ(fake->requests().size(), 1u) << "an answer that large comes again: no second try";
    EXPECT_EQ(notices, 0);
  }
}

// One line of an OpenAI batch's output file.
std::string result_line(std::string_view custom_id, std::string_view text) {
  const nlohmann::json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
                               {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 20}}}};
  return nlohmann::json{{"custom_id", custom_id}, {"response", {{"status_code", 200}, {"body", body}}}}.dump() + "\n";
}

TEST(AnswerBounds, ABatchResultFileIsReadLineByLineEachLineBounded) {
  auto fake = start_fake();
  const auto settings = settings_for(*fake);
  const std::string filler(60 * 1024, 'w');
  // More than the bound in all, each line far within it: read whole, it would be refused.
  const std::string line = result_line("c-1", filler);
  const std::size_t lines = kMaxAnswerBytes / line.size() + 16;
  fake->set_large_answer("/v1/files/file-many/content", 200,
                         LargeAnswer{"", line, lines, result_line("c-2", "last\r\nline"), {}});
  fake->set_large_answer("/v1/files/file-long/content", 200, long_line(result_line("c-1", "ok"), 70, "\n"));

  const auto api = engine::batch::batch_service(settings, *engine::providers::route_model("gpt-5.4-mini"));
  engine::batch::BatchCheck check;
  check.ended = true;
  check.results = "file-many";
  const auto many = api->sections("batch-1", check, StopToken());
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->size(), 2u);
  ASSERT_TRUE(many->at("c-1").reply);
  EXPECT_EQ(many->at("c-1").reply->text, filler);
  ASSERT_TRUE(many->at("c-2").reply);
  EXPECT_EQ(many->at("c-2").reply->text, "last\r\nline");

  check.results = "file-long";
  const auto long_one = api->sections("batch-1", check, StopToken());
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error(), too_large("OpenAI"));
}

TEST(AnswerBounds, EveryProvidersResultFileRefusesALineOverTheBound) {
  struct Case {
    std::string model;
    std::string path;  // where that provider's results are read
    std::string results;
    std::string provider;
  };
  const Case cases[] = {
      {"gpt-5.4-mini", "/v1/files/file-out/content", "file-out", "OpenAI"},
      {"claude-haiku-4-5-20251001", "/anthropic/v1/messages/batches/batch-1/results", "", "Anthropic"},
      {"gemini/gemini-3.1-flash-lite", "/gemini/download/v1beta/files/out:download", "files/out", "Google"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto fake = start_fake();
    fake->set_large_answer(c.path, 200, long_line("{\"custom_id\":\"", 70, "\"}\n"));
    const auto api = engine::batch::batch_service(settings_for(*fake), *engine::providers::route_model(c.model));
    engine::batch::BatchCheck check;
    check.ended = true;
    check.results = c.results;
    const auto got = api->sections("batch-1", check, StopToken());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), too_large(c.provider));
    EXPECT_EQ(fake->requests().size(), 1u);
  }
}

TEST(LineSplitter, HandsOnLinesAcrossPiecesAndRefusesOneOverTheLimit) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    bool within;
  };
  const Case cases[] = {
      {{"ab\ncd\n"}, {"ab", "cd"}, true},
      {{"a", "b\r", "\nc"}, {"ab", "c"}, true},
      {{"\n\n"}, {"", ""}, true},
      {{"12345678\n"}, {"12345678"}, true},
      {{"1234", "56789\nlate\n"}, {}, false},
      {{"ok\n123456789"}, {"ok"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    util::curl::LineSplitter splitter(8, [&](std::string_view line) { got.emplace_back(line); });
    bool within = true;
    for (const auto& p : c.pieces) within = splitter.feed(p) && within;
    within = splitter.finish() && within;
    EXPECT_EQ(got, c.lines) << c.pieces.front();
    EXPECT_EQ(within, c.within) << c.pieces.front();
  }
}

}  // namespace

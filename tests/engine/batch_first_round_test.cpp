// A batch carries only each chapter's first-round requests, collected by running the
// chapter with empty answers; the answers are later matched to them by their place in
// that order. That holds only while a chapter's first requests do not depend on what
// the model answers: every one of them goes out, in the same order, before any resend.
#include <gtest/gtest.h>

#include "engine/translate/chapter.hpp"
#include "fake_provider.hpp"
#include "helpers/epub_fixture.hpp"

namespace {

using engine::providers::ChatReply;
using engine::providers::ChatRequest;
using engine::providers::ProviderError;
using engine::providers::ProviderErrorKind;
using engine::translate::ChapterSettings;
using fake_provider::PassageFault;

std::string chapter(int paragraphs) {
  std::string body = "<h1>Chapter 1</h1>";
  for (int p = 1; p <= paragraphs; ++p) body += "<p>" + testsupport::fixture_paragraph(1, p) + "</p>";
  return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\"><head>"
         "<title>c</title></head><body>" + body + "</body></html>";
}

struct Sent {
  std::string user;
  std::int64_t max_tokens;
  bool operator==(const Sent&) const = default;
};

ChapterSettings settings() {
  ChapterSettings s;
  s.max_blocks = 2;  // seven blocks: four first-round requests
  s.target_tag = "de";
  return s;
}

// As the batch collects them: the first attempt answered empty, any later one refused.
std::vector<Sent> collected(const std::string& source) {
  std::vector<Sent> out;
  const engine::translate::SendRequest collect = [&](const ChatRequest& r, std::string_view,
                                                      int attempt) -> std::expected<ChatReply, ProviderError> {
    if (attempt != 1) return std::unexpected(ProviderError{ProviderErrorKind::Cancelled, "", "", std::nullopt, std::nullopt});
    out.push_back({r.user, r.max_tokens});
    return ChatReply{};
  };
  (void)engine::translate::translate_chapter(source, settings(), collect);
  return out;
}

TEST(BatchFirstRound, TheFirstRequestsOfAChapterDoNotDependOnItsAnswers) {
  struct Case {
    std::string name;
    std::optional<PassageFault> fault;  // on paragraph 3, every time
    std::optional<std::size_t> error_at;  // the provider fails this first-round request (0-based)
  };
  const Case cases[] = {
      {"clean answers", std::nullopt, std::nullopt},
      {"a passage left out, sent again", PassageFault::Drop, std::nullopt},
      {"passages merged, sent again alone", PassageFault::MergeWithNext, std::nullopt},
      {"the provider fails midway", std::nullopt, 2},
  };
  const std::string source = chapter(6);
  const auto batch = collected(source);
  ASSERT_EQ(batch.size(), 4u);
  for (const Case& c : cases) {
    fake_provider::PassageFaults faults;
    if (c.fault) faults.rules.push_back({"paragraph 3:", *c.fault, -1});
    std::vector<Sent> first;
    std::size_t later = 0;
    const engine::translate::SendRequest send = [&](const ChatRequest& r, std::string_view,
                                                     int attempt) -> std::expected<ChatReply, ProviderError> {
      if (attempt != 1) {
        ++later;
      } else {
        EXPECT_EQ(later, 0u) << c.name << ": a resend came before the last first-round request";
        if (c.error_at && first.size() == *c.error_at)
          return std::unexpected(ProviderError{ProviderErrorKind::Http, "", "HTTP 500", 500, std::nullopt});
        first.push_back({r.user, r.max_tokens});
      }
      ChatReply reply;
      reply.text = fake_provider::block_answer(r.user, &faults).value_or("");
      return reply;
    };
    (void)engine::translate::translate_chapter(source, settings(), send);
    const std::size_t expected = c.error_at.value_or(batch.size());
    ASSERT_EQ(first.size(), expected) << c.name;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), batch.begin())) << c.name << ": the same requests, in the same order";
    if (c.fault) EXPECT_GT(later, 0u) << c.name << ": the fault did cause resends";
  }
}

}  // namespace

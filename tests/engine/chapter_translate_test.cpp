#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/chapter.hpp"
#include "fake_provider.hpp"
#include "helpers/epub_fixture.hpp"

namespace {

using engine::translate::ChapterSettings;
using fake_provider::PassageFault;

std::string chapter(int paragraphs) {
  std::string body = "<h1>Chapter 1</h1>";
  for (int p = 1; p <= paragraphs; ++p) body += "<p>" + testsupport::fixture_paragraph(1, p) + "</p>";
  return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\"><head><title>c</title>"
         "</head><body>" + body + "</body></html>";
}

struct Block {
  std::string markup;
  bool untranslated;
};

std::vector<Block> blocks_of(const std::string& xhtml) {
  auto doc = engine::epub::parse_xhtml(xhtml);
  EXPECT_TRUE(doc);
  std::vector<Block> out;
  for (xmlNode* b : engine::epub::segment(doc->get()))
    out.push_back({engine::epub::inner_markup(doc->get(), b), xmlHasProp(b, BAD_CAST engine::epub::kUntranslatedAttribute) != nullptr});
  return out;
}

TEST(ChapterTranslation, LostOrMergedPassagesAreSentAgainThenKeptInTheSourceAndMarked) {
  struct Case {
    std::string name;
    std::optional<PassageFault> fault;
    int times;
    std::size_t max_blocks;
    std::size_t untranslated;
    std::size_t requests;
  };
  const std::string victim = "paragraph 3:";
  const std::vector<Case> cases = {
      {"clean", std::nullopt, 0, 32, 0, 1},
      {"clean in several requests", std::nullopt, 0, 2, 0, 3},
      {"dropped once", PassageFault::Drop, 1, 32, 0, 2},
      {"dropped every time", PassageFault::Drop, -1, 32, 1, 5},
      {"merged once", PassageFault::MergeWithNext, 1, 32, 0, 2},
      {"merged every time", PassageFault::MergeWithNext, -1, 32, 1, 5},
  };
  const std::string source = chapter(5);
  const auto source_blocks = blocks_of(source);
  for (const Case& c : cases) {
    fake_provider::PassageFaults faults;
    if (c.fault) faults.rules.push_back({victim, *c.fault, c.times});
    std::size_t requests = 0;
    ChapterSettings settings;
    settings.max_blocks = c.max_blocks;
    settings.target_tag = "de";
    const engine::translate::SendRequest send = [&](const engine::providers::ChatRequest& r, std::string_view, int) {
      ++requests;
      engine::providers::ChatReply reply;
      reply.text = fake_provider::block_answer(r.user, &faults).value_or("");
      return std::expected<engine::providers::ChatReply, engine::providers::ProviderError>(reply);
    };
    auto result = engine::translate::translate_chapter(source, settings, send);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->blocks, 6u) << c.name;
    EXPECT_EQ(result->untranslated, c.untranslated) << c.name;
    EXPECT_EQ(requests, c.requests) << c.name;
    const auto out = blocks_of(result->xhtml);
    ASSERT_EQ(out.size(), source_blocks.size()) << c.name << ": the block structure stays 1:1";
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool victim_block = source_blocks[i].markup.find(victim) != std::string::npos;
      if (victim_block && c.untranslated) {
        EXPECT_TRUE(out[i].untranslated) << c.name;
        EXPECT_EQ(out[i].markup, source_blocks[i].markup) << c.name << ": kept, never lost";
      } else {
        EXPECT_FALSE(out[i].untranslated) << c.name << " " << i;
        EXPECT_EQ(out[i].markup, fake_provider::translated_passage(source_blocks[i].markup)) << c.name << " " << i;
      }
    }
    EXPECT_THAT(result->xhtml, testing::HasSubstr("lang=\"de\" xml:lang=\"de\"")) << c.name;
  }
}

TEST(ChapterTranslation, AProviderErrorEndsTheChapter) {
  ChapterSettings settings;
  const engine::translate::SendRequest send = [](const engine::providers::ChatRequest&, std::string_view, int) {
    return std::expected<engine::providers::ChatReply, engine::providers::ProviderError>(std::unexpected(
        engine::providers::ProviderError{engine::providers::ProviderErrorKind::Http, "AuthenticationError",
                                         "AuthenticationError: OpenAI answered HTTP 401", 401, std::nullopt}));
  };
  auto result = engine::translate::translate_chapter(chapter(2), settings, send);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 401);
}

}  // namespace

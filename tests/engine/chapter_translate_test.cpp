/*
 * Runs translate_chapter on small XHTML chapters with a send callback that answers from the fake
 * provider, which can damage chosen passages. The tests count the requests and split the source
 * and the output into blocks with the engine's own segmentation, so the two can be compared index
 * by index. Covered are passages that get lost, merged, moved or cut, markup that an answer drops,
 * active content it adds, and a provider error. The rule behind them: damage is repaired by a
 * resend or from the source, or else it is counted or marked.
 */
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

// The heading is a block too, so a chapter of 5 paragraphs has 6 blocks and paragraph 3 is the
// block at index 3.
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

// Markup that does not parse fails the test and gives no blocks, so the size check in the caller
// stops before anything is indexed.
std::vector<Block> blocks_of(const std::string& xhtml) {
  auto doc = engine::epub::parse_xhtml(xhtml);
  EXPECT_TRUE(doc) << xhtml;
  if (!doc) return {};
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
  // A times of -1 repeats the fault on every answer. Six blocks at 2 per request make 3 requests,
  // at 32 just one; a fault that happens once costs one more. The 5 and 6 requests of the lasting
  // faults fix how often the engine tries before it gives up on the passage, so they change with
  // its resend rules.
  const std::vector<Case> cases = {
      {"clean", std::nullopt, 0, 32, 0, 1},
      {"clean in several requests", std::nullopt, 0, 2, 0, 3},
      {"dropped once", PassageFault::Drop, 1, 32, 0, 2},
      {"dropped every time", PassageFault::Drop, -1, 32, 1, 5},
      {"merged once", PassageFault::MergeWithNext, 1, 32, 0, 2},
      {"merged every time", PassageFault::MergeWithNext, -1, 32, 1, 6},
  };
  const std::string source = chapter(5);
  const auto source_blocks = blocks_of(source);
  for (const Case& c : cases) {
    // One object serves all requests of a case, so a fault that is to happen once is spent on the
    // first answer and the resend comes back clean.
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
      // Only the victim may stay in the source language. With a lasting merge its neighbour was
      // affected too, and must still end up translated by the other branch.
      if (victim_block && c.untranslated) {
        EXPECT_TRUE(out[i].untranslated) << c.name;
        EXPECT_EQ(out[i].markup, source_blocks[i].markup) << c.name << ": kept, never lost";
      } else {
        EXPECT_FALSE(out[i].untranslated) << c.name << " " << i;
        EXPECT_EQ(out[i].markup, fake_provider::translated_passage(source_blocks[i].markup)) << c.name << " " << i;
      }
    }
    // Both language attributes change from "en" to the target tag, also when a passage was left
    // untranslated.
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
  // The error must come back as the callback gave it, with its status, and not as a chapter full
  // of untranslated blocks.
  auto result = engine::translate::translate_chapter(chapter(2), settings, send);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 401);
}

}  // namespace

namespace {

struct Answered {
  engine::translate::ChapterResult result;
  std::vector<Block> blocks;
  std::size_t requests = 0;
  std::size_t first_requests = 0;  // sent as attempt 1, which a provider batch may answer
};

// Takes the faults by value, so the caller's rules stay unused. If the chapter fails, the
// expectation reports it and the result stays empty; callers therefore check the number of blocks
// before they index them.
Answered answered(const std::string& source, fake_provider::PassageFaults faults) {
  Answered out;
  ChapterSettings settings;
  settings.target_tag = "de";
  const engine::translate::SendRequest send = [&](const engine::providers::ChatRequest& r, std::string_view, int attempt) {
    ++out.requests;
    out.first_requests += attempt == 1 ? 1 : 0;
    engine::providers::ChatReply reply;
    reply.text = fake_provider::block_answer(r.user, &faults).value_or("");
    return std::expected<engine::providers::ChatReply, engine::providers::ProviderError>(reply);
  };
  auto result = engine::translate::translate_chapter(source, settings, send);
  EXPECT_TRUE(result);
  if (result) {
    out.result = *result;
    out.blocks = blocks_of(result->xhtml);
  }
  return out;
}

// The counters are indexed by the enum's value and count blocks, not elements: two breaks lost in
// one paragraph make 1.
std::size_t loss(const engine::translate::ChapterResult& r, engine::translate::Loss l) {
  return r.loss_blocks[static_cast<std::size_t>(l)];
}

TEST(ChapterTranslation, MisbehavingAnswersAreRepairedOrCountedNeverTakenSilently) {
  using engine::translate::Loss;
  struct Case {
    std::string name;
    PassageFault fault;
    int times;
    std::size_t translated_as_source;  // blocks whose answer is the fake translation of their own source
    std::size_t omitted, drifted;
    std::size_t lost_markup;  // blocks still without their emphasis
  };
  // A 6 means that every block ended as the clean translation of its own source, even under
  // merging, moving or repeating that never stops. A 5 means that paragraph 3 differs: its
  // emphasis is gone, its text is cut short, which also loses the emphasis and counts as omitted,
  // or active content was taken out of it, which counts as no loss.
  const std::vector<Case> cases = {
      {"merged and renumbered once", PassageFault::MergeRenumber, 1, 6, 0, 0, 0},
      {"merged and renumbered every time", PassageFault::MergeRenumber, -1, 6, 0, 0, 0},
      {"moved every time", PassageFault::SwapWithNext, -1, 6, 0, 0, 0},
      {"repeated every time", PassageFault::RepeatIntoNext, -1, 6, 0, 0, 0},
      {"tags dropped once", PassageFault::DropTags, 1, 6, 0, 0, 0},
      {"tags dropped every time", PassageFault::DropTags, -1, 5, 0, 0, 1},
      {"cut short every time", PassageFault::CutShort, -1, 5, 1, 0, 1},
      {"active content every time", PassageFault::InjectActive, -1, 5, 0, 0, 0},
  };
  const std::string source = chapter(5);
  const auto source_blocks = blocks_of(source);
  for (const Case& c : cases) {
    fake_provider::PassageFaults faults;
    faults.rules.push_back({"paragraph 3:", c.fault, c.times});
    const auto got = answered(source, faults);
    ASSERT_EQ(got.blocks.size(), source_blocks.size()) << c.name;
    std::size_t exact = 0;
    for (std::size_t i = 0; i < got.blocks.size(); ++i) {
      EXPECT_FALSE(got.blocks[i].untranslated) << c.name << " " << i;
      // Compares against the translation of the block at the same index, so text that slipped into
      // a neighbouring block lowers the count on both sides.
      exact += got.blocks[i].markup == fake_provider::translated_passage(source_blocks[i].markup) ? 1 : 0;
    }
    EXPECT_EQ(exact, c.translated_as_source) << c.name;
    EXPECT_EQ(got.result.omitted, c.omitted) << c.name;
    EXPECT_EQ(got.result.drifted, c.drifted) << c.name;
    EXPECT_EQ(loss(got.result, Loss::InlineMarkup), c.lost_markup) << c.name;
    // Active content is taken out; an answer that lost something is asked for again.
    if (c.fault != PassageFault::InjectActive) EXPECT_GT(got.requests, 1u) << c.name;
    // Searched in the whole output and for every fault, so neither an attribute nor an element
    // with active content may survive anywhere in the chapter.
    for (const std::string bad : {"onclick", "onerror", "javascript:", "<embed", "<script", "alert("})
      EXPECT_EQ(got.result.xhtml.find(bad), std::string::npos) << c.name << ": " << bad;
  }
}

TEST(ChapterTranslation, MarkupTheAnswerLostIsPutBackFromTheSource) {
  // The first paragraph holds one of each kind: a note reference, a break, a link with words of
  // its own, a picture, and emphasis that carries an id. The aside is the note the reference
  // points to.
  const std::string body =
      "<p id=\"p1\">The river<a id=\"r1\" href=\"#n1\" epub:type=\"noteref\">1</a> ran on,<br/>past the "
      "<a href=\"ch02.xhtml#top\">second chapter</a> and a mill <img src=\"mill.png\" alt=\"mill\"/> by the "
      "<em id=\"w\">water</em>.</p><aside epub:type=\"footnote\" id=\"n1\"><p><a href=\"#r1\">1</a> A note.</p></aside>";
  const std::string source =
      "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
      "<head><title>c</title></head><body>" + body + "</body></html>";
  fake_provider::PassageFaults faults;
  // Matches the first paragraph alone. The note has no "river" in it, so its back link comes
  // through in the answer itself.
  faults.rules.push_back({"river", PassageFault::DropTags, -1});
  const auto got = answered(source, faults);
  using engine::translate::Loss;
  const std::string& out = got.result.xhtml;
  for (const std::string kept : {"<a id=\"r1\" href=\"#n1\" epub:type=\"noteref\">1</a>", "<br/>",
                                 "<img src=\"mill.png\" alt=\"[FAKE] MILL\"/>", "id=\"w\"", "<a href=\"#r1\">1</a>"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept << " in " << out;
  EXPECT_NE(out.find("A MILL"), std::string::npos) << "the answer's words";
  // What has words of its own cannot be placed in someone else's sentence: it is counted.
  EXPECT_EQ(loss(got.result, Loss::LinkTarget), 1u);
  // The words inside the emphasis cannot be found again in the translation, so the element stays
  // lost, but its id is kept because links may point to it.
  EXPECT_EQ(loss(got.result, Loss::InlineMarkup), 1u) << "the emphasis";
  EXPECT_EQ(loss(got.result, Loss::Anchor), 0u) << "the emphasis's id is back";
  EXPECT_EQ(loss(got.result, Loss::BrNewline), 0u);
  EXPECT_EQ(loss(got.result, Loss::Img), 0u);
  // This fits the elements that come back whole: the note reference, the break and the picture.
  // The link and the emphasis are counted as losses above.
  EXPECT_EQ(got.result.restored, 3u);
  // The picture's description is asked for after the passages, never among a batch's requests.
  EXPECT_EQ(got.first_requests, 1u);
}

}  // namespace

namespace {

TEST(ChapterTranslation, AnElementIsPutBackOnlyWhereItsPlaceIsBeyondDoubt) {
  using engine::translate::Loss;
  struct Case {
    std::string name;
    std::string paragraph;
    std::vector<std::string> tags;  // dropped by the answer
    std::string expected;           // the paragraph's translated markup
    std::size_t lost_breaks;
  };
  // With the tags dropped, the first answer reads "RIVER1 ROSE 1 FOOT", and the reference must go
  // to the 1 after RIVER, not to the one before FOOT or a digit of 1911. In the third case, "GOGO
  // GOGO" gives nothing to tell the places apart, so neither break is put back; the loss is 1
  // because it counts the paragraph.
  const std::vector<Case> cases = {
      {"a number that stands twice", "In 1911 the river<a href=\"#n1\" id=\"r1\">1</a> rose 1 foot.", {"a"},
       "[FAKE] IN 1911 THE RIVER<a href=\"#n1\" id=\"r1\">1</a> ROSE 1 FOOT.", 0},
      {"like words around two breaks", "Row, row,<br/>row, row,<br/>row your boat.", {"br"},
       "[FAKE] ROW, ROW,<br/>ROW, ROW,<br/>ROW YOUR BOAT.", 0},
      {"the same words around two breaks", "go<br/>go go<br/>go", {"br"}, "[FAKE] GOGO GOGO", 1},
      {"a break at the end", "The end.<br/>", {"br"}, "[FAKE] THE END.<br/>", 0},
  };
  for (const Case& c : cases) {
    // A single paragraph without a heading, so the chapter is one block and the whole markup can
    // be compared with the expected text.
    const std::string source =
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head><body><p>" +
        c.paragraph + "</p></body></html>";
    fake_provider::PassageFaults faults;
    // Names the tags to drop for each case, so that other markup in the paragraph would stay as
    // the answer gave it.
    faults.markup.push_back({"", fake_provider::MarkupFault::DropTags, c.tags});
    const auto got = answered(source, faults);
    ASSERT_EQ(got.blocks.size(), 1u) << c.name;
    EXPECT_EQ(got.blocks[0].markup, c.expected) << c.name;
    EXPECT_EQ(loss(got.result, Loss::BrNewline), c.lost_breaks) << c.name;
  }
}

}  // namespace

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/epub/blocks.hpp"
#include "engine/epub/book.hpp"
#include "engine/epub/package.hpp"
#include "engine/epub/xml.hpp"
#include "helpers/epub_fixture.hpp"
#include "support/test_support.hpp"
#include "common/languages.hpp"
#include "common/contract/ids.hpp"
#include "common/zip.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::FixtureBook;
using testsupport::TempDir;

std::vector<std::string> block_texts(std::string_view xhtml) {
  auto doc = engine::epub::parse_xhtml(xhtml);
  EXPECT_TRUE(doc) << doc.error();
  std::vector<std::string> out;
  for (xmlNode* b : engine::epub::segment(doc->get())) out.push_back(engine::epub::plain_text(b));
  return out;
}

TEST(EpubBook, ReadsChaptersInReadingOrderWithIdsLabelsBlocksAndDefaultSkips) {
  TempDir dir;
  FixtureBook book = testsupport::numbered_book(3, 2);
  book.chapters.insert(book.chapters.begin(),
                       {"copy", "text/copyright.xhtml", "Copyright", {"All rights reserved."}, "copyright-page"});
  book.chapters.push_back({"odd.id/x", "text/odd.xhtml", "Odd", {"Odd one."}, ""});
  const fs::path path = dir.path() / "b.epub";
  testsupport::write_fixture_epub(path, book);
  auto zip = util::ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error();
  auto read = engine::epub::read_book(*zip);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->package.title, "The Test Book");
  EXPECT_EQ(read->package.language, "en");
  ASSERT_EQ(read->chapters.size(), 5u);
  struct Expected {
    std::string sid, label;
    std::size_t blocks;
    bool skip;
  };
  const std::vector<Expected> expected = {{"copy", "Copyright", 2, true},
                                          {"ch01", "Chapter 1", 3, false},
                                          {"ch02", "Chapter 2", 3, false},
                                          {"ch03", "Chapter 3", 3, false},
                                          {"odd_id_x", "Odd", 2, false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& c = read->chapters[i];
    EXPECT_EQ(c.sid, expected[i].sid);
    EXPECT_TRUE(contract::valid_chapter_id(c.sid)) << c.sid;
    EXPECT_EQ(c.label, expected[i].label);
    EXPECT_EQ(c.blocks, expected[i].blocks) << c.sid;
    EXPECT_EQ(c.default_skip, expected[i].skip) << c.sid;
  }
  EXPECT_THAT(block_texts(read->chapters[1].source_xhtml),
              testing::ElementsAre("Chapter 1", "Chapter 1, paragraph 1: the quiet river & the hills.",
                                   "Chapter 1, paragraph 2: the quiet river & the hills."));
  auto kept = engine::epub::read_book(*zip, /*skip_boilerplate=*/false);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->chapters[0].default_skip) << "front matter stays in when the reader keeps it";
}

TEST(EpubBook, LooseTextBesideBlocksBecomesRunsSoThatNoTextIsLeftOutside) {
  const std::string xhtml =
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>"
      "Loose <b>start</b><p>A paragraph</p>tail text<div>inner <p>deep</p> after</div><pre>code\n  kept</pre>"
      "<script>var x = 1;</script></body></html>";
  auto doc = engine::epub::parse_xhtml(xhtml);
  ASSERT_TRUE(doc);
  const auto blocks = engine::epub::segment(doc->get());
  std::vector<std::string> texts;
  for (xmlNode* b : blocks) texts.push_back(engine::epub::plain_text(b));
  EXPECT_THAT(texts, testing::ElementsAre("Loose start", "A paragraph", "tail text", "inner", "deep", "after", "code kept"));
  // A second pass over the written chapter finds the same blocks: source and translation stay 1:1.
  EXPECT_EQ(block_texts(engine::epub::write_xhtml(doc->get())), texts);
}

TEST(EpubBook, AChapterThatIsNotWellFormedIsReadAsHtmlIntoOneXhtmlDocument) {
  const std::string broken =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<head><title>t</title></head><body><p>One &nbsp;<b>bold</p><div><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "viewBox=\"0 0 4 4\" preserveAspectRatio=\"none\"><defs><linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\"/>"
      "</defs><text>drawn</text></svg></div><p>Two</body></html>";
  auto doc = engine::epub::parse_xhtml(broken);
  ASSERT_TRUE(doc) << doc.error();
  const std::string written = engine::epub::write_xhtml(doc->get());
  auto again = engine::epub::parse_xml(written);
  ASSERT_TRUE(again) << again.error() << "\n" << written;
  EXPECT_EQ(block_texts(written), (std::vector<std::string>{"One \u00a0bold", "Two"}));
  // SVG reads its names by case, and the source's document type stays.
  EXPECT_THAT(written, testing::HasSubstr("<!DOCTYPE html>"));
  EXPECT_THAT(written, testing::HasSubstr("viewBox=\"0 0 4 4\" preserveAspectRatio=\"none\""));
  EXPECT_THAT(written, testing::HasSubstr("<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\""));

  // Without one in the source, none is made up.
  auto plain = engine::epub::parse_xhtml("<html><body><p>One<p>Two</body></html>");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_THAT(engine::epub::write_xhtml(plain->get()), testing::Not(testing::HasSubstr("DOCTYPE")));
}

TEST(EpubBook, RefusesPackagePathsThatLeaveTheBook) {
  struct HrefCase {
    std::string base, href;
    std::optional<std::string> expected;
  };
  const std::vector<HrefCase> hrefs = {{"OEBPS/content.opf", "text/a.xhtml#x", "OEBPS/text/a.xhtml"},
                                       {"OEBPS/text/a.xhtml", "../img/b%20c.png", "OEBPS/img/b c.png"},
                                       {"OEBPS/content.opf", "../../etc/passwd", std::nullopt},
                                       {"OEBPS/content.opf", "/etc/passwd", std::nullopt},
                                       {"OEBPS/content.opf", "https://example.com/a.css", std::nullopt}};
  for (const auto& c : hrefs) EXPECT_EQ(engine::epub::resolve_href(c.base, c.href), c.expected) << c.href;
}

TEST(EpubBook, LanguageNamesBecomeTheTagsABookCarries) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"German", "de"}, {"Mandarin (Traditional)", "zh-Hant"}, {"Portuguese (Brazil)", "pt-BR"},
      {"Norwegian (Bokmål)", "nb"}, {"Klingon", std::nullopt}};
  for (const auto& [name, tag] : cases) EXPECT_EQ(util::language_tag(name), tag) << name;
  EXPECT_EQ(util::language_name("en-GB"), "English");
  EXPECT_EQ(util::language_name("x-unknown"), "x-unknown");
}

}  // namespace

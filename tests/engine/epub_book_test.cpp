/*
 * Writes small EPUB files into a temporary folder, opens them as zip archives and reads them as
 * books, comparing each chapter's id, label, measures and skip mark with values worked out from
 * the fixture. Generated books of forty chapters test the reading order and which error is
 * reported. Other tests work on XHTML strings: they parse them, cut the body into blocks and write
 * it out again to see that text and block boundaries survive. The last ones resolve package paths
 * and map language names to tags without a book.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "engine/epub/blocks.hpp"
#include "engine/epub/book.hpp"
#include "engine/epub/package.hpp"
#include "engine/epub/xml.hpp"
#include "helpers/epub_fixture.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"
#include "common/languages.hpp"
#include "common/contract/ids.hpp"
#include "common/zip.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::FixtureBook;
using testsupport::TempDir;

// Gives the text of each block in document order, by the same parse and segment steps for a source
// chapter and for one written back, so that two results can be compared directly. The nodes belong
// to doc, which therefore has to stay alive through the loop.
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
  // The dot and the slash are not allowed in a chapter id, so this one must come back as
  // "odd_id_x".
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

// More chapters than the reader has threads, each unlike the others: ids that collide
// once made safe (the first in reading order keeps the plain one), chapters of different
// lengths, and pictures without text.
testsupport::FixtureEpub long_book(int chapters) {
  testsupport::FixtureEpub book;
  for (int i = 0; i < chapters; ++i) {
    // Chapters 6 and 7 get "ch_3" and "ch.3", which are the same id once the dot has become an
    // underscore.
    const std::string id = fmt::format("{}{}", i % 2 == 0 ? "ch_" : "ch.", i / 2);
    std::string body;
    // Chapters 7, 17, 27 and 37 hold a picture with an empty alt text and therefore no block at
    // all.
    if (i % 10 == 7) {
      body = "<div><img src=\"p.png\" alt=\"\"/></div>";
    } else {
      // Chapter 5 gets two paragraphs, each "w5 " followed by six x: the number of paragraphs runs
      // from 1 to 4 and the length grows with the index, so measures that landed on the wrong
      // chapter would show.
      for (int k = 0; k <= i % 4; ++k) body += "<p>" + fmt::format("w{} ", i) + std::string(i + 1, 'x') + "</p>";
    }
    book.chapters.push_back({id, fmt::format("text/c{:02}.xhtml", i), i % 3 == 0 ? "" : fmt::format("Part {}", i), body, ""});
  }
  return book;
}

TEST(EpubBook, ALongBookReadsEveryChapterInReadingOrderWithItsOwnIdsAndMeasures) {
  TempDir dir;
  constexpr int kChapters = 40;
  const fs::path path = dir.path() / "long.epub";
  testsupport::write_epub(path, long_book(kChapters));
  auto zip = util::ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error();
  auto read = engine::epub::read_book(*zip);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->chapters.size(), static_cast<std::size_t>(kChapters));
  for (int i = 0; i < kChapters; ++i) {
    SCOPED_TRACE(i);
    const auto& c = read->chapters[static_cast<std::size_t>(i)];
    const std::string marker = fmt::format("w{}", i);
    // The even chapter of a pair comes first and keeps the plain id, the odd one gets a suffix: 6
    // is "ch_3" and 7 is "ch_3_2". Ids handed out in the order in which threads finish would break
    // this.
    EXPECT_EQ(c.sid, fmt::format("ch_{}{}", i / 2, i % 2 == 0 ? "" : "_2"));
    EXPECT_EQ(c.path, fmt::format("OEBPS/text/c{:02}.xhtml", i));
    if (i % 10 == 7) {
      EXPECT_EQ(c.blocks, 0u);
      EXPECT_EQ(c.skip_reason, "image-only");
      continue;
    }
    const std::size_t paragraphs = static_cast<std::size_t>(i % 4 + 1);
    EXPECT_EQ(c.blocks, paragraphs);
    EXPECT_EQ(c.words, 2 * paragraphs);
    // For chapter 5 a paragraph has 2 + 1 + 5 + 1 = 9 characters, and two of them make 18: the
    // space inside a paragraph counts, and nothing is added between blocks.
    EXPECT_EQ(c.chars, paragraphs * (marker.size() + 1 + static_cast<std::size_t>(i) + 1));
    // Without a contents entry the label is the chapter's first text.
    EXPECT_EQ(c.label, i % 3 == 0 ? marker + " " + std::string(i + 1, 'x') : fmt::format("Part {}", i));
    EXPECT_FALSE(c.default_skip);
    EXPECT_EQ(block_texts(c.source_xhtml).size(), paragraphs);
    // The space after the marker keeps "w1" from being found in the text of chapter 10.
    EXPECT_NE(c.source_xhtml.find("<p>" + marker + " "), std::string::npos);
  }
}

TEST(EpubBook, TheFirstChapterInReadingOrderThatCannotBeReadIsTheOneNamed) {
  // Missing entries cannot be read from the archive; empty ones cannot be parsed. Later
  // chapters are measured beside earlier ones, yet the error is the one a reader going
  // chapter by chapter meets first.
  struct Case {
    std::string name;
    std::set<int> missing, empty;
    int named;
  };
  const std::vector<Case> cases = {{"one missing", {5}, {}, 5},
                                   {"an empty one before a missing one", {30}, {4}, 4},
                                   {"a missing one before an empty one", {3}, {20}, 3},
                                   {"two empty ones", {}, {9, 2}, 2},
                                   {"the last", {39}, {}, 39}};
  TempDir dir;
  const testsupport::FixtureEpub whole = long_book(40);
  const fs::path whole_path = dir.path() / "whole.epub";
  testsupport::write_epub(whole_path, whole);
  auto whole_zip = util::ZipReader::open(whole_path);
  ASSERT_TRUE(whole_zip) << whole_zip.error();
  // The package document of the whole book is reused in each broken one. A package generated from
  // the reduced chapter list would no longer name the missing files, and the reader would have
  // nothing to miss.
  const auto opf = whole_zip->read("OEBPS/content.opf");
  ASSERT_TRUE(opf) << opf.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FixtureEpub broken = whole;
    broken.package_opf = *opf;
    broken.chapters.clear();
    for (int i = 0; i < 40; ++i) {
      const auto& chapter = whole.chapters[static_cast<std::size_t>(i)];
      // An empty chapter is still an entry in the archive, so opening it works and parsing fails;
      // a missing one is left out altogether.
      if (c.empty.contains(i)) broken.raw_entries.emplace_back("OEBPS/" + chapter.file, "");
      else if (!c.missing.contains(i)) broken.chapters.push_back(chapter);
    }
    const fs::path path = dir.path() / (c.name + ".epub");
    testsupport::write_epub(path, broken);
    auto zip = util::ZipReader::open(path);
    ASSERT_TRUE(zip) << zip.error();
    auto read = engine::epub::read_book(*zip);
    ASSERT_FALSE(read);
    // With 30 missing and 4 empty, the message must name c04.xhtml, whichever kind of failure was
    // found first.
    EXPECT_THAT(read.error(), testing::StartsWith(fmt::format("chapter \"OEBPS/text/c{:02}.xhtml\" cannot be read: ", c.named)));
  }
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
  // Inline markup does not split a run, so "Loose" and the bold "start" are one block. The div is
  // divided around its inner paragraph into "inner", "deep" and "after". The line break and spaces
  // in the pre collapse to one space, and the script gives no block.
  EXPECT_THAT(texts, testing::ElementsAre("Loose start", "A paragraph", "tail text", "inner", "deep", "after", "code kept"));
  // A second pass over the written chapter finds the same blocks: source and translation stay 1:1.
  EXPECT_EQ(block_texts(engine::epub::write_xhtml(doc->get())), texts);
}

TEST(EpubBook, AChapterThatIsNotWellFormedIsReadAsHtmlIntoOneXhtmlDocument) {
  // Three things here stop an XML parser: the b element is still open when its p closes, the last
  // p is not closed, and &nbsp; is not an entity that XML itself defines.
  const std::string broken =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<head><title>t</title></head><body><p>One &nbsp;<b>bold</p><div><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "viewBox=\"0 0 4 4\" preserveAspectRatio=\"none\"><defs><linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\"/>"
      "</defs><text>drawn</text></svg></div><p>Two</body></html>";
  auto doc = engine::epub::parse_xhtml(broken);
  ASSERT_TRUE(doc) << doc.error();
  const std::string written = engine::epub::write_xhtml(doc->get());
  // The strict parser is used on the output, so a result that could only be read as HTML again
  // fails here.
  auto again = engine::epub::parse_xml(written);
  ASSERT_TRUE(again) << again.error() << "\n" << written;
  // The entity survives as the character U+00A0, and the text drawn inside the SVG is not a block.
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
  // A link is resolved from the folder of the file that holds it, with the fragment dropped and
  // %20 decoded. From OEBPS/ the first ".." reaches the root of the book and a second one would
  // leave it, so there is no result, as for an absolute path or a link with a scheme.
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
  // A name without a known tag gives none rather than a guess. In the other direction, below, a
  // region is ignored when the name is looked up, and an unknown tag comes back unchanged.
  for (const auto& [name, tag] : cases) EXPECT_EQ(util::language_tag(name), tag) << name;
  EXPECT_EQ(util::language_name("en-GB"), "English");
  EXPECT_EQ(util::language_name("x-unknown"), "x-unknown");
}

}  // namespace

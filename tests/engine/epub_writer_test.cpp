// New books written by the engine: whatever text a chapter, a title or a label holds
// (markup characters, control characters, bytes that are not UTF-8), the book stays
// valid and reads back with that text as text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/zip.hpp"
#include "engine/epub/book.hpp"
#include "engine/epub/writer.hpp"
#include "engine/epub/xml.hpp"
#include "helpers/epubcheck.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using engine::epub::add_element;

// A PNG of one white pixel.
constexpr unsigned char kPixel[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                                    0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
                                    0xd7, 0x63, 0xf8, 0xff, 0xff, 0x3f, 0x00, 0x05, 0xfe, 0x02, 0xfe, 0xdc, 0xcc, 0x59,
                                    0xe7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Each hostile text goes in as chapter title, heading, paragraph and contents label, and is then
// looked for in the finished archive.
TEST(EpubWriter, HostileTextStaysTextAndTheBookIsValid) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::TempDir dir;
  struct Case {
    // The two differ only where XML cannot carry the text: a control character or U+FFFF is read
    // back as a space, and a byte that is not UTF-8 as U+FFFD. Markup characters come back as they
    // were.
    std::string written, read;
  };
  const Case cases[] = {
      {"Fish & Chips <b>bold</b> \"quoted\"", "Fish & Chips <b>bold</b> \"quoted\""},
      {"</p><script>alert(1)</script><p>", "</p><script>alert(1)</script><p>"},
      {"bell\x07 and form\x0c feed", "bell  and form  feed"},
      {"caf\xe9 in Latin-1", "caf\xef\xbf\xbd in Latin-1"},
      {"not a character: \xef\xbf\xbf", "not a character:  "},
  };
  const fs::path picture = dir.path() / "pixel.png";
  // The length is given because the picture holds zero bytes: a string built from the pointer
  // alone would end after the first 8.
  testsupport::write_file(picture, std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel));

  const fs::path path = dir.path() / "book.epub";
  // The title ends in a space and a control character. The latter turns into a space as well, and
  // the reader trims both, so the title read back ends at the bracket.
  auto book = engine::epub::BookWriter::create(path, {"urn:uuid:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
                                                      "Title & <Subtitle> \x01", "en"});
  ASSERT_TRUE(book) << book.error();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto chapter = engine::epub::new_chapter("en", cases[i].written);
    add_element(chapter.body, "h1", cases[i].written);
    add_element(chapter.body, "p", cases[i].written);
    if (i == 0) {
      xmlNode* img = add_element(add_element(chapter.body, "figure"), "img");
      // The address is made from the file name alone, so a chapter can refer to a picture that is
      // added to the book later, as long as both go in before close.
      xmlSetProp(img, BAD_CAST "src", BAD_CAST engine::epub::BookWriter::picture_href("pixel.png").c_str());
      xmlSetProp(img, BAD_CAST "alt", BAD_CAST "");
    }
    ASSERT_TRUE(book->add_chapter("ch" + std::to_string(i + 1), cases[i].written, chapter.doc.get()));
  }
  ASSERT_TRUE(book->add_picture("pixel.png", "image/png", picture));
  ASSERT_TRUE(book->close());

  // The checker and the reader open the path on their own, so they come after close, when the
  // archive is complete.
  EXPECT_THAT(testsupport::checker_errors(path, dir.path() / "report.json"), testing::IsEmpty());
  auto zip = util::ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error();
  // The EPUB container format wants this entry to be the first in the archive.
  EXPECT_EQ(zip->names().front(), "mimetype");
  auto read = engine::epub::read_book(*zip, false);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->package.title, "Title & <Subtitle>") << "read trimmed";
  EXPECT_EQ(read->package.language, "en");
  ASSERT_EQ(read->chapters.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The strict XML parser is used here because parse_xhtml would fall back to HTML and hide a
    // chapter that is not well-formed.
    auto doc = engine::epub::parse_xml(*zip->read(read->chapters[i].path));
    ASSERT_TRUE(doc) << doc.error();
    const auto paragraphs = engine::epub::elements_named(xmlDocGetRootElement(doc->get()), "p");
    // One paragraph was added to each chapter. If the text "</p><script>alert(1)</script><p>" had
    // been taken as markup, there would be two.
    ASSERT_EQ(paragraphs.size(), 1u) << cases[i].written;
    EXPECT_EQ(engine::epub::text_content(paragraphs.front()), cases[i].read);
  }
  auto nav = engine::epub::parse_xml(*zip->read(*read->package.nav_path));
  ASSERT_TRUE(nav) << nav.error();
  // The labels are compared as a whole list, so the navigation must hold one link for each
  // chapter, in the order they were added, and no other link.
  std::vector<std::string> labels, expected;
  for (xmlNode* a : engine::epub::elements_named(xmlDocGetRootElement(nav->get()), "a"))
    labels.push_back(engine::epub::text_content(a));
  for (const Case& c : cases) expected.push_back(c.read);
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(*zip->read("OEBPS/images/pixel.png"), testsupport::read_file(picture));
}

}  // namespace

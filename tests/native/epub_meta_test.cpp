/*
 * Writes small EPUB and ZIP files to a temporary folder and reads them back through two functions,
 * one naming the book's language and one counting its chapter entries and their text size. The
 * language is found by going from META-INF/container.xml to the first rootfile's OPF and there to
 * the first dc:language element, and several tests break that chain at different points. Both
 * readers return either a value or an error text, and the tests compare error texts whole, so
 * rewording a message means changing it here too.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "book_import/epub_meta.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using book_import::EpubStats;
using testsupport::TempDir;

// The code is matched without regard to case and a region after a hyphen is ignored, so en-GB and
// EN both give English. An underscore does not divide it, and three-letter codes have no name.
TEST(EpubMeta, LanguageCodesBecomeThePagesNames) {
  struct Case {
    std::optional<std::string> code;  // raw dc:language content; none writes no element
    std::optional<std::string> name;
  };
  // Surrounding white space is dropped in its Unicode sense: the no-break space U+00A0 before "de"
  // and the ideographic space U+3000 after it still leave German.
  const Case cases[] = {
      {"en-GB", "English"},  {"EN", "English"},         {"nb-NO", "Norwegian"}, {"nn", "Norwegian"},
      {"zh-TW", "Mandarin (Simplified)"},                {"pt_BR", std::nullopt}, {"eng", std::nullopt},
      {"\n   fr \t\n", "French"},                        {"\u00A0de\u3000", "German"}, {"xx", std::nullopt},
      {"", std::nullopt},    {std::nullopt, std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testsupport::FixtureEpub book;
    book.language = c.code;
    book.chapters.push_back({"c1", "c1.xhtml", "One", "<p>Hello</p>", ""});
    const fs::path path = dir.path() / "book.epub";
    testsupport::write_epub(path, book);
    const auto answer = book_import::read_epub_language_sync(path);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Two layers: the outer result tells whether the file could be read, the inner optional
    // whether its language has a name. The unknown code "xx" is therefore a success that holds
    // nothing.
    EXPECT_EQ(*answer, c.name) << (c.code ? *c.code : "<none>");
  }
}

TEST(EpubMeta, OnlyTheFirstLanguageElementAndTheFirstRootfileCount) {
  // An empty first element ends the search, so the "de" after it is not used as a fallback.
  EXPECT_EQ(book_import::extract_dc_language("<dc:language></dc:language><dc:language>de</dc:language>"), std::nullopt);
  EXPECT_EQ(book_import::extract_dc_language("<dc:language xml:lang=\"x\"> it </dc:language>"), "it");
  // The dc: prefix is part of the match; neither the bare name nor dcterms: counts.
  EXPECT_EQ(book_import::extract_dc_language("<language>de</language><dcterms:language>de</dcterms:language>"),
            std::nullopt);

  TempDir dir;
  testsupport::FixtureEpub book;
  book.container_xml =
      "<container><rootfiles><rootfile full-path=\"second.opf\" media-type=\"x\"/>"
      "<rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
  // Japanese stands in second.opf, which container.xml lists first, so the expected name shows
  // that the first rootfile was followed.
  book.raw_entries.emplace_back("second.opf", "<package><dc:language>ja</dc:language></package>");
  testsupport::write_epub(dir.path() / "b.epub", book);
  const auto language = book_import::read_epub_language_sync(dir.path() / "b.epub");
  ASSERT_TRUE(language.has_value()) << language.error();
  EXPECT_EQ(*language, std::optional<std::string>("Japanese"));
}

TEST(EpubMeta, LanguageReaderErrors) {
  TempDir dir;
  // Writes a book with the given container.xml and returns its path. It is called while the table
  // below is being built, so those files exist before the loop reads them.
  const auto with_container = [&](const std::string& name, std::string container) {
    testsupport::FixtureEpub book;
    book.container_xml = std::move(container);
    testsupport::write_epub(dir.path() / name, book);
    return dir.path() / name;
  };
  testsupport::write_file(dir.path() / "fake.epub", "%PDF-1.7\nnot a zip at all\n");
  testsupport::write_zip(dir.path() / "bare.epub", {{"mimetype", "application/epub+zip"}});
  struct Case {
    fs::path path;
    std::string error;
  };
  // The rows follow the reader's path: opening the file, reading it as a ZIP, finding
  // container.xml, then the rootfile, then the OPF. Error 2 is ENOENT, the system's code for a
  // missing file.
  const Case cases[] = {
      {dir.path() / "missing.epub", "cannot open EPUB: No such file or directory (os error 2)"},
      {dir.path() / "fake.epub", "not a valid ZIP/EPUB: fake.epub is not a zip file"},
      {dir.path() / "bare.epub", "META-INF/container.xml not found"},
      {with_container("norootfile.epub", "<container><rootfiles/></container>"), "rootfile not found in container.xml"},
      {with_container("unclosed.epub", "<rootfile full-path=\"OEBPS/content.opf"), "rootfile not found in container.xml"},
      // The path is used verbatim: the entity is not decoded.
      {with_container("entity.epub", "<rootfile full-path=\"A&amp;B/content.opf\"/>"),
       "cannot open OPF at A&amp;B/content.opf: entry \"A&amp;B/content.opf\" is missing"},
      {with_container("badutf8.epub", "<rootfile full-path=\"\xff\xfe\"/>"),
       "cannot read container.xml: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto answer = book_import::read_epub_language_sync(c.path);
    ASSERT_FALSE(answer.has_value()) << c.path;
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(EpubMeta, StatsCountChapterTextEntriesFromTheDirectory) {
  TempDir dir;
  const std::string a(1000, 'a'), b(250, 'b'), c(17, 'c');
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    EpubStats expected;
  };
  const Case cases[] = {
      {{}, {0, 0}},
      {{{"images/a.png", a}, {"images/b.jpg", b}}, {0, 0}},
      {{{"Text/CH01.XHTML", a}, {"OEBPS/page.xml", b}, {"Meta-Inf/encryption.xml", c}, {"META-INF/container.xml", c},
        {"content.opf", c}, {"toc.ncx", c}, {"style.css", c}, {"nav.xhtml", c}, {"old.htm", c}, {"x.html", c}},
       {5, 1000 + 250 + 17 * 3}},
  };
  // The end record of a ZIP is 22 bytes long without a comment: the 4-byte signature and 18 more,
  // which are zero when there are no entries.
  for (const auto& kase : cases) {
    // An archive without entries is its end record alone (the writer makes no such file).
    if (kase.entries.empty()) testsupport::write_file(dir.path() / "s.epub", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    else testsupport::write_zip(dir.path() / "s.epub", kase.entries);
    const auto stats = book_import::read_epub_stats_sync(dir.path() / "s.epub");
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(*stats, kase.expected);
  }
  EXPECT_EQ(nlohmann::ordered_json(EpubStats{5, 1301}).dump(), R"({"chapter_count":5,"total_chapter_chars":1301})");

  testsupport::write_file(dir.path() / "fake.epub", "%PDF-1.7\n");
  const auto fake = book_import::read_epub_stats_sync(dir.path() / "fake.epub");
  ASSERT_FALSE(fake.has_value());
  EXPECT_EQ(fake.error(), "not a valid ZIP/EPUB: fake.epub is not a zip file");
}

TEST(EpubMeta, StatsFailOnAnEntryThatCannotBeOpened) {
  TempDir dir;
  const fs::path path = dir.path() / "locked.epub";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  // Static because libzip does not copy a buffer source: the bytes must still be there when
  // zip_close reads them. The length passed leaves out the closing NUL.
  static const char kText[] = "<p>secret</p>";
  for (const char* name : {"mimetype", "OEBPS/ch01.xhtml"}) {
    const zip_int64_t index =
        zip_file_add(archive, name, zip_source_buffer(archive, kText, sizeof kText - 1, 0), ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    // Entry 0 stays unencrypted so that it opens normally and the error names index 1.
    if (std::string_view(name) != "mimetype") {
      ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "pw"), 0);
    }
  }
  // libzip writes the archive only on closing, so the reader must not run before this.
  ASSERT_EQ(zip_close(archive), 0);

  const auto stats = book_import::read_epub_stats_sync(path);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error(), "ZIP read error at index 1: No password provided");
}

TEST(EpubMeta, TwoReadersOfOneFileBothAnswer) {
  TempDir dir;
  auto book = testsupport::novel(3, 200);
  book.language = "de-AT";
  testsupport::write_epub(dir.path() / "n.epub", book);
  std::optional<std::string> language;
  std::optional<EpubStats> stats;
  // Each thread sets its own variable and the main thread looks at them only after both joins, so
  // no lock is needed.
  std::thread t1([&] { language = *book_import::read_epub_language_sync(dir.path() / "n.epub"); });
  std::thread t2([&] { stats = *book_import::read_epub_stats_sync(dir.path() / "n.epub"); });
  t1.join();
  t2.join();
  EXPECT_EQ(language, "German");
  ASSERT_TRUE(stats.has_value());
  // Three chapters, five front and back pages and the nav document.
  EXPECT_EQ(stats->chapter_count, 9u);
}

}  // namespace

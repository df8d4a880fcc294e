#pragma once
// EPUBs made by code for the tests: a package with a spine of chapters, a nav
// document, an optional cover picture and any raw entries a test wants beside them.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct EpubFixtureChapter {
  std::string id;         // manifest id
  std::string file;       // entry name under OEBPS/
  std::string label;      // the nav label ("" leaves the chapter out of the nav)
  std::string body;       // markup inside <body>
  std::string body_type;  // epub:type of the body, "" for none
};

struct FixtureEpub {
  std::string title = "A Fixture Book";
  std::string author = "Ann Author";
  // Raw text of the first dc:language element's content; none writes no element.
  std::optional<std::string> language = std::string("en");
  std::vector<EpubFixtureChapter> chapters;
  // A small picture named by the package as the cover (a PNG of a few bytes).
  bool cover = false;
  // rendition:layout pre-paginated on the package.
  bool fixed_layout = false;
  // Extra OPF metadata lines.
  std::string extra_metadata;
  // Entries written as they are, after the book's own (name, bytes).
  std::vector<std::pair<std::string, std::string>> raw_entries;
  // Replaces the container.xml / package text when set.
  std::optional<std::string> container_xml;
  std::optional<std::string> package_opf;
};

// Paragraphs of filler prose: `words` words in paragraphs of about 60 words.
std::string prose(std::size_t words, std::string_view seed = "river");

// Writes the book; throws std::runtime_error when the archive cannot be written.
void write_epub(const std::filesystem::path& path, const FixtureEpub& book);

// A ZIP archive with exactly these entries (no EPUB structure added).
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// A novel-like book: cover page, title page, copyright, `chapters` chapters of prose
// and an "About the Author" page and an "Also by" page at the back.
FixtureEpub novel(std::size_t chapters = 6, std::size_t words_per_chapter = 1500);

}  // namespace testsupport

#pragma once
// Books of numbered paragraphs for the engine's tests, written by the shared EPUB fixture:
// a little inline markup in each paragraph, one heading per chapter.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct FixtureChapter {
  std::string id;    // manifest id (the engine's chapter id)
  std::string file;  // under OEBPS/
  std::string title;
  std::vector<std::string> paragraphs;  // inner markup of each <p>
  std::string epub_type;                // of the body, e.g. "copyright-page"
};

struct FixtureBook {
  std::string title = "The Test Book";
  std::string author = "A. Writer";
  std::string language = "en";
  std::vector<FixtureChapter> chapters;
};

// "Chapter {c}, paragraph {p}: the <i>quiet</i> river &amp; the hills."
std::string fixture_paragraph(int chapter, int paragraph);
// `chapters` chapters "ch01"… of `paragraphs` paragraphs each.
FixtureBook numbered_book(int chapters, int paragraphs);
void write_fixture_epub(const std::filesystem::path& path, const FixtureBook& book);

}  // namespace testsupport

/*
 * Builds books with predictable text and turns them into EPUB files through the shared fixture. A
 * test can compute any expected paragraph again from its chapter and paragraph number.
 */
#include "helpers/epub_fixture.hpp"

#include <fmt/format.h>

#include "support/epub_fixture.hpp"

namespace testsupport {

std::string fixture_paragraph(int chapter, int paragraph) {
  return fmt::format("Chapter {}, paragraph {}: the <i>quiet</i> river &amp; the hills.", chapter, paragraph);
}

FixtureBook numbered_book(int chapters, int paragraphs) {
  FixtureBook book;
  for (int c = 1; c <= chapters; ++c) {
    FixtureChapter ch;
    // Padded to two digits: chapter 3 gets the id "ch03" and the file "text/ch03.xhtml".
    ch.id = fmt::format("ch{:02}", c);
    ch.file = fmt::format("text/ch{:02}.xhtml", c);
    ch.title = fmt::format("Chapter {}", c);
    for (int p = 1; p <= paragraphs; ++p) ch.paragraphs.push_back(fixture_paragraph(c, p));
    book.chapters.push_back(std::move(ch));
  }
  return book;
}

void write_fixture_epub(const std::filesystem::path& path, const FixtureBook& book) {
  FixtureEpub epub;
  epub.title = book.title;
  epub.author = book.author;
  epub.language = book.language;
  for (const FixtureChapter& c : book.chapters) {
    // Title and paragraphs go in as markup, unescaped, so a literal ampersand must already be
    // written as &amp;.
    std::string body = fmt::format("<h1>{}</h1>\n", c.title);
    for (const std::string& p : c.paragraphs) body += "<p>" + p + "</p>\n";
    epub.chapters.push_back({c.id, c.file, c.title, std::move(body), c.epub_type});
  }
  write_epub(path, epub);
}

}  // namespace testsupport

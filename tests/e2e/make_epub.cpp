// Writes a book of numbered chapters for the window tests:
// make_epub <path> <chapters> <paragraphs per chapter> [title] [text file]
// With a text file, its lines are the paragraphs, taken in turn in every chapter.
// make_epub <path> one-file <chapters> writes the whole story into one file instead: a
// note, then each chapter as a heading "Chapter n" and 900 words of prose.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "helpers/epub_fixture.hpp"
#include "support/epub_fixture.hpp"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "one-file") {
    testsupport::FixtureEpub book;
    book.title = "One Long Story";
    std::string body = "<p>A short note before the story begins.</p>";
    for (int i = 1; i <= std::atoi(argv[3]); ++i)
      body += fmt::format("<h2 id=\"c{}\">Chapter {}</h2>", i, i) + testsupport::prose(900, fmt::format("s{}", i));
    book.chapters.push_back({"text", "text.xhtml", "The Story", body, ""});
    testsupport::write_epub(argv[1], book);
    return 0;
  }
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: make_epub <path> <chapters> <paragraphs> [title] [text file]\n");
    return 2;
  }
  try {
    auto book = testsupport::numbered_book(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc >= 5) book.title = argv[4];
    if (argc == 6) {
      std::ifstream in(argv[5]);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
      }
      if (lines.empty()) throw std::runtime_error("the text file holds no lines");
      for (auto& chapter : book.chapters) {
        for (std::size_t p = 0; p < chapter.paragraphs.size(); ++p) chapter.paragraphs[p] = lines[p % lines.size()];
      }
    }
    testsupport::write_fixture_epub(argv[1], book);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

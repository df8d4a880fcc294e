// Writes a book of numbered chapters for the window tests:
// make_epub <path> <chapters> <paragraphs per chapter> [title] [text file]
// With a text file, its lines are the paragraphs, taken in turn in every chapter.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers/epub_fixture.hpp"

int main(int argc, char** argv) {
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

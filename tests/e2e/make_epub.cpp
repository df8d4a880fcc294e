// Writes a book of numbered chapters for the window tests:
// make_epub <path> <chapters> <paragraphs per chapter> [title]
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "helpers/epub_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_epub <path> <chapters> <paragraphs> [title]\n");
    return 2;
  }
  try {
    auto book = testsupport::numbered_book(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 5) book.title = argv[4];
    testsupport::write_fixture_epub(argv[1], book);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

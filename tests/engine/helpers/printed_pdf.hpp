#pragma once
// Books printed to PDF by a browser, as readers make them: the test writes the book as
// HTML with its text known, headless Chromium prints it, and the book's blocks read
// back from the EPUB are held against that text.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr const char* kChromium = "/usr/bin/chromium";

// One block of a book: a heading (level 1..3) or a paragraph (level 0).
struct TextBlock {
  int level = 0;
  std::string text;
  bool operator==(const TextBlock&) const = default;
};

// Sentences of words of every length from `seed` (the long ones leave wide gaps in a
// justified narrow column), `words` words ending with a full stop.
std::string prose(unsigned seed, int words);
// The start of a printed book's HTML up to its open style element: a small page, a
// justified serif text in `font`, chapter headings that open a page.
std::string page_style(const std::string& font);

// `html` printed to `pdf` with Chromium's own page margins and no header or footer;
// false when Chromium wrote no PDF.
bool print_to_pdf(const std::string& html, const std::filesystem::path& pdf);

// Every heading and paragraph of an EPUB's chapters in reading order, and how many
// chapter files hold them.
struct EpubBlocks {
  std::vector<TextBlock> blocks;
  std::vector<std::string> chapter_titles;  // the first heading of each chapter file
};
EpubBlocks book_blocks(const std::filesystem::path& epub);

// How the book's blocks compare with the text it was printed from.
struct Alignment {
  int expected = 0;  // paragraphs in the text
  int split = 0;     // paragraphs that came out in more than one block
  int merged = 0;    // paragraphs that came out joined to the one before
  long words = 0;    // words in the text
  long word_errors = 0;  // words substituted, left out or added
  double split_share() const { return expected ? double(split) / expected : 0; }
  double merged_share() const { return expected ? double(merged) / expected : 0; }
  double word_error_rate() const { return words ? double(word_errors) / double(words) : 0; }
};
Alignment align(const std::vector<TextBlock>& truth, const std::vector<TextBlock>& found);

}  // namespace testsupport

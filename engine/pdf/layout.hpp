#pragma once
// The structure of a PDF's text: lines as the page lays them out go in; chapters of
// headings and paragraphs come out, with the page furniture (page numbers, running
// heads, publisher marks) left out, words broken across line ends marked for repair and
// the pages' pictures set between the paragraphs where they stand.

#include <cstddef>
#include <string>
#include <vector>

namespace engine::pdf {

enum class Mode { Book, Article, Magazine };

struct Line {
  std::string text;
  double size = 0;  // font size of its longest word
  double top = 0, bottom = 0, left = 0, right = 0;
  bool bold = false;  // every word of it set in a bold face
  double first_word = 0;  // how wide its first word is set, 0 when not known
};

// A picture on a page (pictures.hpp): where it stands, and which of the book's it is.
struct PagePicture {
  double top = 0, bottom = 0, left = 0, right = 0;
  int id = 0;
};

struct Page {
  double width = 0, height = 0;
  std::vector<Line> lines;  // in reading order
  std::vector<PagePicture> pictures;  // top to bottom
};

struct Block {
  int level = 0;  // 1..3 for a heading, 0 for a paragraph
  std::string text;  // a line break of verse is "\n"
  int picture = -1;  // a picture's id: the block is that picture alone
  // Offsets in `text` of hyphens that ended a line inside a word, still to be decided
  // (hyphens.hpp): kept for a compound, taken out for a word the typesetter broke.
  std::vector<std::size_t> breaks;
};

struct Chapter {
  std::string title;  // empty for the text before the first heading
  std::vector<Block> blocks;
  bool references = false;  // a reference list, carried untranslated
};

struct Counts {
  int hyphens_repaired = 0;  // set by mend_hyphens
  int references_carried = 0;
  int folios_dropped = 0;
  int running_heads_dropped = 0;
  int publisher_marks_dropped = 0;  // a logo repeated in the margin counts as one each time
  int sections_written = 0;
  int pictures_placed = 0;
};

struct Layout {
  std::vector<Chapter> chapters;
  Counts counts;
};

// With `mark_breaks`, each hyphen that ends a line inside a word is kept in the text and
// its offset recorded in the block's `breaks`; without, it stays as printed.
Layout lay_out(const std::vector<Page>& pages, Mode mode, bool mark_breaks);

}  // namespace engine::pdf

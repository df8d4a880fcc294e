#pragma once
// A PDF page's words as lines of text. Word spaces are decided from where the glyphs
// stand, relative to the line's own spacing: a Type 3 font's claimed size and poppler's
// own spacing flags are often wrong, and a loosely justified line's gaps are wide.
// Tables are found by their cells, aligned in columns row after row.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/pdf/layout.hpp"
#include "engine/pdf/pictures.hpp"

namespace poppler {
class page;
class ustring;
}  // namespace poppler

namespace engine::pdf {

struct Word {
  std::string text;
  Box box;
  std::optional<double> size;
  bool bold = false;
  // Where each glyph stands left to right, and the UTF-8 text of each; empty when the
  // word's glyphs cannot be told apart (characters beyond the Basic Multilingual Plane).
  std::vector<std::pair<double, double>> glyph_spans;
  std::vector<std::string> glyph_texts;
};

std::string utf8(const poppler::ustring& s);

std::vector<Word> page_words(const poppler::page& page);

// Words to lines, in the order the page reads.
std::vector<Line> page_lines(const std::vector<Word>& words);

// Where the page holds a table: three rows or more, one under the other, whose cells
// (runs of words set wide apart) line up in columns.
std::vector<Box> table_regions(const std::vector<Word>& words);

}  // namespace engine::pdf

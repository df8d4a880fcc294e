#pragma once
// The structure of a PDF's text: lines as the page lays them out go in; chapters of
// headings and paragraphs come out, with the page furniture (page numbers, running
// heads, publisher marks) left out and words broken across line ends mended.

#include <cstddef>
#include <string>
#include <vector>

namespace engine::pdf {

enum class Mode { Book, Article, Magazine };

struct Line {
  std::string text;
  double size = 0;  // font size of its longest word
  double top = 0, bottom = 0, left = 0, right = 0;
};

struct Page {
  double width = 0, height = 0;
  std::vector<Line> lines;  // in reading order
};

struct Block {
  int level = 0;  // 1..3 for a heading, 0 for a paragraph
  std::string text;
};

struct Chapter {
  std::string title;  // empty for the text before the first heading
  std::vector<Block> blocks;
  bool references = false;  // a reference list, carried untranslated
};

struct Counts {
  int hyphens_repaired = 0;
  int references_carried = 0;
  int folios_dropped = 0;
  int running_heads_dropped = 0;
  int publisher_marks_dropped = 0;
  int sections_written = 0;
};

struct Layout {
  std::vector<Chapter> chapters;
  Counts counts;
};

Layout lay_out(const std::vector<Page>& pages, Mode mode, bool repair_hyphens);

}  // namespace engine::pdf

// The structure found in a PDF's lines: which lines in the margin are page furniture and
// which are the text's own, laid out from pages built by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/pdf/layout.hpp"

namespace {

using engine::pdf::Line;
using engine::pdf::Page;

struct Top {
  std::string text;
  double size;  // 20: set as a heading; 9: as a running head
};

// A page with `top` above its text block and three lines of prose of its own.
Page page_with(const Top& top, int n) {
  Page page{595, 842, {}, {}};
  const double y = top.size > 12 ? 60 : 40;
  page.lines.push_back(Line{top.text, top.size, y, y + top.size, 72, 72 + 8 * static_cast<double>(top.text.size())});
  for (int i = 0; i < 3; ++i) {
    const double line_top = 120 + 14.0 * i;
    page.lines.push_back(Line{fmt::format("Line {} of page {} goes on with the keeper's story", i + 1, n), 11,
                              line_top, line_top + 11, 72, 523});
  }
  return page;
}

TEST(PdfLayout, ANumberedHeadingThatOpensItsPageIsAHeadingAndARunningHeadStaysFurniture) {
  const Top head{"THE LANTERN KEEPER", 9};
  struct Case {
    std::string name;
    std::vector<Top> tops;  // one page each
    std::vector<std::string> titles;
    int running_heads;
  };
  const Case cases[] = {
      {"numbered headings differ only in their digits",
       {{"Chapter 1", 20}, head, head, {"Chapter 2", 20}, head, head, {"Chapter 3", 20}, head},
       {"Chapter 1", "Chapter 2", "Chapter 3"},
       5},
      {"upper case, roman numerals and a title after the number",
       {{"CHAPTER I", 20}, head, head, {"CHAPTER II \u2014 The Storm", 20}, head, {"Part Three: The Return", 20}},
       {"CHAPTER I", "CHAPTER II \u2014 The Storm", "Part Three: The Return"},
       3},
      {"a running head that names the chapter",
       {{"Chapter 1", 20}, {"Chapter 1", 9}, {"Chapter 1", 9}, {"Chapter 2", 20}, {"Chapter 2", 9}, {"Chapter 2", 9}},
       {"Chapter 1", "Chapter 2"},
       4},
      {"the same numbered words on every page", {{"Part 1", 20}, {"Part 1", 20}, {"Part 1", 20}, {"Part 1", 20}},
       {""},
       4},
  };
  for (const Case& c : cases) {
    std::vector<Page> pages;
    for (std::size_t i = 0; i < c.tops.size(); ++i) pages.push_back(page_with(c.tops[i], static_cast<int>(i) + 1));
    const auto layout = engine::pdf::lay_out(pages, engine::pdf::Mode::Book, true);
    std::vector<std::string> titles;
    for (const auto& chapter : layout.chapters) titles.push_back(chapter.title);
    EXPECT_EQ(titles, c.titles) << c.name;
    EXPECT_EQ(layout.counts.running_heads_dropped, c.running_heads) << c.name;
  }
}

}  // namespace

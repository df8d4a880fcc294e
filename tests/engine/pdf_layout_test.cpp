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

// The line at the head of a page. The text alone does not tell a heading from a running head in
// these cases, so the size goes with it.
struct Top {
  std::string text;
  double size;  // 20: set as a heading; 9: as a running head
};

// A page with `top` above its text block and three lines of prose of its own.
Page page_with(const Top& top, int n) {
  Page page{595, 842, {}, {}};
  // A heading of size 20 runs from 60 to 80 and a running head of size 9 from 40 to 49; both end
  // well above the prose, which starts at 120.
  const double y = top.size > 12 ? 60 : 40;
  page.lines.push_back(Line{top.text, top.size, y, y + top.size, 72, 72 + 8 * static_cast<double>(top.text.size())});
  for (int i = 0; i < 3; ++i) {
    const double line_top = 120 + 14.0 * i;
    // The page's number is part of the prose, so these lines differ from page to page and cannot
    // pass for repeated furniture.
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
  // In the third case heading and running head share their text and only size and place differ, so
  // two lines open chapters and four are dropped. In the last case the same large line tops all
  // four pages, so it is furniture in spite of its size, and one untitled chapter is left.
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

// A paragraph of `n` lines from `top`, its first line indented, set in `size` points on
// 14-point lines (a Type 3 font claims twice its size: `size` 22 on the same lines).
void paragraph(Page& page, double& top, int n, double size) {
  // Advances the caller's `top`, so calls can follow one another: five lines from 160 stand at
  // 160, 174, 188, 202 and 216 and leave it at 234. The indented first line and the short last
  // one, with its full stop, mark where a paragraph begins and ends.
  for (int i = 0; i < n; ++i, top += 14)
    page.lines.push_back(Line{fmt::format("Line {} of a paragraph that runs on at {} points{}", i + 1, top,
                                          i + 1 == n ? "." : ""),
                              size, top, top + 11, i == 0 ? 88.0 : 72.0, i + 1 == n ? 300.0 : 523.0});
  top += 4;
}

TEST(PdfLayout, ChaptersAndTitlesAreMeasuredAgainstTheBodyText) {
  struct Heading {
    std::string text;
    double size;
    bool bold;
  };
  struct Case {
    std::string name;
    std::vector<Heading> title_page;
    Heading section;  // set between two paragraphs of the second chapter
    double body;
    std::vector<std::string> titles;
    std::vector<int> levels;  // of every block of the second chapter
  };
  // The levels list the heading, two paragraphs, the section line and two more paragraphs. The
  // section titles are about 1.14 times the body size in both fonts (12.5 to 11, 25 to 22) and get
  // level 2; the sentence, at 11.6 to 11, stays text at level 0.
  const Case cases[] = {
      {"a title page set larger than the chapters' headings",
       {{"The Lantern Keeper", 30, false}, {"Mara Quill", 15, false}},
       {"A Note on the Quay", 12.5, true},
       11,
       {"The Lantern Keeper", "The Harbour", "The Storm"},
       {1, 0, 0, 2, 0, 0}},
      {"a bold title just above the text, in a Type 3 font that claims twice the size",
       {},
       {"A Note on the Quay", 25, false},
       22,
       {"The Harbour", "The Storm"},
       {1, 0, 0, 2, 0, 0}},
      {"a line a little larger that ends a sentence is text", {}, {"It was a quiet night.", 11.6, false}, 11,
       {"The Harbour", "The Storm"}, {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Page> pages;
    // Without a title page the book opens directly with its first chapter. With one, its largest
    // line becomes a chapter title of its own and the smaller line below it does not.
    if (!c.title_page.empty()) {
      Page title{595, 842, {}, {}};
      double top = 200;
      for (const Heading& h : c.title_page) {
        title.lines.push_back(Line{h.text, h.size, top, top + h.size, 150, 450, h.bold});
        top += 60;
      }
      pages.push_back(title);
    }
    for (const std::string chapter : {"The Harbour", "The Storm"}) {
      Page page{595, 842, {}, {}};
      // Keeps the chapter heading in the same proportion to the body in each case: 20 for a body
      // of 11, 40 for one of 22. A fixed size would be smaller than the body that claims 22.
      const double heading_size = c.body * 20 / 11;
      page.lines.push_back(Line{chapter, heading_size, 100, 100 + heading_size, 72, 300});
      double top = 160;
      paragraph(page, top, 5, c.body);
      paragraph(page, top, 4, c.body);
      // Adds to the gap the paragraph left, so the section line stands apart: after five and four
      // lines `top` is 294, the section starts at 306 and the text goes on at 332.
      top += 12;
      page.lines.push_back(Line{c.section.text, c.section.size, top, top + 12, 72, 250, c.section.bold});
      top += 26;
      paragraph(page, top, 6, c.body);
      paragraph(page, top, 3, c.body);
      pages.push_back(page);
    }
    const auto layout = engine::pdf::lay_out(pages, engine::pdf::Mode::Book, true);
    std::vector<std::string> titles;
    for (const auto& chapter : layout.chapters) titles.push_back(chapter.title);
    EXPECT_EQ(titles, c.titles) << c.name;
    // Stops the test before back() is used. The last chapter is "The Storm" with or without a
    // title page, so the levels are read from the same place in each case.
    ASSERT_GE(layout.chapters.size(), 2u) << c.name;
    std::vector<int> levels;
    for (const auto& block : layout.chapters.back().blocks) levels.push_back(block.level);
    EXPECT_EQ(levels, c.levels) << c.name;
  }
}

}  // namespace

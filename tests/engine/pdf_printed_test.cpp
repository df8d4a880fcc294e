// Books printed to PDF by Chromium from text the test knows, converted by the engine's
// convert-pdf and held against that text: paragraphs neither split nor merged, words
// spaced as printed (with ordinary and with Type 3 fonts, and in loosely justified
// lines), a chapter for each chapter heading even after a title page set larger, a bold
// title kept as a heading, and a valid book.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/engine_process.hpp"
#include "helpers/epubcheck.hpp"
#include "helpers/printed_pdf.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::TextBlock;

using testsupport::page_style;
using testsupport::prose;

struct Book {
  std::string html;
  std::vector<TextBlock> truth;  // the title page left out
  std::vector<std::string> chapters;
  std::string bold_title;
};

// A title page set larger than anything after it, then chapters that each open a page,
// of justified indented paragraphs in a narrow column; one chapter holds a bold title
// set only a little larger than its text.
Book printed_book(const std::string& font) {
  Book book;
  book.html = page_style(font) +
              ".title { font-size: 30pt; line-height: 36pt; text-align: center; margin-top: 40mm; }"
              ".author { font-size: 15pt; text-align: center; text-indent: 0; margin-top: 10mm; }"
              "h3 { font-size: 12.5pt; line-height: 15pt; font-weight: bold; margin: 14pt 0 8pt; }"
              "</style></head><body>"
              "<div class=\"title\">The Lantern Keeper</div><p class=\"author\">Mara Quill</p>";
  const char* headings[] = {"The Harbour", "The Storm", "The Return"};
  book.bold_title = "A Note on the Quay";
  for (int ch = 0; ch < 3; ++ch) {
    book.chapters.push_back(headings[ch]);
    book.truth.push_back({1, headings[ch]});
    book.html += fmt::format("<h1>{}</h1>", headings[ch]);
    for (int n = 0; n < 9; ++n) {
      if (ch == 1 && n == 4) {
        book.truth.push_back({3, book.bold_title});
        book.html += fmt::format("<h3>{}</h3>", book.bold_title);
      }
      const std::string text = prose(static_cast<unsigned>(ch * 100 + n), 40 + (n * 37) % 90);
      book.truth.push_back({0, text});
      book.html += "<p>" + text + "</p>";
    }
  }
  book.html += "</body></html>";
  return book;
}

TEST(ConvertPrintedPdf, BooksPrintedByABrowserComeOutWordForWordInTheirChapters) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  ASSERT_TRUE(fs::exists(testsupport::kChromium)) << "scripts/deps installs chromium";
  testsupport::TempDir dir;
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  struct Case {
    std::string name;
    std::string font;  // Chromium embeds a TrueType font as it is, a CFF one as Type 3
  };
  const Case cases[] = {{"ordinary fonts", "DejaVu Serif"}, {"Type 3 fonts", "Noto Serif CJK SC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Book book = printed_book(c.font);
    const fs::path pdf = dir.path() / (c.font == "DejaVu Serif" ? "harbour.pdf" : "harbour-type3.pdf");
    ASSERT_TRUE(testsupport::print_to_pdf(book.html, pdf));
    const auto run = testsupport::run_one_shot({"convert-pdf", pdf.string(), "--no-hyphen-repair"}, env);
    const json reply = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << run.out;
    EXPECT_EQ(reply.at("title"), pdf.stem().string()) << "Chromium titles an untitled page with the HTML file's name";

    const fs::path epub = reply.at("epub_path").get<std::string>();
    EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / (pdf.stem().string() + ".json")), testing::IsEmpty());
    const testsupport::EpubBlocks found = testsupport::book_blocks(epub);
    // The title page is a chapter of its own before them.
    std::vector<std::string> titles = book.chapters;
    titles.insert(titles.begin(), "The Lantern Keeper");
    EXPECT_EQ(found.chapter_titles, titles);

    std::vector<TextBlock> body = found.blocks;
    const auto first = std::ranges::find(body, TextBlock{1, book.chapters.front()});
    ASSERT_NE(first, body.end());
    body.erase(body.begin(), first);
    const testsupport::Alignment a = testsupport::align(book.truth, body);
    std::cout << fmt::format("[{}] blocks {}: split (P+) {} ({:.1f} %), merged (P-) {} ({:.1f} %); words {}, "
                             "word error rate {:.2f} %\n",
                             c.name, a.expected, a.split, 100 * a.split_share(), a.merged, 100 * a.merged_share(),
                             a.words, 100 * a.word_error_rate());
    EXPECT_LE(a.split_share(), 0.02);
    EXPECT_LE(a.merged_share(), 0.02);
    EXPECT_LE(a.word_error_rate(), 0.005);
    const auto title = std::ranges::find_if(body, [&](const TextBlock& b) { return b.text == book.bold_title; });
    ASSERT_NE(title, body.end()) << "the bold title stands alone";
    EXPECT_GT(title->level, 1) << "a heading inside its chapter";
  }
}

struct ApparatusBook {
  std::string html;
  std::vector<TextBlock> truth;  // stanzas with their lines, notes, items and prose
  std::vector<std::string> verse_lines;
  std::vector<std::string> not_text;  // words only the table and the drawing hold
};

// Verse in stanzas, some of its lines long enough to wrap under a hanging indent; end
// notes and a list with hanging indents; a table and a labelled drawing between
// paragraphs.
ApparatusBook apparatus_book(const std::string& font) {
  ApparatusBook book;
  book.html = page_style(font) +
              ".stanza { margin: 0 0 14pt 1em; } .line { padding-left: 2em; text-indent: -2em; text-align: left; }"
              ".note { padding-left: 1.5em; text-indent: -1.5em; text-align: left; }"
              "ol { padding-left: 1.5em; } li { text-align: left; }"
              "table { border-collapse: collapse; margin: 10pt auto; font-size: 10pt; }"
              "td, th { padding: 2pt 8pt; border-bottom: 0.5pt solid #000; } figure { margin: 10pt 0; }"
              "</style></head><body>";
  const auto chapter = [&](const std::string& heading) {
    book.truth.push_back({1, heading});
    book.html += "<h1>" + heading + "</h1>";
  };
  const auto paragraph = [&](unsigned seed, int words) {
    book.truth.push_back({0, prose(seed, words)});
    book.html += "<p>" + book.truth.back().text + "</p>";
  };
  chapter("Songs of the Quay");
  paragraph(1, 60);
  for (unsigned s = 0; s < 4; ++s) {
    std::string stanza;
    book.html += "<div class=\"stanza\">";
    for (unsigned l = 0; l < 5; ++l) {
      std::string line = prose(500 + s * 10 + l, l == 2 ? 22 : 2 + static_cast<int>((s + l) % 4));
      if (l < 4) line.pop_back();  // only a stanza's last line ends with its full stop
      book.verse_lines.push_back(line);
      stanza += (l ? "\n" : "") + line;
      book.html += "<div class=\"line\">" + line + "</div>";
    }
    book.truth.push_back({0, stanza});
    book.html += "</div>";
  }
  paragraph(2, 70);
  chapter("The Harbour in Figures");
  paragraph(3, 80);
  book.html +=
      "<table><tr><th>Year</th><th>Anchorage</th><th>Vessels</th><th>Tonnage</th></tr>"
      "<tr><td>1851</td><td>Kelby</td><td>41</td><td>3,210</td></tr>"
      "<tr><td>1861</td><td>Marrow Bay</td><td>57</td><td>4,980</td></tr>"
      "<tr><td>1871</td><td>Stennis</td><td>66</td><td>6,115</td></tr></table>";
  paragraph(4, 70);
  book.html +=
      "<figure><svg width=\"300\" height=\"140\" viewBox=\"0 0 300 140\">"
      "<rect x=\"10\" y=\"10\" width=\"120\" height=\"80\" fill=\"none\" stroke=\"black\"/>"
      "<circle cx=\"210\" cy=\"60\" r=\"40\" fill=\"#cde\" stroke=\"black\"/>"
      "<text x=\"30\" y=\"55\" font-size=\"12\">Breakwater</text><text x=\"190\" y=\"65\" font-size=\"12\">Beacon</text>"
      "<line x1=\"130\" y1=\"50\" x2=\"170\" y2=\"60\" stroke=\"black\"/></svg></figure>";
  book.not_text = {"Anchorage", "Tonnage", "Marrow", "Stennis", "Breakwater", "Beacon"};
  paragraph(5, 50);
  // Numbered: the numbers are the list's text, and stand out to the left of it.
  book.html += "<ol>";
  for (unsigned i = 0; i < 6; ++i) {
    const std::string item = prose(300 + i, 8 + static_cast<int>(i * 11) % 30);
    book.truth.push_back({0, fmt::format("{}. {}", i + 1, item)});
    book.html += "<li>" + item + "</li>";
  }
  book.html += "</ol>";
  paragraph(6, 40);
  chapter("Notes");
  for (unsigned i = 0; i < 12; ++i) {
    book.truth.push_back({0, fmt::format("{}. {}", i + 1, prose(200 + i, 15 + static_cast<int>(i * 13) % 50))});
    book.html += "<p class=\"note\">" + book.truth.back().text + "</p>";
  }
  book.html += "</body></html>";
  return book;
}

TEST(ConvertPrintedPdf, VerseNotesListsTablesAndDrawingsKeepTheirShape) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  ASSERT_TRUE(fs::exists(testsupport::kChromium)) << "scripts/deps installs chromium";
  testsupport::TempDir dir;
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  for (const std::string font : {"DejaVu Serif", "Noto Serif CJK SC"}) {
    SCOPED_TRACE(font);
    const ApparatusBook book = apparatus_book(font);
    const fs::path pdf = dir.path() / (font == "DejaVu Serif" ? "songs.pdf" : "songs-type3.pdf");
    ASSERT_TRUE(testsupport::print_to_pdf(book.html, pdf));
    const auto run = testsupport::run_one_shot({"convert-pdf", pdf.string(), "--no-hyphen-repair"}, env);
    const json reply = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << run.out;
    EXPECT_EQ(reply.at("pictures"), 2) << "the table and the drawing";

    const fs::path epub = reply.at("epub_path").get<std::string>();
    EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / (pdf.stem().string() + ".json")), testing::IsEmpty());
    const testsupport::EpubBlocks found = testsupport::book_blocks(epub);
    EXPECT_THAT(found.chapter_titles, testing::ElementsAre("Songs of the Quay", "The Harbour in Figures", "Notes"));

    const testsupport::Alignment a = testsupport::align(book.truth, found.blocks);
    std::set<std::string> lines;
    for (const TextBlock& b : found.blocks) {
      std::istringstream in(b.text);
      for (std::string line; std::getline(in, line);) lines.insert(line);
    }
    const auto kept = std::ranges::count_if(book.verse_lines, [&](const std::string& l) { return lines.contains(l); });
    std::cout << fmt::format("[{}] blocks {}: split (P+) {} ({:.1f} %), merged (P-) {} ({:.1f} %); words {}, word "
                             "error rate {:.2f} %; verse lines kept {} of {}\n",
                             font, a.expected, a.split, 100 * a.split_share(), a.merged, 100 * a.merged_share(),
                             a.words, 100 * a.word_error_rate(), kept, book.verse_lines.size());
    EXPECT_LE(a.split_share(), 0.02);
    EXPECT_LE(a.merged_share(), 0.02);
    EXPECT_LE(a.word_error_rate(), 0.005);
    EXPECT_GE(static_cast<double>(kept), 0.95 * static_cast<double>(book.verse_lines.size()));
    for (const std::string& word : book.not_text)
      for (const TextBlock& b : found.blocks) EXPECT_EQ(b.text.find(word), std::string::npos) << word << " in " << b.text;
  }
}

}  // namespace

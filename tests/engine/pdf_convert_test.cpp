// A PDF laid out by the test (cairo), read back by the engine's convert-pdf: the book
// that comes out must be valid, cut at the PDF's headings, hold every paragraph whole
// and in order, and leave out the page numbers and running heads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/sqlite.hpp"
#include "common/zip.hpp"
#include "engine/epub/xml.hpp"
#include "helpers/engine_process.hpp"
#include "helpers/epubcheck.hpp"
#include "helpers/pdf_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using testsupport::kBreak;

// Builds the prose from its arguments alone, so the same chapter and number give the same text in
// each run. Paragraph 3 of a chapter also carries one word broken across a line end, which the
// counts of repaired hyphens rest on.
std::string paragraph(int chapter, int n) {
  std::string text = fmt::format("Paragraph {} of chapter {} begins here.", n, chapter);
  const char* words[] = {"the",   "keeper", "climbed", "stairs", "while", "gulls",  "wheeled", "over",
                         "grey",  "water",  "salt",    "rope",   "bell",  "tide",   "north",   "lamp",
                         "glass", "oil",    "harbour", "boats",  "wind",  "night",  "shore",   "cliff"};
  // A little generator, so that no line of prose comes back on another page.
  unsigned state = static_cast<unsigned>(chapter * 1000 + n);
  // The length varies with n: paragraph 3 gets 25 + 21 = 46 words, paragraph 4 gets 53, and
  // paragraph 5 drops back to 30, since 35 % 30 is 5.
  for (int i = 0; i < 25 + (n * 7) % 30; ++i) {
    state = state * 1103515245u + 12345u;
    // The word is picked from the upper bits because the low bits of a generator of this kind
    // repeat after a short cycle. The 24 must match the length of the word list.
    text += std::string(" ") + words[(state >> 16) % 24];
  }
  if (n == 3) text += " and the extraordi-" + std::string(kBreak) + "nary light turned";
  return text + ".";
}

struct PdfChapter {
  std::string heading;
  std::vector<std::string> paragraphs;  // as typeset; kBreak marks a broken word
};

struct Converted {
  fs::path pdf;
  std::vector<PdfChapter> chapters;
};

// Typesets three chapters of ten pages and keeps what the writer says it set, so that the expected
// text comes from the PDF's source and not from the engine. The writer's scope ends here, before
// the engine opens the file.
Converted write_book(const fs::path& dir) {
  Converted c{dir / "lantern.pdf", {}};
  testsupport::PdfWriter pdf(c.pdf, "The Lantern Keeper");
  const char* headings[] = {"The Harbour", "The Storm", "The Return"};
  for (int ch = 1; ch <= 3; ++ch)
    c.chapters.push_back({headings[ch - 1], pdf.chapter(headings[ch - 1], 10, [ch](int n) { return paragraph(ch, n); })});
  // The counts in the test that uses this book rest on this number: 30 page numbers, 30 - 3 = 27
  // running heads and 30 + 1 progress lines.
  EXPECT_EQ(pdf.pages(), 30);
  return c;
}

// What was read back from one text file of the EPUB, to be compared with the PdfChapter it came
// from. The heading stays empty if the file has no h1.
struct Chapter {
  std::string heading;
  std::vector<std::string> paragraphs;
};

// Returns one Chapter for each file under OEBPS/text/, in the order the archive lists them, and
// appends the link texts of the navigation page to nav_labels. The caller passes an empty vector.
std::vector<Chapter> read_chapters(const fs::path& epub, std::vector<std::string>& nav_labels) {
  auto zip = util::ZipReader::open(epub);
  EXPECT_TRUE(zip) << zip.error();
  std::vector<Chapter> out;
  const std::regex label(R"(<a href="[^"]+">([^<]*)</a>)");
  // Kept in a named string because the regex iterators and their matches point into it; a
  // temporary would be gone before the loop ran.
  const std::string nav = *zip->read("OEBPS/nav.xhtml");
  for (std::sregex_iterator it(nav.begin(), nav.end(), label), end; it != end; ++it) nav_labels.push_back((*it)[1]);
  for (const std::string& name : zip->names()) {
    if (!name.starts_with("OEBPS/text/")) continue;
    auto doc = engine::epub::parse_xhtml(*zip->read(name));
    EXPECT_TRUE(doc);
    Chapter chapter;
    // A lambda cannot name itself, so it is handed itself as `self` to recurse. An h1 or p is
    // taken with its whole text and not entered; other elements are searched for those inside
    // them.
    const auto visit = [&](auto&& self, xmlNode* n) -> void {
      for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string tag = reinterpret_cast<const char*>(c->name);
        if (tag == "h1") chapter.heading = engine::epub::text_content(c);
        else if (tag == "p") chapter.paragraphs.push_back(engine::epub::text_content(c));
        else self(self, c);
      }
    };
    visit(visit, xmlDocGetRootElement(doc->get()));
    out.push_back(std::move(chapter));
  }
  return out;
}

TEST(ConvertPdf, ThirtyPagesBecomeAValidBookCutAtItsHeadingsWithTheProseWholeAndInOrder) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::TempDir dir;
  const Converted book = write_book(dir.path());
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});

  // The same PDF is converted twice, with and without hyphen repair. Only the hyphen count and the
  // spelling of the broken words may differ; structure, dropped lines and progress must be the
  // same.
  for (const bool repair : {true, false}) {
    std::vector<std::string> args = {"convert-pdf", book.pdf.string(), "--mode", "book"};
    if (!repair) args.push_back("--no-hyphen-repair");
    const auto run = testsupport::run_one_shot(args, env);
    const json reply = json::parse(run.out);
    ASSERT_TRUE(reply.value("ok", false)) << run.out;

    const fs::path root = reply.at("preview_root").get<std::string>();
    EXPECT_EQ(fs::path(reply.at("epub_path").get<std::string>()), root / "lantern.epub") << "named after the PDF";
    EXPECT_EQ(root.parent_path(), dir.path() / "tarno") << "the conversion folder is in the private temp folder";
    EXPECT_EQ(reply.at("title"), "The Lantern Keeper");
    EXPECT_EQ(reply.at("sections_written"), 3);
    // One page number on each of the 30 pages. Running heads come to 27 because the three pages
    // that open a chapter bear its heading instead.
    EXPECT_EQ(reply.at("folios_dropped"), 30);
    EXPECT_EQ(reply.at("running_heads_dropped"), 27);
    // One broken word per chapter, in its third paragraph, makes three; with the repair switched
    // off the count has to be zero.
    EXPECT_EQ(reply.at("hyphens_repaired"), repair ? 3 : 0);
    EXPECT_EQ(reply.at("pictures"), 0) << "no text, rule or page number is taken for a picture";

    const fs::path epub = reply.at("epub_path").get<std::string>();
    EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / "report.json"), testing::IsEmpty());

    std::vector<std::string> labels;
    const auto chapters = read_chapters(epub, labels);
    EXPECT_THAT(labels, testing::ElementsAre("The Harbour", "The Storm", "The Return"));
    // Must stop the test on a mismatch, since the loop below indexes three chapters.
    ASSERT_EQ(chapters.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(chapters[i].heading, book.chapters[i].heading);
      std::vector<std::string> expected;
      for (const std::string& p : book.chapters[i].paragraphs) expected.push_back(testsupport::as_read(p, repair));
      // Whole paragraphs, in order: nothing of the page furniture inside, none split
      // at a page break.
      EXPECT_EQ(chapters[i].paragraphs.size(), expected.size()) << "chapter " << i + 1;
      // Runs only as far as both lists go, so a wrong paragraph count still leads to a look at the
      // texts, without reading past either end.
      for (std::size_t p = 0; p < std::min(expected.size(), chapters[i].paragraphs.size()); ++p) {
        EXPECT_EQ(chapters[i].paragraphs[p], expected[p]) << "chapter " << i + 1 << ", paragraph " << p + 1;
        // One lost or split paragraph shifts all that follow, so only the first difference in a
        // chapter is reported.
        if (chapters[i].paragraphs[p] != expected[p]) break;
      }
    }

    std::vector<std::string> ticks;
    // Progress shares stderr with other output, so only lines with the marker count. The 15 cut
    // off is the marker's length with its trailing space, which leaves the bare JSON.
    for (const std::string& line : run.err)
      if (line.starts_with("TARNO-PROGRESS ")) ticks.push_back(line.substr(15));
    // Thirty lines for reading, one per page, and a last one for writing. It has to hold before
    // the lines are indexed: page 1 is at index 0, page 30 at index 29.
    ASSERT_EQ(ticks.size(), 31u);
    for (int page = 1; page <= 30; ++page)
      EXPECT_EQ(ticks[page - 1], fmt::format(R"({{"phase":"reading","done":{},"total":30}})", page));
    EXPECT_EQ(ticks.back(), R"({"phase":"writing","done":30,"total":30})");
  }
}

// These headings are alike but for their number, as lines repeated in a margin often are. The test
// holds that they still cut the book, while the true running heads are dropped.
TEST(ConvertPdf, NumberedChapterHeadingsAtThePageTopsAreKeptAsHeadings) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::TempDir dir;
  const fs::path pdf_path = dir.path() / "numbered.pdf";
  const std::vector<std::string> headings = {"Chapter 1", "Chapter 2", "Chapter 3", "Chapter 4"};
  {
    testsupport::PdfWriter pdf(pdf_path, "Numbered");
    for (int ch = 1; ch <= 4; ++ch) pdf.chapter(headings[ch - 1], 3, [ch](int n) { return paragraph(ch, n); });
    // Four chapters of three pages. The 8 running heads expected below are these 12 pages less the
    // 4 that open a chapter.
    ASSERT_EQ(pdf.pages(), 12);
  }
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  const auto run = testsupport::run_one_shot({"convert-pdf", pdf_path.string(), "--no-hyphen-repair"}, env);
  // Parses without exceptions: output that is not JSON gives a discarded value, which the
  // is_object check turns into a failure that shows the output.
  const json reply = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << run.out;
  EXPECT_EQ(reply.at("sections_written"), 4);
  EXPECT_EQ(reply.at("running_heads_dropped"), 8) << "the running head of each page but a chapter's first";
  EXPECT_EQ(reply.at("folios_dropped"), 12);

  const fs::path epub = reply.at("epub_path").get<std::string>();
  EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / "report.json"), testing::IsEmpty());
  std::vector<std::string> labels;
  const auto chapters = read_chapters(epub, labels);
  EXPECT_EQ(labels, headings);
  std::vector<std::string> found;
  for (const Chapter& c : chapters) found.push_back(c.heading);
  EXPECT_EQ(found, headings);
}

TEST(ConvertPdf, RefusalsAreOneDocumentWithTheReason) {
  testsupport::TempDir dir;
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  const fs::path text_file = dir.path() / "notes.pdf";
  testsupport::write_file(text_file, "just some words, no PDF at all");
  // Neither would ever end a read: a pipe with no writer, or one that never closes.
  const fs::path pipe = dir.path() / "pipe.pdf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The wrong mode and the unknown option are paired with a file that is no PDF, and the expected
  // error is the one about the argument, so arguments are judged before the file. Mode names are
  // matched by case: "Book" is refused where "book" is accepted.
  const Case cases[] = {
      {{"convert-pdf"}, "convert-pdf needs the path of a PDF file"},
      {{"convert-pdf", text_file.string(), "--mode", "Book"},
       "unknown mode \"Book\" \u2014 expected book, article or magazine"},
      {{"convert-pdf", text_file.string(), "--ocr"}, "unknown convert-pdf option: \"--ocr\""},
      {{"convert-pdf", text_file.string()}, "this file cannot be read as a PDF"},
      {{"convert-pdf", (dir.path() / "missing.pdf").string(), "--hyphen-model", "gpt-5.4-mini"},
       "this file cannot be read as a PDF"},
      {{"convert-pdf", pipe.string()}, "this file cannot be read as a PDF"},
      {{"convert-pdf", dir.path().string()}, "this file cannot be read as a PDF"},
  };
  for (const Case& c : cases) {
    const auto run = testsupport::run_one_shot(c.args, env);
    // The parser takes one document and throws on anything after it, and the comparison is exact,
    // so neither extra output nor an extra key in the reply gets through.
    EXPECT_EQ(json::parse(run.out), (json{{"ok", false}, {"error", c.error}})) << run.out;
  }
}

// A file name is bytes, not always UTF-8; a book without a title of its own is named
// after its file, and its package must still be valid UTF-8.
TEST(ConvertPdf, AFileNameThatIsNotUtf8NamesTheBookWithReplacementCharacters) {
  testsupport::TempDir dir;
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  // The blank after \xE9 ends the escape. A hex digit there would be read as part of it.
  const fs::path pdf = dir.path() / "caf\xE9 notes.pdf";  // Latin-1
  {
    // The empty title is what makes the engine fall back to the file's name.
    testsupport::PdfWriter writer(pdf, "");
    for (int n = 1; n <= 3; ++n) writer.paragraph(paragraph(1, n));
  }
  const auto run = testsupport::run_one_shot({"convert-pdf", pdf.string(), "--no-hyphen-repair"}, env);
  const json reply = json::parse(run.out);
  ASSERT_TRUE(reply.value("ok", false)) << run.out;
  // The single byte E9 is no valid UTF-8 before a blank, so it becomes one U+FFFD and the
  // characters around it stay.
  EXPECT_EQ(reply.at("title"), "caf\uFFFD notes");
  const fs::path epub = reply.at("epub_path").get<std::string>();
  auto zip = util::ZipReader::open(epub);
  ASSERT_TRUE(zip) << zip.error();
  const auto names = zip->names();
  // The package is found by its extension, so the test does not depend on its name or folder. The
  // iterator points into `names`, which therefore has to outlive it.
  const auto package = std::ranges::find_if(names, [](const std::string& n) { return n.ends_with(".opf"); });
  ASSERT_NE(package, names.end());
  const auto opf = zip->read(*package);
  ASSERT_TRUE(opf);
  EXPECT_EQ(util::sqlite::utf8_error(*opf), std::nullopt);
  EXPECT_NE(opf->find("caf\uFFFD notes"), std::string::npos) << *opf;
  EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / "report.json"), testing::IsEmpty());
}

}  // namespace

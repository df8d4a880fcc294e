// A model that spoils a passage's markup, through the whole engine: what the guard puts
// back sits exactly where the source had it, what it cannot place is counted, and the
// book it makes is valid.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epubcheck.hpp"
#include "support/epub_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fake_provider::MarkupFault;
using json = nlohmann::ordered_json;
using testsupport::kCeiling;

// Entry name in the finished archive, where the fixture's text/ch01.xhtml lies under OEBPS/. If it
// matched nothing, the read would give an empty string and the checks for present text would fail.
constexpr const char* kChapter = "OEBPS/text/ch01.xhtml";

// One chapter with what models drop most: note references (one inside a superscript)
// and the notes' links back, a line break, a ruby reading and a described picture.
void write_book(const fs::path& path) {
  // The cases below pick passages by their wording, so words such as river, wheel and bench must
  // each stay in a single passage. The br, the img and the ruby occur once each, because their
  // absence is checked over the whole chapter.
  testsupport::FixtureEpub book;
  book.cover = true;
  book.chapters.push_back(
      {"ch01", "text/ch01.xhtml", "The Mill",
       "<h1>The Mill</h1>"
       "<p>The river<a epub:type=\"noteref\" href=\"#n11\" id=\"r11\">11</a> ran on past the mill.</p>"
       "<p>She watched<sup><a epub:type=\"noteref\" href=\"#n12\" id=\"r12\">12</a></sup> the wheel turn.</p>"
       "<p>Roses are red,<br/>violets are blue.</p>"
       "<p>A <ruby>\xE6\xBC\xA2<rp>(</rp><rt>kan</rt><rp>)</rp></ruby> sign hung over the door.</p>"
       "<p>Beside the door <img src=\"../images/cover.png\" alt=\"a wooden sign\"/> stood a bench.</p>"
       "<aside epub:type=\"footnote\" id=\"n11\"><p><a href=\"#r11\">11</a> The first note.</p></aside>"
       "<aside epub:type=\"footnote\" id=\"n12\"><p><a href=\"#r12\">12</a> The second note.</p></aside>",
       ""});
  testsupport::write_epub(path, book);
}

json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
}

// Directory order is unspecified, so the answer is definite only while one folder holds a
// meta.json, as in each run here. With none it returns an empty path.
fs::path book_folder(const testsupport::EngineSetup& s) {
  for (const auto& entry : fs::directory_iterator(s.data)) {
    if (entry.is_directory() && fs::exists(entry.path() / "meta.json")) return entry.path();
  }
  return {};
}

// Faults on different passages share a run: each run is a whole engine and a check of
// the book it makes.
TEST(MarkupGuard, WhatAModelDropsComesBackExactlyOrIsCountedAndTheBookStaysValid) {
  struct Case {
    std::string name;
    // Cases that spoil the same passage need different runs: river, Roses, sign hung and bench
    // each appear once in run 0 and once in run 1.
    int run;
    std::string needle;
    MarkupFault fault;
    std::vector<std::string> tags;
    std::vector<std::string> present;  // in the translated chapter
    // 1111 would mean that note number 11 stood twice in a row, and a lower-case alt text that it
    // was left untranslated.
    std::vector<std::string> absent;   // nowhere in the chapter or the contents
    std::string finding;               // the loss it leaves counted in fidelity.json, if any
  };
  // With the wording kept, a dropped link, superscript, line break or picture is expected back at
  // its old spot with no finding. A ruby is expected as plain text with its reading in brackets,
  // and is counted in both runs. With other words the note link still returns, so that case checks
  // the link without its neighbours, while the br and the img stay lost and counted.
  const std::vector<Case> cases = {
      {"a note number kept, its link dropped", 0, "river", MarkupFault::DropTags, {"a"},
       {"RIVER<a epub:type=\"noteref\" href=\"#n11\" id=\"r11\">11</a> RAN ON"}, {"1111"}, ""},
      {"a note in a superscript dropped whole", 0, "wheel", MarkupFault::DropTags, {"sup", "a"},
       {"WATCHED<sup><a epub:type=\"noteref\" href=\"#n12\" id=\"r12\">12</a></sup> THE WHEEL"}, {"1212"}, ""},
      {"a note's link back dropped", 0, "first note", MarkupFault::DropTags, {"a"},
       {"[FAKE] <a href=\"#r11\">11</a> THE FIRST NOTE"}, {"1111"}, ""},
      {"a line break dropped", 0, "Roses", MarkupFault::DropTags, {"br"}, {"RED,<br/>VIOLETS ARE BLUE"}, {}, ""},
      {"a ruby dropped whole", 0, "sign hung", MarkupFault::DropTags, {"ruby", "rp", "rt"},
       {"A \xE6\xBC\xA2(KAN) SIGN"}, {"<rp", "<rt", "<ruby"}, "lost_inline_markup"},
      {"a picture dropped", 0, "bench", MarkupFault::DropTags, {"img"},
       {"DOOR <img src=\"../images/cover.png\" alt=\"[FAKE] A WOODEN SIGN\"/> STOOD A BENCH"}, {"a wooden sign"}, ""},
      {"a link added to the heading", 0, "The Mill", MarkupFault::InjectLink, {},
       {"<title>[FAKE] THE MILL</title>", "<h1>[FAKE] THE MILL</h1>"}, {"BARGAIN", "offers.example"}, ""},
      {"a note number kept in other words", 1, "river", MarkupFault::DropTagsReworded, {"a"},
       {"<a epub:type=\"noteref\" href=\"#n11\" id=\"r11\">11</a>"}, {"1111"}, ""},
      {"a line break dropped from other words", 1, "Roses", MarkupFault::DropTagsReworded, {"br"}, {"ERQ,IVBYRGF"},
       {"<br/>"}, "lost_br_newline"},
      {"a ruby's own tags dropped", 1, "sign hung", MarkupFault::DropTags, {"ruby"}, {"A \xE6\xBC\xA2(KAN) SIGN"},
       {"<rp", "<rt", "<ruby"}, "lost_inline_markup"},
      {"a picture dropped from other words", 1, "bench", MarkupFault::DropTagsReworded, {"img"}, {"QBBE  FGBBQ"},
       {"<img", "a wooden sign"}, "lost_img"},
  };
  testsupport::TempDir dir;
  write_book(dir.path() / "source.epub");
  // The source's own errors are the baseline: the output may repeat them, and only a new one fails
  // the test.
  const auto source_errors = testsupport::checker_errors(dir.path() / "source.epub", dir.path() / "source.json");

  for (const int run : {0, 1}) {
    // Each run has its own fake provider, so the faults set for run 0 cannot act on run 1.
    testsupport::EngineSetup s;
    write_book(s.epub);
    const fs::path output = s.dir.path() / "out.epub";
    json findings = json::object();
    for (const Case& c : cases) {
      if (c.run != run) continue;
      // Set before the job is sent, since the engine may ask for a passage as soon as it starts.
      s.fake->fault_markup(c.needle, c.fault, c.tags);
      if (c.finding.empty()) continue;
      // Adds one block for each case that names the finding. Run 0 ends with lost_inline_markup
      // alone at 1; run 1 has lost_br_newline, lost_inline_markup and lost_img at 1 each. Chapters
      // stays 1, as the book has a single chapter.
      const int blocks = findings.contains(c.finding) ? findings[c.finding]["blocks"].get<int>() : 0;
      findings[c.finding] = {{"blocks", blocks + 1}, {"chapters", 1}};
    }
    testsupport::EngineProcess engine(s.env());
    json line = json::parse(testsupport::start_line("job-1", "gpt-5.4-mini", s.epub.string()));
    line["output_path"] = output.string();
    engine.send(line.dump());
    const auto row = testsupport::wait_for_status(s.db, "job-1", "complete", kCeiling);
    ASSERT_TRUE(row) << run << ": " << testsupport::read_job(s.db, "job-1")->error.value_or("");

    auto zip = util::ZipReader::open(output);
    ASSERT_TRUE(zip) << run;
    const std::string chapter = zip->read(kChapter).value_or("");
    // The heading's text also goes into the navigation document, so a link injected into the
    // heading must show up in neither place.
    const std::string contents = zip->read("OEBPS/nav.xhtml").value_or("");
    for (const Case& c : cases) {
      if (c.run != run) continue;
      for (const std::string& text : c.present) EXPECT_THAT(chapter, testing::HasSubstr(text)) << c.name;
      for (const std::string& text : c.absent) {
        EXPECT_THAT(chapter, testing::Not(testing::HasSubstr(text))) << c.name;
        EXPECT_THAT(contents, testing::Not(testing::HasSubstr(text))) << c.name;
      }
    }
    EXPECT_THAT(contents, testing::HasSubstr("[FAKE] THE MILL")) << run;
    // What could not be put back exactly is counted, not reported as repaired.
    const json fidelity = read_json(book_folder(s) / "fidelity.json");
    // ordered_json compares members in their order, so both sides are parsed again as plain json,
    // which sorts its keys. The whole object is compared: a finding that no case expects fails the
    // test just as a missing one does.
    EXPECT_EQ(nlohmann::json::parse(fidelity["translate"]["findings"].dump()), nlohmann::json::parse(findings.dump()))
        << run << ": " << fidelity.dump();
    for (const std::string& e : testsupport::checker_errors(output, s.dir.path() / "out.json"))
      EXPECT_TRUE(source_errors.contains(e)) << "the output has an error the source has not: " << e;
    engine.send(R"({"cmd":"shutdown"})");
    engine.end_within(std::chrono::seconds(5));
  }
}

}  // namespace

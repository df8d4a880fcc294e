/*
 * Checks how chapter boundaries are found in a book whose whole text sits in one file, and how the
 * book is cut at them. The end-to-end cases write a fixture EPUB, run the engine and parse its
 * JSON reply, then look at the book or at the requests the run left behind. Boundaries reported by
 * the assessment are fed back as the input of the cut, so both sides must count blocks alike. The
 * last case sends them inside a start command to a running engine, while one case calls the reader
 * of model answers directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "engine/chapters/chapters.hpp"
#include "helpers/engine_setup.hpp"
#include "helpers/epubcheck.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::EngineSetup;
using testsupport::kCeiling;

// Shared by the fixture and the expectations: ten headings plus the opening note make eleven files
// after a cut, tarnoch000 to tarnoch010.
constexpr int kStoryChapters = 10;

// One file holding the whole story: a note, then chapters that each begin with a
// heading and hold 15 paragraphs; the note links to the fourth chapter's heading.
testsupport::FixtureEpub one_file_book() {
  testsupport::FixtureEpub book;
  std::string body = "<p>A short note before the story; see <a href=\"#c4\">the fourth</a>.</p>";
  // Heading ids count from 1, so once the note has taken number 000, heading c4 lands in
  // tarnoch004.
  for (int i = 1; i <= kStoryChapters; ++i)
    body += fmt::format("<h2 id=\"c{}\">Chapter {}</h2>", i, i) + testsupport::prose(900, fmt::format("s{}", i));
  book.chapters.push_back({"text", "text.xhtml", "The Story", body, ""});
  return book;
}

json one_shot(const std::vector<std::string>& args, const testsupport::Env& env) {
  // Only run.out is parsed. Text that is not JSON makes parse throw, which fails the calling test.
  const auto run = testsupport::run_one_shot(args, env);
  return json::parse(run.out);
}

json assess(const fs::path& epub, const testsupport::Env& env) {
  const json reply = one_shot({"assess", epub.string()}, env);
  // ASSERT_EQ can only be used in a function returning void, so a refusal is recorded here
  // together with the whole reply.
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["report"];
}

std::vector<std::string> chapter_ids(const json& report) {
  std::vector<std::string> ids;
  // A chapter carries a list of ids; the first stands for it, and the report's order is kept.
  for (const auto& c : report["chapters"]) ids.push_back(c["ids"][0]);
  return ids;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces are the end-of-stream iterator. Binary mode keeps the bytes unchanged, so two
  // results can be compared byte for byte.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the checker finds in `made` and not in the book it was made from.
std::vector<std::string> new_checker_errors(const fs::path& from, const fs::path& made, const fs::path& folder) {
  // The fixture may have errors of its own, so only messages absent from its report count.
  // Messages are matched as whole texts, and the two reports go to separate files in the folder.
  const auto before = testsupport::checker_errors(from, folder / "before.json");
  std::vector<std::string> added;
  for (const std::string& e : testsupport::checker_errors(made, folder / "after.json")) {
    if (!before.contains(e)) added.push_back(e);
  }
  return added;
}

fs::path write_payload(const fs::path& path, const json& boundaries) {
  // The temporary stream closes at the end of this statement, so the payload is complete on disk
  // before its path reaches the engine.
  std::ofstream(path) << json{{"boundaries", boundaries}}.dump();
  return path;
}

TEST(Chapters, ResplitCutsAOneFileBookWhereTheAssessmentFoundItsChapters) {
  EngineSetup s;
  const fs::path root = s.dir.path() / "conversion";
  fs::create_directories(root);
  testsupport::write_epub(root / "source.epub", one_file_book());
  // The same book is written twice: the copy under root is cut in place, while this one stays
  // whole as the reference for the checker.
  testsupport::write_epub(s.epub, one_file_book());
  const auto env = s.env();
  const json before = assess(root / "source.epub", env);
  // These two stop the test on failure because the cut below is built from this list.
  ASSERT_EQ(before["is_monolith"], true);
  ASSERT_EQ(before["monolith_boundaries"].size(), static_cast<std::size_t>(kStoryChapters));

  const json reply = one_shot({"resplit", root.string(), write_payload(s.dir.path() / "cut.json", before["monolith_boundaries"]).string()}, env);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["chapters"], kStoryChapters + 1) << "the note before the first heading is a chapter of its own";

  const json after = assess(root / "source.epub", env);
  EXPECT_EQ(after["is_monolith"], false);
  std::vector<std::string> wanted;
  // Counting from 0 includes the note, and the padding to three digits turns 10 into tarnoch010.
  for (int i = 0; i <= kStoryChapters; ++i) wanted.push_back(fmt::format("tarnoch{:03}", i));
  EXPECT_EQ(chapter_ids(after), wanted);
  // Index 0 is the note, so the first real chapter is at index 1.
  EXPECT_EQ(after["chapters"][1]["label"], "Chapter 1");
  EXPECT_THAT(new_checker_errors(s.epub, root / "source.epub", s.dir.path()), testing::IsEmpty());

  // The note's link follows the heading into its own file.
  auto zip = util::ZipReader::open(root / "source.epub");
  ASSERT_TRUE(zip) << zip.error();
  // In the uncut book the link was just #c4. Left like that, it would look for the heading inside
  // the note's own file, where it no longer is.
  EXPECT_THAT(*zip->read("OEBPS/tarnoch000.xhtml"), testing::HasSubstr("href=\"tarnoch004.xhtml#c4\""));
  EXPECT_THAT(*zip->read("OEBPS/tarnoch004.xhtml"), testing::HasSubstr("id=\"c4\""));
  EXPECT_FALSE(zip->contains("OEBPS/text.xhtml"));
  EXPECT_THAT(*zip->read("OEBPS/tarnoch002.xhtml"), testing::Not(testing::HasSubstr("data-tarno-run")));
}

TEST(Chapters, ARefusedResplitLeavesTheBookAsItWas) {
  struct Case {
    std::string name;
    std::string payload;
  };
  const Case cases[] = {
      {"not JSON", "{boundaries"},
      {"no list", R"({"cuts": []})"},
      {"a boundary without its block", R"({"boundaries": [{"title": "One"}]})"},
      {"a negative block", R"({"boundaries": [{"block_index": -3}]})"},
      {"every cut beyond the text", R"({"boundaries": [{"block_index": 100000}]})"},
  };
  EngineSetup s;
  const fs::path root = s.dir.path() / "conversion";
  fs::create_directories(root);
  testsupport::write_epub(root / "source.epub", one_file_book());
  // Taken once before the loop: every case must leave these bytes alone, so all of them can share
  // one book.
  const std::string bytes = read_text(root / "source.epub");
  for (const auto& c : cases) {
    // Opening the stream truncates the file, so each payload fully replaces the one before it.
    std::ofstream(s.dir.path() / "cut.json") << c.payload;
    const json reply = one_shot({"resplit", root.string(), (s.dir.path() / "cut.json").string()}, s.env());
    EXPECT_EQ(reply["ok"], false) << c.name;
    EXPECT_FALSE(reply["error"].get<std::string>().empty()) << c.name;
    EXPECT_EQ(reply["reason"], nullptr) << c.name << ": only an unreadable file keeps the page from cutting itself";
    EXPECT_EQ(read_text(root / "source.epub"), bytes) << c.name;
  }
}

// The chapter titles are plain paragraphs here, not headings, each followed by a long stretch of
// prose.
TEST(Chapters, DetectionAsksTheModelAboutTheShortLinesOnly) {
  EngineSetup s;
  testsupport::FixtureEpub book;
  std::string body = "<p>A short note before the story begins.</p>";
  for (int i = 1; i <= 4; ++i) body += fmt::format("<p>Chapter {}</p>", i) + testsupport::prose(2500, fmt::format("d{}", i));
  book.chapters.push_back({"text", "text.xhtml", "The Story", body, ""});
  testsupport::write_epub(s.epub, book);
  const json reply = one_shot({"detect-chapters", s.epub.string(), "--model", "gpt-5.4-mini"}, s.env());
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json assessed = assess(s.epub, s.env());
  // Block numbers are compared as plain lists, in order, because a cut made from either source
  // must fall in the same places.
  std::vector<std::size_t> found, guessed;
  for (const auto& b : reply["boundaries"]) found.push_back(b["block_index"]);
  for (const auto& b : assessed["monolith_boundaries"]) guessed.push_back(b["block_index"]);
  EXPECT_EQ(found, guessed) << "the same block numbers as the assessment's";
  ASSERT_EQ(reply["boundaries"].size(), 4u);
  EXPECT_EQ(reply["boundaries"][0]["title"], "Chapter 1");
  EXPECT_EQ(reply["boundaries"][0]["kind"], "chapter");
  EXPECT_GT(reply["boundaries"][0]["words"].get<int>(), 2000);
  ASSERT_EQ(s.fake->requests().size(), 1u) << "one short call";
  // Four stretches of 2500 words would take far more than 4000 bytes, so this bound fails as soon
  // as the prose is sent along.
  EXPECT_LT(s.fake->requests()[0].body.size(), 4000u) << "ten thousand words of prose are not sent";

  const json unknown = one_shot({"detect-chapters", s.epub.string(), "--model", "no-such-model"}, s.env());
  EXPECT_EQ(unknown["ok"], false);
  // The count is still one, so the unknown model was refused without a request being made.
  EXPECT_EQ(s.fake->requests().size(), 1u);
}

TEST(Chapters, OnlyLinesTheModelWasShownBecomeBoundaries) {
  struct Case {
    std::string name;
    std::string answer;
    std::vector<std::size_t> blocks;
  };
  const std::vector<std::size_t> offered = {3, 10, 42};
  const Case cases[] = {
      {"an object", R"({"chapters":[{"line":10,"title":"Two"},{"line":3,"title":"One"}]})", {3, 10}},
      {"a list of numbers after words", "Here: [42, 3]", {3, 42}},
      {"an invented line", R"({"chapters":[{"line":11},{"line":42}]})", {42}},
      {"the same line twice", R"({"chapters":[{"line":3},{"line":3}]})", {3}},
      {"no JSON at all", "I could not find any chapters.", {}},
      {"a negative line", R"({"chapters":[{"line":-3}]})", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> got;
    for (const auto& cut : engine::chapters::read_detection_answer(c.answer, offered)) got.push_back(cut.block_index);
    EXPECT_EQ(got, c.blocks) << c.name;
  }
}

TEST(Chapters, ATranslationStartedWithBoundariesTranslatesTheCutChapters) {
  EngineSetup s;
  testsupport::write_epub(s.epub, one_file_book());
  const json report = assess(s.epub, s.env());
  json boundaries = json::array();
  for (const auto& b : report["monolith_boundaries"])
    boundaries.push_back({{"block_index", b["block_index"]}, {"title", b["title"]}, {"kind", b["kind"]}, {"anchor", b["anchor"]}});
  testsupport::EngineProcess engine(s.env());
  const fs::path output = s.dir.path() / "out.epub";
  json line = json::parse(testsupport::start_line("job-cut", "gpt-5.4-mini", s.epub.string()));
  line["glossary_mode"] = "off";
  line["output_path"] = output.string();
  line["resplit_boundaries"] = boundaries;
  // The third chapter left out by the reader, by the id the page's list gave it.
  line["chapter_overrides"] = {{"tarnoch003", false}};
  // Read before the command is sent, so the last check compares with the file as it was before the
  // run.
  const std::string picked = read_text(s.epub);
  engine.send(line.dump());
  const auto row = testsupport::wait_for_status(s.db, "job-cut", "complete", kCeiling);
  ASSERT_TRUE(row) << testsupport::read_job(s.db, "job-cut")->error.value_or("no error");
  // Shutdown goes out only after the row is complete, and waiting for the process to end means the
  // files read below are no longer being written.
  engine.send(R"({"cmd":"shutdown"})");
  engine.end_within(5s);

  std::set<std::string> translated;
  // Searches the whole data folder and counts files whose direct parent is named chapters; the
  // stem drops the extension and leaves the chapter id.
  for (const auto& entry : fs::recursive_directory_iterator(s.data)) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "chapters")
      translated.insert(entry.path().stem().string());
  }
  std::set<std::string> wanted;
  // Starts at 1 because the note is number 000. With the third left out, nine ids remain: 001, 002
  // and 004 to 010.
  for (int i = 1; i <= kStoryChapters; ++i) {
    if (i != 3) wanted.insert(fmt::format("tarnoch{:03}", i));
  }
  EXPECT_EQ(translated, wanted)
      << "the note before the first chapter is front matter, skipped unless chosen";
  EXPECT_THAT(new_checker_errors(s.epub, output, s.dir.path()), testing::IsEmpty());
  EXPECT_EQ(read_text(s.epub), picked) << "the picked file itself is never touched";
}

}  // namespace

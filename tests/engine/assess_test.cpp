#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/assess/assess.hpp"
#include "helpers/engine_process.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::FixtureEpub;
using testsupport::TempDir;

// The real engine's one document for `assess <path> [extra]`.
json assess(const fs::path& epub, const fs::path& state_db, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"assess", epub.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto run = testsupport::run_one_shot(args, testsupport::engine_env(state_db));
  return json::parse(run.out);
}

std::vector<std::string> keys_of(const json& signals) {
  std::vector<std::string> keys;
  for (const auto& s : signals) keys.push_back(s["key"]);
  return keys;
}

const json& chapter(const json& report, const std::string& id) {
  for (const auto& c : report["chapters"]) {
    if (c["ids"][0] == id) return c;
  }
  throw std::runtime_error("no chapter " + id);
}

// One XHTML file holding the whole story, its chapters marked as `mark` makes them.
FixtureEpub one_file_book(const std::function<std::string(int)>& mark, int chapters = 12) {
  FixtureEpub book;
  std::string body = "<p>A short note before the story begins.</p>";
  for (int i = 1; i <= chapters; ++i) body += mark(i) + testsupport::prose(900, fmt::format("s{}", i));
  book.chapters.push_back({"text", "text.xhtml", "The Story", body, ""});
  return book;
}

TEST(Assess, ANovelIsGreenWithItsFrontAndBackMatterSkipped) {
  TempDir dir;
  testsupport::write_epub(dir.path() / "novel.epub", testsupport::novel(6, 1500));
  const json reply = assess(dir.path() / "novel.epub", dir.path() / "data/state.db");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& r = reply["report"];
  EXPECT_EQ(r["verdict"], "green");
  EXPECT_EQ(r["signals"], json::array());
  EXPECT_EQ(r["n_translatable"], 6);
  EXPECT_EQ(r["is_monolith"], false);
  EXPECT_EQ(r["author"], "Ann Author");
  EXPECT_TRUE(r["cover_data_url"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
  ASSERT_EQ(r["chapters"].size(), 11u);

  struct Case {
    std::string id, section;
    bool skipped;
    std::string reason_has;
  };
  const Case cases[] = {
      {"cover", "front", true, "image-only"},       {"titlepage", "front", true, "titlepage"},
      {"copyright", "front", true, "copyright"},    {"ch01", "body", false, ""},
      {"ch06", "body", false, ""},                  {"about", "back", true, "about the author"},
      {"alsoby", "back", true, "also by"},
  };
  for (const auto& c : cases) {
    const json& ch = chapter(r, c.id);
    EXPECT_EQ(ch["section"], c.section) << c.id;
    EXPECT_EQ(ch["default_skip"], c.skipped) << c.id;
    if (c.skipped) {
      EXPECT_NE(ch["skip_reason"].get<std::string>().find(c.reason_has), std::string::npos) << ch.dump();
    } else {
      EXPECT_TRUE(ch["skip_reason"].is_null()) << c.id;
    }
  }
  const json& ch1 = chapter(r, "ch01");
  EXPECT_EQ(ch1["label"], "Chapter 1");
  EXPECT_GT(ch1["words"].get<int>(), 1500);
  EXPECT_FALSE(ch1["preview"].get<std::string>().empty());
  EXPECT_EQ(r["total_bytes"].get<std::size_t>() > 6u * 1500u, true);
  EXPECT_GE(r["term_pass_slices"].get<int>(), 1);
  EXPECT_GT(r["required_output_tokens"].get<int>(), 0);
  EXPECT_LE(r["glossary_coverage"].get<double>(), 1.0);

  // Without skipping boilerplate the title and copyright pages are kept in.
  const json kept = assess(dir.path() / "novel.epub", dir.path() / "data/state.db", {"--no-skip-boilerplate"});
  EXPECT_EQ(chapter(kept["report"], "titlepage")["default_skip"], false);
  EXPECT_EQ(chapter(kept["report"], "cover")["default_skip"], true) << "a picture page has nothing to translate";
}

TEST(Assess, AOneFileBookIsAMonolithWithBoundaries) {
  struct Case {
    std::string name;
    std::function<std::string(int)> mark;
    std::string confidence, reason_key;
    json params;
    std::size_t boundaries;
  };
  const Case cases[] = {
      {"headings", [](int i) { return fmt::format("<h2 id=\"c{}\">Chapter {}</h2>", i, i); }, "high",
       "detect.confidence.fromTypography", json{{"count", 12}}, 12},
      {"numbered lines", [](int i) { return fmt::format("<p>CHAPTER {}</p>", i); }, "high", "detect.confidence.high",
       json{{"last", 12}}, 12},
      {"lines with a gap", [](int i) { return fmt::format("<p>Chapter {}</p>", i < 5 ? i : i + 1); }, "low",
       "detect.confidence.lowIncomplete", nullptr, 12},
      {"capitals", [](int i) { return fmt::format("<p>{}</p>", i % 2 ? "LONG DAY" : "SHORT NIGHT"); }, "low",
       "detect.confidence.lowNoNumbering", nullptr, 12},
      {"no marks", [](int) { return std::string(); }, "none", "detect.confidence.none", nullptr, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testsupport::write_epub(dir.path() / "one.epub", one_file_book(c.mark));
    const json reply = assess(dir.path() / "one.epub", dir.path() / "data/state.db");
    ASSERT_EQ(reply["ok"], true) << c.name;
    const json& r = reply["report"];
    EXPECT_EQ(r["is_monolith"], true) << c.name;
    EXPECT_EQ(r["verdict"], "yellow") << c.name;
    EXPECT_EQ(keys_of(r["signals"]), std::vector<std::string>{"monolith_no_chapters"}) << c.name;
    EXPECT_EQ(r["monolith_confidence"], c.confidence) << c.name;
    EXPECT_EQ(r["monolith_confidence_reason_key"], c.reason_key) << c.name;
    EXPECT_FALSE(r["monolith_confidence_reason"].get<std::string>().empty()) << c.name;
    if (!c.params.is_null()) { EXPECT_EQ(r["monolith_confidence_reason_params"], c.params) << c.name; }
    const json& b = r["monolith_boundaries"];
    ASSERT_EQ(b.size(), c.boundaries) << c.name;
    if (b.empty()) continue;
    // The note before the story is block 0; each chapter is its mark and 15 paragraphs.
    EXPECT_EQ(b[0]["block_index"], 1) << c.name;
    EXPECT_EQ(b[1]["block_index"], 17) << c.name;
    EXPECT_EQ(b[0]["words"].get<int>(), 902) << c.name;
    EXPECT_FALSE(b[0]["title"].get<std::string>().empty()) << c.name;
  }
  EXPECT_EQ(engine::assess::assess_book(dir.path() / "one.epub", true)["report"]["monolith_boundaries"], json::array());
}

TEST(Assess, FindingsOfHardBooks) {
  TempDir dir;
  struct Case {
    std::string name;
    FixtureEpub book;
    std::string verdict;
    std::vector<std::string> keys;
  };
  std::vector<Case> cases;
  {
    FixtureEpub b = testsupport::novel(3, 400);
    b.fixed_layout = true;
    cases.push_back({"fixed layout", b, "yellow", {"fixed_layout"}});
  }
  {
    FixtureEpub b;
    b.chapters.push_back({"p1", "p1.xhtml", "Page 1", "<div><img src=\"a.png\" alt=\"\"/></div>", ""});
    cases.push_back({"pictures only", b, "red", {"empty_book"}});
  }
  {
    FixtureEpub b;
    b.chapters.push_back({"toc", "toc.xhtml", "Contents", "<p>One</p><p>Two</p>", "toc"});
    cases.push_back({"all skipped", b, "red", {"all_chapters_skipped"}});
  }
  {
    FixtureEpub b = testsupport::novel(2, 300);
    std::string rows;
    for (int i = 0; i < 200; ++i) rows += fmt::format("<tr><td>value {} of the table</td><td>{}</td></tr>", i, i * 3);
    b.chapters[4].body += "<table>" + rows + "</table>";
    cases.push_back({"tables", b, "yellow", {"nonprose_heavy"}});
  }
  {
    FixtureEpub b = testsupport::novel(2, 300);
    b.chapters[3].body += std::string("<div><svg xmlns=\"http://www.w3.org/2000/svg\"><text>") +
                          testsupport::prose(400).substr(3) + "</text></svg></div>";
    cases.push_back({"text out of reach", b, "", {"unreachable_prose"}});
  }
  {
    FixtureEpub b = testsupport::novel(2, 300);
    std::string notes;
    for (int i = 0; i < 160; ++i) notes += fmt::format("<p>Said {}<sup><a href=\"notes.xhtml#n{}\">{}</a></sup>.</p>", i, i, i);
    b.chapters[3].body += notes;
    cases.push_back({"many notes", b, "yellow", {"many_notes"}});
  }
  for (const auto& c : cases) {
    testsupport::write_epub(dir.path() / "b.epub", c.book);
    const json reply = assess(dir.path() / "b.epub", dir.path() / "data/state.db");
    ASSERT_EQ(reply["ok"], true) << c.name << reply.dump();
    const json& r = reply["report"];
    EXPECT_EQ(keys_of(r["signals"]), c.keys) << c.name;
    if (!c.verdict.empty()) { EXPECT_EQ(r["verdict"], c.verdict) << c.name; }
    for (const auto& s : r["signals"]) {
      EXPECT_EQ(s["title_key"], "assess.signal." + s["key"].get<std::string>() + ".title");
      EXPECT_TRUE(s["detail_key"].get<std::string>().starts_with("assess.signal." + s["key"].get<std::string>() + ".detail"));
      EXPECT_EQ(s["detail"].get<std::string>().find("{}"), std::string::npos) << s.dump();
    }
  }
}

TEST(Assess, ALibraryBookCarriesItsLastRunAndItsChapterStates) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path folder = data / "0123456789ab";
  fs::create_directories(folder / "chapters");
  testsupport::write_epub(folder / "source.epub", testsupport::novel(4, 300));
  testsupport::write_file(folder / "production_summary.json",
                          R"({"model":"m","chapter_overrides":{"ch02":false,"../x":true,"titlepage":true}})");
  testsupport::write_file(folder / "glossary.json", R"({"names":[]})");
  testsupport::write_file(folder / "chapters/ch01.xhtml", "<html><body><p>Translated.</p></body></html>");
  testsupport::write_file(folder / "chapters/ch03.xhtml",
                          "<html><body><p>Translated.</p><p data-morv-untranslated=\"true\">Left.</p></body></html>");
  testsupport::write_file(folder / "chapters/titlepage.xhtml", "<html><body><h1>Title</h1><p>By</p></body></html>");

  const json reply = assess(folder / "source.epub", data / "state.db");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& r = reply["report"];
  EXPECT_EQ(r["chapter_overrides"], (json{{"ch02", false}, {"titlepage", true}}));
  EXPECT_EQ(r["glossary_scope"], (json{"ch01", "ch02", "ch03", "ch04"}));
  struct Case {
    std::string id, state;
  };
  const Case cases[] = {{"cover", "no_text"},           {"titlepage", "translated"}, {"copyright", "unchanged_skipped"},
                        {"ch01", "translated"},         {"ch02", "unchanged_skipped"}, {"ch03", "gaps"},
                        {"ch04", "missing"},            {"alsoby", "unchanged_skipped"}};
  for (const auto& c : cases) EXPECT_EQ(chapter(r, c.id)["prior_state"], c.state) << c.id;
  EXPECT_EQ(chapter(r, "ch03")["unchanged_blocks"], 1);
  EXPECT_GT(chapter(r, "ch03")["total_blocks"].get<int>(), 1);

  // The same file outside the data folder is just a file.
  fs::copy_file(folder / "source.epub", dir.path() / "source.epub");
  const json plain = assess(dir.path() / "source.epub", data / "state.db");
  EXPECT_FALSE(plain["report"].contains("chapter_overrides"));
  EXPECT_FALSE(chapter(plain["report"], "ch01").contains("prior_state"));
}

TEST(Assess, FailuresAreRepliesWithOkFalse) {
  TempDir dir;
  testsupport::write_file(dir.path() / "fake.epub", "%PDF-1.4");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.epub").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.epub");
  fs::create_symlink("/dev/zero", dir.path() / "zero.epub");
  struct Case {
    std::vector<std::string> args;
    std::string error_start;
    bool unreadable = true;  // the file is no book, not the request at fault
  };
  const Case cases[] = {
      {{"assess"}, "assess needs the path of an EPUB file", false},
      {{"assess", (dir.path() / "missing.epub").string()}, "cannot read the book: cannot open missing.epub"},
      {{"assess", (dir.path() / "fake.epub").string()}, "cannot read the book: fake.epub is not a zip file"},
      {{"assess", (dir.path() / "fake.epub").string(), "--verbose"}, "unknown assess option: --verbose", false},
      // Nothing but a regular file is opened, so no run waits on a pipe or reads a device.
      {{"assess", (dir.path() / "pipe.epub").string()}, "cannot read the book: cannot open pipe.epub: not a regular file"},
      {{"assess", (dir.path() / "folder.epub").string()},
       "cannot read the book: cannot open folder.epub: Is a directory (os error 21)"},
      {{"assess", "/dev/zero"}, "cannot read the book: cannot open zero: not a regular file"},
      {{"assess", (dir.path() / "zero.epub").string()}, "cannot read the book: cannot open zero.epub: not a regular file"},
      {{"assess", (dir.path() / (std::string(256, 'n') + ".epub")).string()},
       "cannot read the book: cannot open " + std::string(256, 'n') + ".epub: File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    const auto run = testsupport::run_one_shot(c.args, testsupport::engine_env(dir.path() / "state.db"));
    const json reply = json::parse(run.out);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.error_start)) << reply.dump();
    EXPECT_EQ(reply.value("unreadable", false), c.unreadable) << reply.dump();
  }
}

}  // namespace

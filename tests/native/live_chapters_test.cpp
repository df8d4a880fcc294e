/*
 * Builds small book folders on disk and checks what the two live chapter queries answer about
 * them: the source and translation pair, and the polish diff. The get_ forms check the ids and
 * find the database through TARNO_STATE_DB, while the _at forms are handed its path; book folders
 * are looked up beside that database file. Tests write chapter files first, run a query and
 * compare the JSON answer, where a missing or unusable file shows up as null, false or an empty
 * list instead of an error.
 */
#include "db/live_chapters.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

constexpr const char* kId = "0123456789ab";

// The members are initialised in the order they are declared, so dir has to stay first and data
// has to come before db and book. Only data is created: book stays absent until a test writes into
// it, and no state.db file is made, because the _at queries need just its location.
struct DataFolder {
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path db = data / "state.db";
  fs::path book = data / kId;
  DataFolder() { fs::create_directories(data); }
};

// Items come back in the order the answer was built, as ordered_json keeps insertion order, so
// comparing this list pins the key order as well as the set of keys.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST(LiveChapters, IdsAreCheckedBeforeAnyFileWithTheExactTexts) {
  struct Case {
    std::string epub_id, sid, error;
  };
  // 300 characters is the longest sid accepted; the row with 301 in the table below must fail.
  const std::string sid300(300, 'a');
  // An id of eleven or thirteen characters fails, and so does upper case. "../../etc/pa" is
  // exactly twelve characters long, so a length check alone would let it through. In the last row
  // both values are bad and the epub_id error wins, which fixes the order of the checks.
  const Case cases[] = {
      {"0123456789AB", "c1", "invalid epub_id: 0123456789AB"},
      {"0123456789a", "c1", "invalid epub_id: 0123456789a"},
      {"0123456789abc", "c1", "invalid epub_id: 0123456789abc"},
      {"../../etc/pa", "c1", "invalid epub_id: ../../etc/pa"},
      {kId, "", "invalid chapter sid: "},
      {kId, std::string(301, 'a'), "invalid chapter sid: " + std::string(301, 'a')},
      {kId, "../c1", "invalid chapter sid: ../c1"},
      {kId, "a/b", "invalid chapter sid: a/b"},
      {kId, "c1.x", "invalid chapter sid: c1.x"},
      {"bad", "a/b", "invalid epub_id: bad"},
  };
  DataFolder f;
  ScopedEnv env{"TARNO_STATE_DB", f.db.string()};
  for (const auto& c : cases) {
    // Both commands have the same signature, so one loop holds them to the same error texts.
    for (auto command : {&db::get_live_chapter_pair, &db::get_live_polish_diff}) {
      auto answer = command(c.epub_id, c.sid);
      ASSERT_FALSE(answer) << c.epub_id << " " << c.sid;
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // No book folder exists here, yet the call succeeds: valid ids with nothing on disk are an
  // ordinary answer.
  auto longest = db::get_live_chapter_pair(kId, sid300);
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ((*longest)["sid"], sid300);
}

TEST(LiveChapters, NoParentFolderIsAnError) {
  // The ids pass their checks, so the error can only come from the database path.
  ScopedEnv env{"TARNO_STATE_DB", ""};
  EXPECT_EQ(db::get_live_chapter_pair(kId, "c1").error(), "state_db_path has no parent");
  EXPECT_EQ(db::get_live_polish_diff(kId, "c1").error(), "state_db_path has no parent");
}

TEST(LiveChapters, PairReadsSourceAndTranslationAndAnswersNullsForMissingFiles) {
  DataFolder f;
  auto none = db::live_chapter_pair_at(f.db, kId, "c1");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(keys_of(*none), (std::vector<std::string>{"sid", "source_html", "translated_html", "translated_mtime"}));
  EXPECT_EQ(*none, json::parse(R"({"sid":"c1","source_html":null,"translated_html":null,"translated_mtime":null})"))
      << "no book folder at all";

  write_file(f.book / "chapters/source/c1.xhtml", "<p>Hello</p>");
  auto source_only = db::live_chapter_pair_at(f.db, kId, "c1");
  EXPECT_EQ((*source_only)["source_html"], "<p>Hello</p>");
  EXPECT_EQ((*source_only)["translated_html"], nullptr);
  EXPECT_EQ((*source_only)["translated_mtime"], nullptr);

  write_file(f.book / "chapters/c1.xhtml", "<p data-morv-untranslated=\"true\">Hallo</p>");
  // Entry 0 is the access time and entry 1 the modification time. 250000000 ns is 0.25 s, which a
  // double holds exactly beside 1700000000, so the comparison shows that the fraction of a second
  // survives.
  struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (f.book / "chapters/c1.xhtml").c_str(), times, 0), 0);
  auto both = db::live_chapter_pair_at(f.db, kId, "c1");
  EXPECT_EQ((*both)["translated_html"], "<p data-morv-untranslated=\"true\">Hallo</p>");
  EXPECT_DOUBLE_EQ((*both)["translated_mtime"].get<double>(), 1700000000.25);

  // 0xC3 opens a two-byte UTF-8 sequence, but "<" follows and cannot continue it. Such text has to
  // become null, since the JSON library refuses by default to dump a string that is not UTF-8.
  write_file(f.book / "chapters/c2.xhtml", std::string("<p>\xC3</p>"));
  EXPECT_EQ((*db::live_chapter_pair_at(f.db, kId, "c2"))["translated_html"], nullptr) << "not UTF-8";
}

TEST(LiveChapters, LinksLeadingOutOfTheDataFolderAreNotFollowed) {
  DataFolder f;
  // The link targets exist and hold usable content, so a null below means that the link was
  // refused, not that the file was missing or broken.
  TempDir outside;
  write_file(outside.path() / "secret.xhtml", "secret");
  write_file(outside.path() / "book/chapters/source/c1.xhtml", "secret source");
  write_file(outside.path() / "diff.json", R"({"chapter_name":"secret","changes":[{"before":"a","after":"b"}]})");
  fs::create_directories(f.book / "chapters/source");
  fs::create_directories(f.book / "polish_chapters");
  fs::create_symlink(outside.path() / "secret.xhtml", f.book / "chapters/c1.xhtml");
  fs::create_symlink(outside.path() / "diff.json", f.book / "polish_chapters/c1.polish_diff.json");
  // A whole book folder that is a link out of the data folder.
  fs::create_symlink(outside.path() / "book", f.data / "aaaaaaaaaaaa");
  // A link that stays inside the data folder is fine.
  write_file(f.data / "shared/c9.xhtml", "<p>inside</p>");
  // The target lies outside the book folder but inside the data folder, which shows that the data
  // folder is the boundary.
  fs::create_symlink(f.data / "shared/c9.xhtml", f.book / "chapters/source/c9.xhtml");

  auto pair = db::live_chapter_pair_at(f.db, kId, "c1");
  EXPECT_EQ((*pair)["translated_html"], nullptr);
  EXPECT_EQ((*pair)["translated_mtime"], nullptr);
  // Here c1.xhtml is a regular file and the link sits higher up, at the book folder, so checking
  // only the last part of the path would miss it.
  EXPECT_EQ((*db::live_chapter_pair_at(f.db, "aaaaaaaaaaaa", "c1"))["source_html"], nullptr);
  EXPECT_EQ((*db::live_chapter_pair_at(f.db, kId, "c9"))["source_html"], "<p>inside</p>");
  auto diff = db::live_polish_diff_at(f.db, kId, "c1");
  EXPECT_EQ((*diff)["chapter_name"], nullptr);
  EXPECT_EQ((*diff)["changes"], json::array());
}

TEST(LiveChapters, PolishDiffReportsDoneFailedAndTheChanges) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    json expected;
  };
  // done follows c1.xhtml, even an empty one, and failed follows c1.failed.json, independently of
  // each other. Changes keep their markup and unknown fields such as x. A diff that is cut short
  // or not an object counts as absent, whereas changes of the wrong type lose only the list and
  // keep chapter_name.
  const Case cases[] = {
      {"nothing yet", {}, json::parse(R"({"changes":[],"chapter_name":null,"done":false,"failed":false,"sid":"c1"})")},
      {"done and failed both",
       {{"c1.xhtml", "<p/>"}, {"c1.failed.json", "{}"}},
       json::parse(R"({"changes":[],"chapter_name":null,"done":true,"failed":true,"sid":"c1"})")},
      {"changes passed through",
       {{"c1.xhtml", ""}, {"c1.polish_diff.json", R"({"chapter_name":"One","changes":[{"before":"<b>a</b>","after":"b","x":1}]})"}},
       json::parse(
           R"({"changes":[{"before":"<b>a</b>","after":"b","x":1}],"chapter_name":"One","done":true,"failed":false,"sid":"c1"})")},
      {"changes not an array",
       {{"c1.polish_diff.json", R"({"chapter_name":"One","changes":{"a":1}})"}},
       json::parse(R"({"changes":[],"chapter_name":"One","done":false,"failed":false,"sid":"c1"})")},
      {"not an object",
       {{"c1.polish_diff.json", R"([1,2])"}},
       json::parse(R"({"changes":[],"chapter_name":null,"done":false,"failed":false,"sid":"c1"})")},
      {"half written",
       {{"c1.polish_diff.json", R"({"chapter_name":"On)"}},
       json::parse(R"({"changes":[],"chapter_name":null,"done":false,"failed":false,"sid":"c1"})")},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the files of one row from marking the next as done or
    // failed.
    DataFolder f;
    for (const auto& [name, text] : c.files) write_file(f.book / "polish_chapters" / name, text);
    auto answer = db::live_polish_diff_at(f.db, kId, "c1");
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.what;
    EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"changes", "chapter_name", "done", "failed", "sid"}));
  }
}

}  // namespace

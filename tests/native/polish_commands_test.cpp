/*
 * Exercises the polishing commands through the same call path for each: launches, the list of
 * polishable books, the preview, the stored prompt and the size assessment. Launches and the
 * assessment talk to a scripted engine that records its starts, lines and arguments, while the
 * readers work on book folders built on disk. TARNO_STATE_DB decides where books are looked for,
 * namely in the folder that holds the database file. Environment values have to be in place before
 * a command is called, so the fixtures are declared ahead of Calls.
 */
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command_calls.hpp"
#include "support/engine_script.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

using Calls = testsupport::CommandCalls;

// Gives a launch a home folder of its own, with Documents in it for output files. The path is made
// canonical because the expected lines compare it as text, and a temporary folder reached through
// a symbolic link could otherwise be spelled differently. `home` precedes `env`, which reads it.
struct Home {
  TempDir root;
  fs::path home = fs::canonical(root.path()) / "home";
  ScopedEnv env{"HOME", home.string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").string()};
  Home() { fs::create_directories(home / "Documents"); }
};

// Twelve lowercase hexadecimal digits, the shape the commands accept as a book id.
constexpr const char* kBook = "0123456789ab";

// The fields shared by the launches. It is enough for start_polish and the preview, while the
// batch launch also needs outputPath.
json polish_request() {
  return {{"epubId", kBook},
          {"targetLanguage", "German"},
          {"model", "gpt-5.4-mini"},
          {"intensity", "standard"},
          {"customInstructions", ""}};
}

// Works on its own copy, so the caller's body is unchanged. An existing key is overwritten in
// place and a new one goes to the end.
json with(json body, const json& extra) {
  for (const auto& [k, v] : extra.items()) body[k] = v;
  return body;
}

// The line each launch writes, byte for byte, with its job id in place.
TEST(PolishCommands, LaunchersWriteTheirLinesExactly) {
  testsupport::EngineScript engine;
  Home home;
  Calls calls;
  const std::string head =
      R"("epub_id":"0123456789ab","target_language":"German","model":"gpt-5.4-mini","intensity":"standard","custom_instructions":"")";
  const std::string docs = (home.home / "Documents").string();
  struct Case {
    std::string command;
    json body;
    std::string tail;  // after the head, before the closing brace
  };
  // The order of keys in the line is fixed and does not follow the request: chapterConcurrency is
  // sent before forceFresh but written after it. Optional fields that are null are left out,
  // whereas false is written. A launch also drops options it does not use: the batch line has no
  // chapter_concurrency and the preview line has no critic_disable. The output path is normalized,
  // so shelf/../b.epub becomes b.epub.
  const std::vector<Case> cases{
      {"start_polish", polish_request(), ""},
      {"start_polish", with(polish_request(), {{"criticDisable", false}, {"criticModel", nullptr}}),
       R"(,"critic_disable":false)"},
      {"start_polish", with(polish_request(), {{"criticDisable", nullptr}, {"costEstimateUsd", 1.25}}),
       R"(,"cost_estimate_usd":1.25)"},
      {"start_polish",
       with(polish_request(), {{"outputPath", docs + "/shelf/../b.epub"}, {"chapterConcurrency", 4},
                               {"forceFresh", true}, {"polishTemperature", 0.5}}),
       R"(,"output_path":")" + docs + R"(/b.epub","force_fresh":true,"polish_temperature":0.5,"chapter_concurrency":4)"},
      {"start_polish_batch",
       with(polish_request(), {{"outputPath", docs + "/b.epub"}, {"chapterConcurrency", 4}, {"costEstimateUsd", 1.25},
                               {"criticGuidanceOnly", true}}),
       R"(,"output_path":")" + docs + R"(/b.epub","critic_guidance_only":true,"cost_estimate_usd":1.25)"},
      {"start_polish_preview", with(polish_request(), {{"geminiThinking", "low"}, {"criticDisable", true}}),
       R"(,"gemini_thinking":"low")"},
  };
  fs::create_directories(home.home / "Documents/shelf");
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const auto answer = calls.call(c.command, c.body);
    ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.text;
    // The answer is a JSON string holding the new job id. It differs for each launch, so the
    // expected line can only be put together now.
    const std::string job = json::parse(answer.text).get<std::string>();
    expected.push_back(R"({"cmd":")" + c.command + R"(","job_id":")" + job + R"(",)" + head + c.tail + "}");
  }
  // The engine is a separate process that may still be writing, so its lines are waited for. They
  // must come in launch order.
  EXPECT_EQ(testsupport::wait_for_lines(engine.lines(), cases.size()), expected);
  EXPECT_EQ(testsupport::file_lines(engine.starts()).size(), 1u) << "one engine for every launch";
}

TEST(PolishCommands, RefusedLaunchesStartNoEngine) {
  testsupport::EngineScript engine;
  Home home;
  Calls calls;
  // An absolute path, so it passes the first check on output paths and is refused only for lying
  // in the data folder.
  const std::string in_data = (engine.dir.path() / "book.epub").string();
  struct Case {
    std::string command;
    json body;
    std::string error;
  };
  // Ids must match in case and length: capitals and an id of 11 digits are refused. A null is an
  // error for a required field such as intensity, unlike for the optional ones. A missing key is
  // reported under its request name, outputPath, but a bad path under output_path.
  const std::vector<Case> cases{
      {"start_polish_batch", polish_request(),
       "invalid args `outputPath` for command `start_polish_batch`: command start_polish_batch missing required key "
       "outputPath"},
      {"start_polish", with(polish_request(), {{"outputPath", "book.epub"}}), "output_path must be absolute: book.epub"},
      {"start_polish_batch", with(polish_request(), {{"outputPath", "book.epub"}}),
       "output_path must be absolute: book.epub"},
      {"start_polish", with(polish_request(), {{"outputPath", in_data}}),
       "output_path must not be inside the app data directory (that's internal state, not user output): " + in_data},
      {"start_polish", with(polish_request(), {{"epubId", "ABCDEF012345"}}), "invalid epub_id: ABCDEF012345"},
      {"start_polish_batch", with(polish_request(), {{"epubId", "../../etc/xx"}, {"outputPath", "/x.epub"}}),
       "invalid epub_id: ../../etc/xx"},
      {"start_polish_preview", with(polish_request(), {{"epubId", "0123456789a"}}), "invalid epub_id: 0123456789a"},
      {"start_polish", with(polish_request(), {{"intensity", nullptr}}),
       "invalid args `intensity` for command `start_polish`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    const auto answer = calls.call(c.command, c.body);
    EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << c.command;
    EXPECT_EQ(answer.text, c.error) << c.command;
  }
  // The file of starts appears with the first start, so its absence shows that none of these calls
  // got that far.
  EXPECT_FALSE(fs::exists(engine.starts()));
}

// A data folder of book folders, each built to show one rule of the scan.
struct DataFolder {
  TempDir dir;
  // Canonical for the same reason as the home folder: cover paths are compared as text.
  fs::path data = fs::canonical(dir.path());
  ScopedEnv state_db{"TARNO_STATE_DB", (data / "state.db").string()};

  // Builds a book that passes the scan unless told otherwise. A null summary writes no summary
  // file, which differs from an empty object. Each chapter file is 18 characters long, markup
  // included, and the character total checked later rests on that.
  fs::path book(const std::string& id, const json& summary, const std::vector<std::string>& chapters = {"ch01.xhtml"}) {
    const fs::path folder = data / id;
    fs::create_directories(folder / "chapters");
    write_file(folder / "source.epub", "PK");
    for (const auto& c : chapters) write_file(folder / "chapters" / c, "<html>12345</html>");
    if (!summary.is_null()) write_file(folder / "production_summary.json", summary.dump());
    return folder;
  }
};

// Sets access and modification time alike. ASSERT_EQ needs a function that returns void, and on
// failure it leaves only this helper, not the calling test.
void set_mtime(const fs::path& file, time_t seconds) {
  const utimbuf times{seconds, seconds};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

TEST(PolishCommands, PolishableBooksAreTheFinishedTranslationsNewestFirst) {
  // The good books differ in how much usable metadata they have. The others would each be listed
  // but for a single defect.
  DataFolder d;
  const fs::path full = d.book("aaaaaaaaaaa1", {{"translatable_chapters", 40},
                                                {"total_chapters", 35},
                                                {"kind", "translate"},
                                                {"model", "gpt-5.4-mini"},
                                                {"mode", 7},
                                                {"started_at", 5},
                                                {"cost_usd", 0.5},
                                                {"include_colophon", "yes"},
                                                {"bilingual", false}},
                                {"ch01.xhtml", "ch02.xhtml", "notes.html"});
  write_file(full / "meta.json", json{{"title", "Full"}, {"author", "A"}, {"cover", "cover.jpg"},
                                      {"uploaded_at", "2024-05-01T10:00:00Z"}, {"target_language", "German"}}
                                     .dump());
  // This file is what makes polish_output_exists true for the book.
  write_file(full / "Full (Polished).epub", "PK");
  // This book has no meta.json, so its title falls back to its id and its place in the list to the
  // time of source.epub, here November 2023.
  const fs::path bare = d.book("bbbbbbbbbbb2", {{"total_chapters", 30}});
  set_mtime(bare / "source.epub", 1'700'000'000);
  // Values of the wrong type: the chapter count is a string and the title a number. The total of
  // 30 does not stand in for the unusable count, and the id replaces the title.
  write_file(d.book("fffffffffff6", {{"translatable_chapters", "12"}, {"total_chapters", 30}}) / "meta.json",
             json{{"uploaded_at", "2023-01-01"}, {"cover", "../../.ssh/id_ed25519"}, {"title", 3}}.dump());
  // Unreadable metadata and an empty summary do not hide a book; it is listed with a chapter count
  // of 0. Its file time in 2020 puts it last.
  write_file(d.book("aaaaaaaaaaa7", json::object()) / "meta.json", "not json");
  set_mtime(d.data / "aaaaaaaaaaa7" / "source.epub", 1'600'000'000);
  // Not polishable, each for its own reason.
  d.book("ABCDEF012345", {{"total_chapters", 1}});
  // One digit short; the next id is one digit too long, and the one above is in capitals.
  d.book("abcdef01234", {{"total_chapters", 1}});
  d.book("abcdef0123456", {{"total_chapters", 1}});
  // Without a production summary the book does not count as a finished translation.
  d.book("ddddddddddd4", nullptr);
  // Chapters are recognized by a lowercase .xhtml ending, so this folder has none.
  d.book("eeeeeeeeeee5", {{"total_chapters", 1}}, {"ch01.XHTML", "ch02.html"});
  // The link has a valid id and leads to a good book, yet it is skipped; otherwise the same book
  // would be listed twice.
  fs::create_directory_symlink(full, d.data / "ccccccccccc3");

  Calls calls;
  const auto answer = calls.call("get_polishable_books", json::object());
  ASSERT_TRUE(answer.ok()) << answer.text;
  const json books = json::parse(answer.text);
  std::vector<std::string> ids;
  for (const json& b : books) ids.push_back(b["epub_id"]);
  // Books with an upload date come first, newest to oldest, and only the rest are ordered by file
  // time. That is why the one dated 2023-01-01 stands ahead of the one whose source file is from
  // November 2023.
  EXPECT_EQ(ids, (std::vector<std::string>{"aaaaaaaaaaa1", "fffffffffff6", "bbbbbbbbbbb2", "aaaaaaaaaaa7"}));

  std::vector<std::string> keys;
  for (const auto& [k, v] : books[0].items()) keys.push_back(k);
  // The ordered JSON type keeps keys as they were written, so this checks their order as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"epub_id", "title", "author", "has_cover", "cover_path",
                                            "polish_output_exists", "uploaded_at", "target_language", "chapter_count",
                                            "total_chapter_chars", "kind", "model", "model_label", "mode", "mode_label",
                                            "glossary_mode", "glossary_label", "started_at", "finished_at", "cost_usd",
                                            "translate_temperature", "include_colophon", "bilingual"}));
  const json& a = books[0];
  EXPECT_EQ(a["title"], "Full");
  // No cover.jpg was written, so the path comes from the metadata without a check that the file
  // exists.
  EXPECT_EQ(a["cover_path"], (full / "cover.jpg").string());
  EXPECT_EQ(a["polish_output_exists"], true);
  // The summary claims 40 translatable chapters out of 35, and the answer stays at the total.
  EXPECT_EQ(a["chapter_count"], 35);
  EXPECT_EQ(a["total_chapter_chars"], 36) << "the two .xhtml files, not the .html one";
  // A value of the wrong type becomes null: 7 is no mode name, and "yes" further down is no
  // boolean. The whole number 5 is accepted as a time but comes out as 5.0.
  EXPECT_TRUE(a["mode"].is_null());
  EXPECT_EQ(a["started_at"].dump(), "5.0");
  EXPECT_TRUE(a["include_colophon"].is_null());
  EXPECT_EQ(a["bilingual"], false);

  const json& f = books[1];
  EXPECT_EQ(f["title"], "fffffffffff6");
  EXPECT_EQ(f["chapter_count"], 0) << "the key is there but holds no integer";
  EXPECT_EQ(f["has_cover"], true);
  EXPECT_TRUE(f["cover_path"].is_null()) << "a cover that leads out of the folder";

  const json& b = books[2];
  EXPECT_EQ(b["title"], "bbbbbbbbbbb2");
  EXPECT_EQ(b["author"], "");
  EXPECT_EQ(b["has_cover"], false);
  EXPECT_TRUE(b["uploaded_at"].is_null());
  EXPECT_EQ(b["chapter_count"], 30);
  EXPECT_EQ(books[3]["chapter_count"], 0);
}

TEST(PolishCommands, NoDataFolderYetListsNothing) {
  TempDir dir;
  // Neither the database nor its folder exists here. That is an ordinary first start, so the
  // answer is an empty list, not a failure.
  ScopedEnv state_db{"TARNO_STATE_DB", (dir.path() / "not-yet" / "state.db").string()};
  Calls calls;
  const auto answer = calls.call("get_polishable_books", json::object());
  ASSERT_TRUE(answer.ok()) << answer.text;
  EXPECT_EQ(answer.text, "[]");
}

TEST(PolishCommands, ThePreviewReaderAnswersBothChaptersOrTheExactFailure) {
  DataFolder d;
  const fs::path preview = d.data / kBook / "polish_preview";
  fs::create_directories(preview);
  Calls calls;
  const auto read = [&](const std::string& id) { return calls.call("get_polish_preview_content", {{"epubId", id}}); };
  struct Case {
    std::string summary;  // empty: none written
    std::string id;
    std::string error;
  };
  // The cases share one folder and run in order: those without a summary must come first, since a
  // summary once written stays for later cases. A chapter id that is a number or leads out of the
  // folder is reported as missing. The last case leaves ch09 in place for the checks after the
  // loop.
  const std::vector<Case> cases{
      {"", "0123456789AB", "invalid epub_id: 0123456789AB"},
      {"", kBook, "polish_preview/production_summary.json not found"},
      {R"({"preview_chapter_sid": 7})", kBook, "preview_chapter_sid missing from summary"},
      {R"({"preview_chapter_sid": "../../meta"})", kBook, "preview_chapter_sid missing from summary"},
      {R"({"preview_chapter_sid": "ch09"})", kBook, "translated_chapter.xhtml: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    if (!c.summary.empty()) write_file(preview / "production_summary.json", c.summary);
    const auto answer = read(c.id);
    EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << c.summary;
    EXPECT_EQ(answer.text, c.error) << c.summary;
  }
  // With the draft present the failure moves on to ch09.xhtml, which shows that the translated
  // chapter is read first.
  write_file(preview / "translated_chapter.xhtml", "<p>draft</p>");
  EXPECT_THAT(read(kBook).text, testing::StartsWith("ch09.xhtml: "));
  write_file(preview / "ch09.xhtml", "<p>polished</p>");
  write_file(preview / "production_summary.json",
             R"({"preview_chapter_sid":"ch09","preview_chapter_name":"Nine","preview_word_count":120,"total_book_words":9000})");
  const auto answer = read(kBook);
  ASSERT_TRUE(answer.ok()) << answer.text;
  // The keys come in alphabetical order, and a field the summary lacks is given as null instead of
  // being left out.
  EXPECT_EQ(answer.text,
            R"({"chapter_name":"Nine","chapter_sid":"ch09","cost_usd":null,"one_time_cost_usd":null,)"
            R"("polished_html":"<p>polished</p>","preview_chapter_tokens":null,"selection_reason":null,)"
            R"("total_book_tokens":null,"total_book_words":9000,"translated_html":"<p>draft</p>",)"
            R"("translation_cost_usd":null,"word_count":120})");
}

TEST(PolishCommands, ThePromptRecordIsItsTextOrNull) {
  DataFolder d;
  fs::create_directories(d.data / kBook);
  Calls calls;
  const auto read = [&] { return calls.call("get_polish_prompt", {{"epubId", kBook}}); };
  EXPECT_EQ(read().text, "null") << "a book never polished";
  // A folder under the file's name makes the read fail in some way other than "not found", and
  // only "not found" may be answered with null.
  fs::create_directories(d.data / kBook / "polish_prompt.json");
  EXPECT_THAT(read().text, testing::StartsWith("could not read polish prompt for 0123456789ab: "));
  fs::remove(d.data / kBook / "polish_prompt.json");
  write_file(d.data / kBook / "polish_prompt.json", R"({"job_id":"j"})");
  // The answer is a JSON string that contains the record's text. Parsing it once gives that text
  // back, not the object described in it.
  EXPECT_EQ(json::parse(read().text), R"({"job_id":"j"})");
}

TEST(PolishCommands, TheAssessmentIsTheEnginesOneShotReplyInKeyOrder) {
  testsupport::EngineScript engine;
  ScopedEnv private_temp{"XDG_RUNTIME_DIR", engine.dir.path().string()};
  ScopedEnv args{"TARNO_TEST_ARGS", (engine.dir.path() / "args").string()};
  // Outer spaces, a line break and unsorted keys, so that the answer below shows the reply being
  // parsed and written anew rather than copied.
  ScopedEnv out{"TARNO_TEST_STDOUT", "  {\"translatable_chars\":900,\"ok\":true,\"required_output_tokens\":310}\n"};
  Calls calls;
  EXPECT_EQ(calls.call("assess_polishable_book", {{"epubId", "0123456789a"}}).text, "invalid epub_id: 0123456789a");
  EXPECT_FALSE(fs::exists(engine.dir.path() / "args")) << "no engine for a bad id";
  const auto answer = calls.call("assess_polishable_book", {{"epubId", kBook}});
  ASSERT_TRUE(answer.ok()) << answer.text;
  EXPECT_EQ(answer.text, R"({"ok":true,"required_output_tokens":310,"translatable_chars":900})");
  // No folder was made for this book, so the command hands over the chapters path without first
  // checking that it exists.
  EXPECT_EQ(testsupport::file_lines(engine.dir.path() / "args"),
            std::vector<std::string>{(engine.dir.path() / kBook / "chapters").string() + " missing"});
  EXPECT_EQ(testsupport::file_lines(engine.keys()), std::vector<std::string>{""}) << "no keys for a measure";
}

}  // namespace

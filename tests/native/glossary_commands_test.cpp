/*
 * Drives the glossary commands by name with JSON arguments and compares the answer text, mostly
 * exactly, with what is expected. In most tests a scripted engine stands in for the real one and
 * leaves record files behind, so a test makes a call, checks the answer, then reads those records
 * and the private temp folder for side effects. One test swaps in the real engine and follows a
 * glossary from saving to reading back and counting. The last two build a folder of books and
 * check which are listed as seeds, with which counts and in what order. Every fixture works in a
 * temporary folder of its own, and environment overrides last only as long as the object that
 * holds them.
 */
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "glossary/series_seeds.hpp"
#include "keychain/keychain.hpp"
#include "support/command_calls.hpp"
#include "support/engine_script.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::ElementsAre;
using testsupport::EngineScript;
using testsupport::expect_run_words;
using testsupport::file_lines;
using testsupport::ScopedEnv;
using testsupport::wait_for_lines;
using testsupport::write_file;

// Twelve lowercase hex digits, the shape the id checks accept. The refused ids further down each
// break it in one way: upper case, eleven or thirteen characters, a dot or a slash.
constexpr const char* kBook = "0123456789ab";

// The application's commands over the scripted engine; any subcommand is a scripted
// one-shot run that records its words, the files they name and its key variables.
struct Calls : EngineScript {
  // Staged payloads land in a "tarno" folder under this directory, which is where staged_files()
  // looks. The base class is built before these members, so dir is ready to use here.
  ScopedEnv private_temp{"XDG_RUNTIME_DIR", dir.path().string()};
  ScopedEnv any_subcommand{"TARNO_TEST_ANY_SUBCOMMAND", "1"};
  // This path and the next must stay equal to what args() and arg_files() return, or the tests
  // would read files that the scripted engine never writes.
  ScopedEnv args_env{"TARNO_TEST_ARGS", (dir.path() / "args").string()};
  ScopedEnv arg_files_env{"TARNO_TEST_ARG_FILES", (dir.path() / "arg_files").string()};
  // Declared last on purpose of order: members are built from top to bottom, so the environment is
  // already set when this one is constructed, and it is destroyed before the variables are
  // restored.
  testsupport::CommandCalls app;

  lib::Answer call(const std::string& name, const json& body) { return app.call(name, body); }

  // Only names the folder. A test that needs the book on disk creates it by writing files below
  // it.
  fs::path book() const { return dir.path() / kBook; }
  fs::path args() const { return dir.path() / "args"; }
  fs::path arg_files() const { return dir.path() / "arg_files"; }
  // What is left in the private temp folder.
  std::vector<std::string> staged_files() const {
    std::vector<std::string> names;
    // With an error code, a folder that does not exist gives an empty range instead of an
    // exception. "Nothing was ever staged" and "everything staged was removed" therefore both come
    // back as an empty list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "tarno", ec)) names.push_back(e.path().filename());
    return names;
  }
};

bool ok(const lib::Answer& a) { return a.ok(); }

TEST(StartGlossary, WritesTheGivenFieldsInLineOrderAndLeavesOutTheAbsentOnes) {
  struct Case {
    json args;
    // Starts after the comma that follows the id and runs through the closing brace, so the whole
    // line can be compared although the id differs on each call.
    std::string fields;  // the line after "job_id"
  };
  // Argument names arrive in camel case and are written in snake case: epubPath becomes epub_path.
  // In the second case namePolicy is null and has no place in the line, while the empty target,
  // the false deepTerms and the empty arrays and object all appear.
  const Case cases[] = {
      {{{"epubPath", "/books/b.epub"}, {"target", "German"}}, R"("epub_path":"/books/b.epub","target":"German"})"},
      // Null is absent; empty and false values are written as given.
      {{{"epubPath", "/b.epub"},
        {"target", ""},
        {"namePolicy", nullptr},
        {"deepTerms", false},
        {"chapterOverrides", json::object()},
        {"resplitBoundaries", json::array()},
        {"collectFields", json::array()}},
       R"("epub_path":"/b.epub","target":"","deep_terms":false,"resplit_boundaries":[],"collect_fields":[],)"
       R"("chapter_overrides":{}})"},
      // The page's eighteen arguments, sent in another order: the line keeps its own.
      {{{"geminiThinking", "low"},
        {"anthropicThinking", "off"},
        {"openaiReasoning", "high"},
        {"deepseekThinking", "max"},
        {"glossaryScope", true},
        {"chapterOverrides", {{"ch02", false}}},
        {"batch", false},
        {"collectFields", {"names", "terms"}},
        {"resplitBoundaries", {{{"href", "a.xhtml"}}, 3, "x"}},
        {"autoGlossary", true},
        {"seriesSeedEpubId", "00000000beef"},
        {"deepTerms", true},
        {"deepAnalysis", false},
        {"namePolicy", ""},
        {"glossaryStyleModel", "claude-x"},
        {"glossaryFastModel", "gemini/flash"},
        {"target", "Swedish"},
        {"epubPath", "/b.epub"}},
       R"("epub_path":"/b.epub","target":"Swedish","glossary_fast_model":"gemini/flash",)"
       R"("glossary_style_model":"claude-x","name_policy":"","deep_analysis":false,"deep_terms":true,)"
       R"("series_seed_epub_id":"00000000beef","auto_glossary":true,"resplit_boundaries":[{"href":"a.xhtml"},3,"x"],)"
       R"("collect_fields":["names","terms"],"batch":false,"chapter_overrides":{"ch02":false},"glossary_scope":true,)"
       R"("deepseek_thinking":"max","openai_reasoning":"high","anthropic_thinking":"off","gemini_thinking":"low"})"},
  };
  Calls calls;
  std::set<std::string> job_ids;
  // Lines the engine should have received so far. It is raised before each wait, so the first case
  // waits for one line and the third for three, and the last line read belongs to the call just
  // made.
  std::size_t written = 0;
  for (const Case& c : cases) {
    const auto answer = calls.call("start_glossary", c.args);
    ASSERT_TRUE(ok(answer)) << answer.text;
    const std::string job_id = json::parse(answer.text).get<std::string>();
    // A version 4 UUID in lowercase: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(std::regex_match(job_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    job_ids.insert(job_id);
    const auto lines = wait_for_lines(calls.lines(), ++written);
    EXPECT_EQ(lines.back(), R"({"cmd":"start_glossary","job_id":")" + job_id + "\"," + c.fields);
  }
  // A set drops duplicates, so its size equals the number of cases only if every call got an id of
  // its own.
  EXPECT_EQ(job_ids.size(), std::size(cases));
  EXPECT_EQ(file_lines(calls.starts()).size(), 1u);  // one engine took every line

  // A seed the engine would turn into a path must be a book id; nothing is written.
  const auto refused =
      calls.call("start_glossary", {{"epubPath", "/b.epub"}, {"target", "de"}, {"seriesSeedEpubId", "../x"}});
  EXPECT_EQ(refused.text, "invalid epub_id: ../x");
  (*calls.app.states.sidecar.lock())->restarting = true;
  // The arguments are valid this time, so the refusal can come only from the flag set above.
  EXPECT_EQ(calls.call("start_glossary", {{"epubPath", "/b.epub"}, {"target", "de"}}).text,
            "Sidecar is restarting (likely after a key save) \u2014 please retry in a moment.");
  // Still the count reached in the loop: neither the bad seed id nor the call during a restart
  // added a line.
  EXPECT_EQ(file_lines(calls.lines()).size(), written);
  (*calls.app.states.sidecar.lock())->restarting = false;
}

TEST(GlossaryReaders, AnswerTheStoredTextOrTheirOwnFailure) {
  Calls calls;
  // The second book holds the same four files in broken form, while kBook holds three good ones
  // and lacks series_merge.json.
  const fs::path other = calls.dir.path() / "00000000beef";
  write_file(calls.book() / "glossary.json", "not json, answered all the same");
  write_file(calls.book() / "glossary_occurrences.json", R"({"names":{"Anna":3},"terms":{}})");
  write_file(calls.book() / "preview" / "glossary.json", R"({"names":["Anna"]})");
  // The byte e9 opens a three-byte UTF-8 sequence that never continues, and ff below can appear
  // nowhere in UTF-8. Both files open normally and fail only when their bytes are checked as text.
  write_file(other / "glossary.json", "caf\xe9");
  write_file(other / "glossary_occurrences.json", "\xff");
  // A directory where a file is expected exists but cannot be read as one, which gives error 21
  // instead of the error 2 of a missing path.
  fs::create_directories(other / "series_merge.json");
  fs::create_directories(other / "preview" / "glossary.json");
  const std::string id2 = "00000000beef";
  const std::string enoent = "No such file or directory (os error 2)";
  struct Case {
    std::string command;
    std::string epub_id;
    bool answered;
    std::string text;  // the JSON answer, or the failure's text
  };
  // A stored file is answered as one JSON string holding its text, not as parsed JSON:
  // {"names":["Anna"]} comes back in quotes with its inner quotes escaped. For a missing file the
  // commands differ: the glossary and its preview fail, while occurrences and the series merge
  // answer null.
  const Case cases[] = {
      {"get_glossary", kBook, true, json("not json, answered all the same").dump()},
      {"get_glossary_occurrences", kBook, true, json(R"({"names":{"Anna":3},"terms":{}})").dump()},
      {"get_preview_glossary", kBook, true, json(R"({"names":["Anna"]})").dump()},
      {"get_series_merge", kBook, true, "null"},
      // A book id that names no folder at all.
      {"get_glossary", "fedcba987654", false, "glossary not found for fedcba987654: " + enoent},
      {"get_preview_glossary", "fedcba987654", false, "preview glossary not found for fedcba987654: " + enoent},
      {"get_glossary_occurrences", "fedcba987654", true, "null"},
      {"get_series_merge", "fedcba987654", true, "null"},
      // Present but unreadable: never "os error 2", so the page cannot take it for no glossary.
      {"get_glossary", id2, false, "glossary not found for " + id2 + ": stream did not contain valid UTF-8"},
      {"get_glossary_occurrences", id2, false, "glossary occurrences unreadable: stream did not contain valid UTF-8"},
      {"get_series_merge", id2, false, "could not read series merge report for " + id2 + ": Is a directory (os error 21)"},
      {"get_preview_glossary", id2, false, "preview glossary not found for " + id2 + ": Is a directory (os error 21)"},
      // Ids are checked before any path is built.
      {"get_glossary", "0123456789AB", false, "invalid epub_id: 0123456789AB"},
      {"get_preview_glossary", "0123456789a", false, "invalid epub_id: 0123456789a"},
      {"get_glossary_occurrences", "0123456789abc", false, "invalid epub_id: 0123456789abc"},
      {"get_series_merge", "../0123456789", false, "invalid epub_id: ../0123456789"},
      {"get_glossary", "0123456789.b", false, "invalid epub_id: 0123456789.b"},
  };
  for (const Case& c : cases) {
    const auto answer = calls.call(c.command, {{"epubId", c.epub_id}});
    EXPECT_EQ(ok(answer), c.answered) << c.command << " " << c.epub_id;
    EXPECT_EQ(answer.text, c.text) << c.command << " " << c.epub_id;
  }
}

TEST(GlossaryRuns, HandTheEngineTheirWordsAndPayloadAndAnswerItsReplySortedByKey) {
  Calls calls;
  // Saved so that there is a key to hand over. It should show up as GEMINI_API_KEY in the audit
  // runs and in no other, so a key passed too widely fails the test.
  ASSERT_TRUE(keychain::save_key("gemini", "g-secret"));
  // The key "ok" appears twice and the later value, false, is the one expected in the answer. Keys
  // are sorted at every depth, as with "c" before "d" inside the array, while array order is kept.
  // The answer still counts as a success, since a false "ok" is the engine's reply and not a
  // failed command.
  ScopedEnv out("TARNO_TEST_STDOUT", R"({"ok":true,"z":{"b":1,"a":[{"d":0,"c":1}]},"drop":[],"ok":false})");
  // The uneven spacing and the final newline show that the text is staged as given; parsing and
  // writing it again would change both.
  const std::string glossary = "{\"names\":[\"Anna\"],  \"terms\":[] }\n";
  const std::string names = R"(["Anna","Bo"])";
  struct Case {
    std::string command;
    json args;
    // Each entry is a word followed by whether it named an existing file during the run. The order
    // is that of the command line, with the subcommand first.
    std::vector<std::string> words;  // "{payload}" stands for the staged file's path
    std::string payload;             // its content while the run lasted
    std::string keys;
  };
  const Case cases[] = {
      {"save_glossary", {{"epubId", kBook}, {"glossaryJson", glossary}},
       {"save-glossary missing", "0123456789ab missing", "{payload} exists"}, glossary, ""},
      {"count_glossary_occurrences", {{"epubId", kBook}}, {"count-occurrences missing", "0123456789ab missing"}, "",
       ""},
      // Empty options stay words of their own; only the audit gets the keys.
      {"audit_glossary_names", {{"namesJson", names}, {"model", ""}, {"bookTitle", ""}},
       {"audit-glossary-names missing", "{payload} exists", "--model= missing", "--book-title= missing"}, names,
       "GEMINI_API_KEY"},
      {"audit_glossary_names", {{"namesJson", names}, {"model", "gemini/flash"}, {"bookTitle", "A Tale: Two"}},
       {"audit-glossary-names missing", "{payload} exists", "--model=gemini/flash missing",
        "--book-title=A Tale: Two missing"},
       names, "GEMINI_API_KEY"},
  };
  // The name carries a fresh version 4 UUID, so it cannot be predicted and is matched by pattern.
  const std::regex payload_name("tarno-(glossary|audit)-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json");
  for (const Case& c : cases) {
    // The records are cleared before each case so that what is read afterwards comes from this run
    // alone. Removing a file that is not there is no error, which covers the first case.
    fs::remove(calls.args());
    fs::remove(calls.arg_files());
    fs::remove(calls.keys());
    const auto answer = calls.call(c.command, c.args);
    ASSERT_TRUE(ok(answer)) << answer.text;
    EXPECT_EQ(answer.text, R"({"drop":[],"ok":false,"z":{"a":[{"c":1,"d":0}],"b":1}})") << c.command;
    expect_run_words(calls.args(), c.words, calls.dir.path() / "tarno", payload_name, c.command);
    // Compares the copy recorded during the run, because the staged file itself is gone once the
    // command has answered. The extra newline belongs to the record, not to the payload. Counting
    // stages nothing and is skipped.
    if (!c.payload.empty()) EXPECT_EQ(testsupport::read_file(calls.arg_files()), c.payload + "\n");
    // A single empty line is expected for runs without keys: the run was recorded, and it saw
    // none.
    EXPECT_THAT(file_lines(calls.keys()), ElementsAre(c.keys)) << c.command;
    EXPECT_THAT(calls.staged_files(), testing::IsEmpty()) << c.command;
  }
}

TEST(GlossaryRuns, FailuresAreExactAndNeverLeaveAPayloadBehind) {
  Calls calls;
  // The glossary text is not JSON, yet the failures below speak of the engine's reply or its
  // start, so the command hands the text on without parsing it first.
  const json save{{"epubId", kBook}, {"glossaryJson", "not even json"}};
  const json count{{"epubId", kBook}};
  const json audit{{"namesJson", "[]"}, {"model", "m"}, {"bookTitle", "t"}};
  {
    // A reply that is no single JSON value.
    ScopedEnv out("TARNO_TEST_STDOUT", "{\"ok\":true}\nlog line");
    // Only the beginning is compared, as what follows the colon is the detail of the parse error.
    // The reply starts with a complete object, but the text after it makes the whole invalid.
    EXPECT_THAT(calls.call("save_glossary", save).text, testing::StartsWith("save-glossary returned invalid JSON: "));
    EXPECT_THAT(calls.call("count_glossary_occurrences", count).text,
                testing::StartsWith("count-occurrences returned invalid JSON: "));
    EXPECT_THAT(calls.call("audit_glossary_names", audit).text,
                testing::StartsWith("audit-glossary-names returned invalid JSON: "));
    // Checked after all three runs: the engine did run here, so the payloads were staged and had
    // to be removed on the failure path too.
    EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
  }
  {
    // An engine that cannot be started.
    ScopedEnv missing("TARNO_SIDECAR", (calls.dir.path() / "no-engine").string());
    // Each command puts its own subcommand name before this shared reason.
    const std::string reason = "spawn failed: No such file or directory (os error 2)";
    EXPECT_EQ(calls.call("save_glossary", save).text, "save-glossary " + reason);
    EXPECT_EQ(calls.call("count_glossary_occurrences", count).text, "count-occurrences " + reason);
    EXPECT_EQ(calls.call("audit_glossary_names", audit).text, "audit-glossary-names " + reason);
    // The payload has to be cleaned up even when no process ever started to read it.
    EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
  }
  // A refused book id starts nothing and stages nothing.
  fs::remove(calls.args());
  // The earlier runs left their words in the args file, which was removed just above. Any line
  // found there afterwards would mean that a refused call had reached the engine.
  EXPECT_EQ(calls.call("save_glossary", {{"epubId", "0123456789AB"}, {"glossaryJson", "{}"}}).text,
            "invalid epub_id: 0123456789AB");
  EXPECT_EQ(calls.call("count_glossary_occurrences", {{"epubId", "a/b"}}).text, "invalid epub_id: a/b");
  EXPECT_EQ(file_lines(calls.args()).size(), 0u);
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

TEST(GlossaryRuns, WithTheRealEngineASavedGlossaryIsReadBackAndCounted) {
  Calls calls;
  // Takes the place of the scripted engine for this test only. It is declared after calls, so it
  // is undone before calls is destroyed.
  ScopedEnv engine("TARNO_SIDECAR", TARNO_SIDECAR_BIN);
  write_file(calls.book() / "meta.json", R"({"title":"Book"})");
  write_file(calls.book() / "chapters" / "source" / "c1.xhtml",
             R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title></head>)"
             R"(<body><p>Anna found the mana stone. Anna left.</p></body></html>)");
  // "own" is a key the other glossaries here do not have, kept in to show that saving does not
  // drop what it does not know. "Mana" is capitalised although the chapter says "mana".
  const std::string edited = R"({"names":["Anna"],"terms":[{"term":"Mana","description":""}],"own":{"k":1}})";
  const auto saved = calls.call("save_glossary", {{"epubId", kBook}, {"glossaryJson", edited}});
  EXPECT_EQ(saved.text, R"({"ok":true})");
  const auto read = calls.call("get_glossary", {{"epubId", kBook}});
  ASSERT_TRUE(ok(read)) << read.text;
  // Parsed twice: the answer is a JSON string, and that string is the stored document. Dumping it
  // again removes differences in spacing, but the ordered JSON type keeps key order, so a
  // reordered file would still fail.
  EXPECT_EQ(json::parse(json::parse(read.text).get<std::string>()).dump(), edited);

  EXPECT_EQ(calls.call("count_glossary_occurrences", {{"epubId", kBook}}).text, R"({"ok":true})");
  const auto counts = calls.call("get_glossary_occurrences", {{"epubId", kBook}});
  ASSERT_TRUE(ok(counts)) << counts.text;
  // The chapter has "Anna" twice and "mana" once. The term is counted under its glossary spelling,
  // "Mana", so letter case does not stop the match.
  EXPECT_EQ(json::parse(json::parse(counts.text).get<std::string>()).dump(),
            R"({"names":{"Anna":2},"terms":{"Mana":1}})");

  // A malformed glossary is an ordinary answer, and the saved one stays.
  const auto refused = calls.call("save_glossary", {{"epubId", kBook}, {"glossaryJson", "{\"names\":"}});
  ASSERT_TRUE(ok(refused)) << refused.text;
  // The default is true, so a reply without an "ok" key fails this check instead of passing as a
  // refusal.
  EXPECT_EQ(json::parse(refused.text).value("ok", true), false);
  // The same text as before the refused save, so the malformed glossary did not overwrite or empty
  // the file.
  EXPECT_EQ(json::parse(json::parse(calls.call("get_glossary", {{"epubId", kBook}}).text).get<std::string>()).dump(),
            edited);
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

// A data folder of books, each with the meta.json and glossary.json given ("" = none).
struct Library {
  testsupport::TempDir dir;
  // Just a path, with no database created there. The listing takes the folder that contains it as
  // the folder of books.
  fs::path state_db = dir.path() / "state.db";
  // The folder is made even if both texts are empty, so a book can lack either file and still be
  // present on disk.
  void book(const std::string& name, const std::string& meta, const std::string& glossary) {
    fs::create_directories(dir.path() / name);
    if (!meta.empty()) write_file(dir.path() / name / "meta.json", meta);
    if (!glossary.empty()) write_file(dir.path() / name / "glossary.json", glossary);
  }
};

TEST(SeriesSeeds, ListsBooksWithAGlossaryWorthCarryingLatestFirst) {
  Library lib;
  // "Anna" is listed twice and the expected count below is 2, so entries are counted as they
  // stand, without removing duplicates.
  const std::string names = R"({"names":["Anna","Anna"],"terms":[{"term":"mana"}]})";
  lib.book("aaaaaaaaaaa1", R"({"title":" First ","author":"Ann","target_language":"sv","uploaded_at":"2024-03-01"})",
           names);
  lib.book("aaaaaaaaaaa2", R"({"title":"Later","uploaded_at":"2024-05-01T09:00:00"})", R"({"terms":[{},{}]})");
  // A text sorts after a longer text it begins.
  lib.book("aaaaaaaaaaa3", R"({"title":"Same day","uploaded_at":"2024-03-01T10:00:00"})", names);
  // Voice and style alone are worth carrying; blanks, missing keys and numbers are null.
  lib.book("aaaaaaaaaaa4", R"({"title":"   ","target_language":5})",
           R"({"names":[],"terms":[],"voice_profile":{"tone":"dry"}})");
  // One character voice gives a count of 1 and also sets voice_style, as a non-empty voice_profile
  // or style_examples does in its neighbours.
  lib.book("aaaaaaaaaaa5", R"({"uploaded_at":"2025-01-01"})", R"({"character_voices":[{"name":"A"}]})");
  // "names" is a text here, not an array, and counts as 0 without spoiling the rest of the entry.
  lib.book("aaaaaaaaaaa6", R"({"uploaded_at":"2025-01-02"})", R"({"style_examples":[{}],"names":"x"})");
  // Left out: nothing to carry, no meta.json, unreadable files, a name that is no book id.
  lib.book("bbbbbbbbbbb1", R"({"uploaded_at":"2026-01-01"})",
           R"({"names":[],"terms":[],"voice_profile":{},"character_voices":[],"style_examples":[],)"
           R"("name_renderings":[{"source":"A"}],"cultural_notes":[{}]})");
  // The books left out reuse the good glossary where they can, so that only the one defect of each
  // explains its absence. Those dated 2026 would head the list if they were let in.
  lib.book("bbbbbbbbbbb2", "", names);
  lib.book("bbbbbbbbbbb3", "{", names);
  lib.book("bbbbbbbbbbb4", "{}", R"({"names":["A"],)");
  lib.book("not-a-book-id", R"({"uploaded_at":"2026-01-01"})", names);
  lib.book("BBBBBBBBBBB5", R"({"uploaded_at":"2026-01-01"})", names);
  // The name has the right shape for an id, so only the check that the entry is a folder keeps it
  // out.
  write_file(lib.dir.path() / "cccccccccccc", names);  // a file, not a folder

  json list = json::array();
  for (const auto& seed : glossary::list_series_seeds(lib.state_db)) list.push_back(seed);
  // The expected list is parsed and dumped so that its layout does not matter, while key order
  // still does. Dates are compared as text, newest first: 2024-03-01T10:00:00 comes before plain
  // 2024-03-01, and the book without a date comes last. The title " First " is trimmed, and one of
  // blanks only becomes null.
  EXPECT_EQ(list.dump(),
            json::parse(R"([
    {"epub_id":"aaaaaaaaaaa6","title":null,"author":null,"target_language":null,"uploaded_at":"2025-01-02",
     "names":0,"terms":0,"character_voices":0,"voice_style":true},
    {"epub_id":"aaaaaaaaaaa5","title":null,"author":null,"target_language":null,"uploaded_at":"2025-01-01",
     "names":0,"terms":0,"character_voices":1,"voice_style":true},
    {"epub_id":"aaaaaaaaaaa2","title":"Later","author":null,"target_language":null,
     "uploaded_at":"2024-05-01T09:00:00","names":0,"terms":2,"character_voices":0,"voice_style":false},
    {"epub_id":"aaaaaaaaaaa3","title":"Same day","author":null,"target_language":null,
     "uploaded_at":"2024-03-01T10:00:00","names":2,"terms":1,"character_voices":0,"voice_style":false},
    {"epub_id":"aaaaaaaaaaa1","title":"First","author":"Ann","target_language":"sv","uploaded_at":"2024-03-01",
     "names":2,"terms":1,"character_voices":0,"voice_style":false},
    {"epub_id":"aaaaaaaaaaa4","title":null,"author":null,"target_language":null,"uploaded_at":null,
     "names":0,"terms":0,"character_voices":0,"voice_style":true}])")
                .dump());
}

TEST(SeriesSeeds, EqualUploadTimesKeepTheListingOrderAndNoFolderListsNothing) {
  Library lib;
  const std::string names = R"({"names":["A"]})";
  for (const char* id : {"ddddddddddd1", "ddddddddddd2", "ddddddddddd3", "ddddddddddd4"})
    lib.book(id, R"({"uploaded_at":"2024-01-01"})", names);
  lib.book("eeeeeeeeeee1", "{}", names);
  lib.book("eeeeeeeeeee2", "{}", names);
  std::vector<std::string> listed;
  // Directory order is not specified and varies between file systems, so the expected order is
  // read from the folder itself instead of being written down.
  for (fs::directory_iterator it(lib.dir.path()), end; it != end; ++it) listed.push_back(it->path().filename());
  std::vector<std::string> dated, undated;
  // Splits the names but keeps their order within each group. Placing the dated group before the
  // undated one then gives what a stable sort, newest first with missing dates last, must produce.
  for (const auto& name : listed) (name.starts_with("d") ? dated : undated).push_back(name);
  std::vector<std::string> expected = dated;
  expected.insert(expected.end(), undated.begin(), undated.end());
  std::vector<std::string> got;
  for (const auto& seed : glossary::list_series_seeds(lib.state_db)) got.push_back(seed.epub_id);
  EXPECT_EQ(got, expected);

  // The containing folder does not exist, which gives an empty list instead of an exception.
  EXPECT_TRUE(glossary::list_series_seeds(lib.dir.path() / "gone" / "state.db").empty());
  Calls calls;  // its data folder holds no book
  // The same listing through the command, which takes no arguments and answers an empty array, not
  // null, when there is nothing to list.
  const auto answer = calls.call("list_series_seeds", json::object());
  EXPECT_EQ(answer.text, "[]");
}

}  // namespace

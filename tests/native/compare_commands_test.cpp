// Compare & Edit's commands over the scripted engine: the words and payload each hands
// the engine, its checks before any run, and that no payload file outlives a call.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "keychain/keychain.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/scripted_shell.hpp"
#include "support/engine_script.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using dispatcher_calls::Answers;
using dispatcher_calls::make_call;
using json = nlohmann::ordered_json;
using testsupport::EngineScript;
using testsupport::expect_run_words;
using testsupport::file_lines;
using testsupport::ScopedEnv;

// Twelve lowercase hex digits, a form the commands accept as a book id; the refused cases further
// down vary it.
constexpr const char* kBook = "0123456789ab";

// Joins the scripted engine to a dispatcher, so a test sends a command by name with a JSON body
// and gets its answer as the application would. The environment members come before the runtime
// and dispatcher and stay set until those are destroyed.
struct Calls : EngineScript {
  // Payload files are staged in a "tarno" folder below this directory, which is where staged_files
  // looks for leftovers.
  ScopedEnv private_temp{"XDG_RUNTIME_DIR", dir.path().string()};
  // Output paths must lie in the user's folders, outside the platform's data folder.
  testsupport::TempDir user_home;
  ScopedEnv home{"HOME", user_home.path().string()};
  ScopedEnv any_subcommand{"TARNO_TEST_ANY_SUBCOMMAND", "1"};
  // This path and the next must match args() and arg_files(), through which the tests read the
  // engine's records.
  ScopedEnv args_env{"TARNO_TEST_ARGS", (dir.path() / "args").string()};
  ScopedEnv arg_files_env{"TARNO_TEST_ARG_FILES", (dir.path() / "arg_files").string()};
  lib::Runtime runtime{2, 2};
  lib::ManagedStates states;
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  // Holds plain pointers to states and runtime. Being declared last it is destroyed first, while
  // both still exist.
  lib::Dispatcher dispatcher{lib::application_command_set(), lib::Services{shell, &states, &runtime}};

  // Sends one command and blocks until its answer arrives. If none comes, the caller gets a failed
  // answer with the text "no answer", so its own comparison fails readably and front() is never
  // called on an empty list.
  lib::Answer call(const std::string& name, const json& body) {
    Answers answers;
    auto c = make_call(name, body.dump(), answers.respond());
    // Checks that the dispatcher takes the command as its own; the result of the command comes
    // separately, through answers.
    EXPECT_TRUE(dispatcher.invoke_handler(c));
    auto arrived = answers.wait(1);
    return arrived.empty() ? lib::Answer{lib::Answer::Kind::failed, "no answer"} : arrived.front().answer;
  }
  fs::path args() const { return dir.path() / "args"; }
  fs::path arg_files() const { return dir.path() / "arg_files"; }
  // With an error code the iterator of a folder that does not exist is simply empty. A command
  // that never staged anything and one that cleaned up after itself therefore both give an empty
  // list.
  std::vector<std::string> staged_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "tarno", ec)) names.push_back(e.path().filename());
    return names;
  }
};

TEST(CompareCommands, HandTheEngineTheirWordsAndPayloadAndAnswerItsReplySortedByKey) {
  Calls calls;
  // The key is stored for the whole test, so the cases also show which commands pass it to the
  // engine: only paragraph_action expects GEMINI_API_KEY.
  ASSERT_TRUE(keychain::save_key("gemini", "g-secret"));
  // The reply has unsorted keys on two levels and "ok" twice. The expected answer sorts both
  // levels and keeps the later value, false.
  ScopedEnv out("TARNO_TEST_STDOUT", R"({"ok":true,"z":{"b":1,"a":2},"edits":{},"ok":false})");
  const std::string out_path = (calls.user_home.path() / "Book.epub").string();
  const std::string payload = "{\"blocks\":[ ]}\n";
  struct Case {
    std::string command;
    json args;
    // Each word is followed by "exists" or "missing", for whether it named a file while the engine
    // ran. "{payload} exists" thus proves that the staged file was still there during the run.
    std::vector<std::string> words;  // "{payload}" stands for the staged file's path
    // Empty for a command that stages nothing; its content check is then skipped.
    std::string payload;
    std::string keys;
  };
  // Payload text goes to the engine as it came, even "not json", and an empty chapterId remains a
  // word of its own. A null bilingual counts as off, and the order is then dropped. With bilingual
  // on, only "translation_first" adds the order option; "Original_first" is passed over without an
  // error.
  const Case cases[] = {
      {"get_polish_comparison", {{"epubId", kBook}}, {"compare missing", "0123456789ab missing"}, "", ""},
      {"save_chapter_edits", {{"epubId", kBook}, {"passKind", "translate"}, {"chapterId", ""}, {"editsJson", payload}},
       {"save-chapter-edits missing", "0123456789ab missing", "translate missing", " missing", "{payload} exists"},
       payload, ""},
      {"save_book_edits", {{"epubId", kBook}, {"passKind", "polish"}, {"editsJson", "not json"}},
       {"save-book-edits missing", "0123456789ab missing", "polish missing", "{payload} exists"}, "not json", ""},
      {"clear_book_edits", {{"epubId", kBook}, {"passKind", "polish"}},
       {"clear-book-edits missing", "0123456789ab missing", "polish missing"}, "", ""},
      {"count_book_edits", {{"epubId", kBook}}, {"count-edits missing", "0123456789ab missing"}, "", ""},
      {"paragraph_action", {{"epubId", kBook}, {"payloadJson", "{\"action\":\"explain\"}"}},
       {"paragraph-action missing", "0123456789ab missing", "{payload} exists"}, "{\"action\":\"explain\"}",
       "GEMINI_API_KEY"},
      {"rebuild_epub",
       {{"epubId", kBook}, {"passKind", "translate"}, {"outPath", out_path}, {"bilingual", nullptr},
        {"bilingualOrder", "original_first"}},
       {"rebuild-epub missing", "0123456789ab missing", "translate missing", out_path + " missing"}, "", ""},
      {"rebuild_epub", {{"epubId", kBook}, {"passKind", "polish"}, {"outPath", out_path}, {"bilingual", true}},
       {"rebuild-epub missing", "0123456789ab missing", "polish missing", out_path + " missing", "--bilingual missing"},
       "", ""},
      {"rebuild_epub",
       {{"epubId", kBook}, {"passKind", "polish"}, {"outPath", out_path}, {"bilingual", true},
        {"bilingualOrder", "translation_first"}},
       {"rebuild-epub missing", "0123456789ab missing", "polish missing", out_path + " missing", "--bilingual missing",
        "--bilingual-order missing", "translation_first missing"},
       "", ""},
      {"rebuild_epub",
       {{"epubId", kBook}, {"passKind", "polish"}, {"outPath", out_path}, {"bilingual", true},
        {"bilingualOrder", "Original_first"}},
       {"rebuild-epub missing", "0123456789ab missing", "polish missing", out_path + " missing", "--bilingual missing"},
       "", ""},
      {"export_bilingual",
       {{"epubId", kBook}, {"outPath", out_path}, {"pairing", "anything"}, {"labelsJson", "{\"left\":\"A\"}"}},
       {"export-bilingual missing", "0123456789ab missing", out_path + " missing", "anything missing",
        "{payload} exists"},
       "{\"left\":\"A\"}", ""},
  };
  // The prefix tells which kind of command staged the file. The rest has the shape of a version 4
  // UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  const std::regex payload_name(
      "tarno-(edits|bookedits|para|export)-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json");
  for (const Case& c : cases) {
    // The records of the previous case go first, so what is read below belongs to this run alone.
    fs::remove(calls.args());
    fs::remove(calls.arg_files());
    fs::remove(calls.keys());
    const auto answer = calls.call(c.command, c.args);
    ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.text;
    EXPECT_EQ(answer.text, R"({"edits":{},"ok":false,"z":{"a":2,"b":1}})") << c.command;
    expect_run_words(calls.args(), c.words, calls.dir.path() / "tarno", payload_name, c.command);
    // The record adds one newline to the payload. The first payload ends with a newline of its own
    // and therefore reads back with two.
    if (!c.payload.empty()) EXPECT_EQ(testsupport::read_file(calls.arg_files()), c.payload + "\n");
    // Demands exactly one line even where no key is expected; that line is then empty.
    EXPECT_THAT(file_lines(calls.keys()), testing::ElementsAre(c.keys)) << c.command;
    // Checked as soon as the answer is in, so the payload must be gone by the time the caller
    // hears back.
    EXPECT_THAT(calls.staged_files(), testing::IsEmpty()) << c.command;
  }
}

TEST(CompareCommands, RefusedArgumentsStartNoEngineAndStageNothing) {
  Calls calls;
  const std::string out_path = (calls.user_home.path() / "Book.epub").string();
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // The message repeats the refused value unchanged, hence the two blanks before "polish": one
  // from the message, one from the argument. The id ending in "é" has twelve characters but
  // thirteen bytes in UTF-8, and is refused like the upper-case one. Pass names are compared with
  // their letter case.
  const Case cases[] = {
      {"get_polish_comparison", {{"epubId", ""}}, "invalid epub_id: "},
      {"count_book_edits", {{"epubId", "0123456789AB"}}, "invalid epub_id: 0123456789AB"},
      {"count_book_edits", {{"epubId", "0123456789aé"}}, "invalid epub_id: 0123456789aé"},
      {"save_chapter_edits", {{"epubId", kBook}, {"passKind", "Translate"}, {"chapterId", "c"}, {"editsJson", "{}"}},
       "invalid pass: Translate"},
      {"save_book_edits", {{"epubId", kBook}, {"passKind", " polish"}, {"editsJson", "{}"}}, "invalid pass:  polish"},
      {"clear_book_edits", {{"epubId", kBook}, {"passKind", "source"}}, "invalid pass: source"},
      {"paragraph_action", {{"epubId", "a/b"}, {"payloadJson", "{}"}}, "invalid epub_id: a/b"},
      {"rebuild_epub", {{"epubId", kBook}, {"passKind", "translate"}, {"outPath", "Book.epub"}},
       "output_path must be absolute: Book.epub"},
      {"export_bilingual", {{"epubId", kBook}, {"outPath", "x.html"}, {"pairing", "p"}, {"labelsJson", "{}"}},
       "output_path must be absolute: x.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls.call(c.command, c.args).text, c.error) << c.command;
  }
  // Looked at after the last case, so one empty record covers them all: no refused command reached
  // the engine.
  EXPECT_TRUE(file_lines(calls.args()).empty());
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

TEST(CompareCommands, FailuresAreExactAndNeverLeaveAPayloadBehind) {
  Calls calls;
  const json chapter{{"epubId", kBook}, {"passKind", "translate"}, {"chapterId", "c1"}, {"editsJson", "{}"}};
  const json para{{"epubId", kBook}, {"payloadJson", "{}"}};
  {
    // Each line is valid JSON, but the output as a whole is two documents, and a reply has to be
    // one. Commands with and without a payload are tried.
    ScopedEnv out("TARNO_TEST_STDOUT", "{\"ok\":true}\n{\"ok\":true}");
    EXPECT_THAT(calls.call("save_chapter_edits", chapter).text,
                testing::StartsWith("save-chapter-edits returned invalid JSON: "));
    EXPECT_THAT(calls.call("paragraph_action", para).text,
                testing::StartsWith("paragraph-action returned invalid JSON: "));
    EXPECT_THAT(calls.call("count_book_edits", json{{"epubId", kBook}}).text,
                testing::StartsWith("count-edits returned invalid JSON: "));
  }
  {
    // Overrides the engine's path for this block only. The errors name the engine's own word and
    // not the command called: get_polish_comparison reports as "compare", just as count_book_edits
    // reported as "count-edits" above.
    ScopedEnv missing("TARNO_SIDECAR", (calls.dir.path() / "no-engine").string());
    const std::string reason = "spawn failed: No such file or directory (os error 2)";
    EXPECT_EQ(calls.call("save_chapter_edits", chapter).text, "save-chapter-edits " + reason);
    EXPECT_EQ(calls.call("paragraph_action", para).text, "paragraph-action " + reason);
    EXPECT_EQ(calls.call("get_polish_comparison", json{{"epubId", kBook}}).text, "compare " + reason);
  }
  // Covers both blocks: a payload must be removed whether the engine ran and replied badly or
  // never started.
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

TEST(CompareCommands, WithTheRealEngineAnEditIsSavedReadBackCountedAndCleared) {
  Calls calls;
  // Set after the dispatcher was built, so the path has to be read when a command runs, not when
  // the dispatcher is made.
  ScopedEnv engine("TARNO_SIDECAR", TARNO_SIDECAR_BIN);
  const fs::path book = calls.dir.path() / kBook;
  testsupport::FixtureEpub source;
  // Three equal paragraphs here and in the translated chapter below: the text alone cannot tell
  // which one an edit means, so the edit also has to carry an occurrence.
  source.chapters.push_back({"c1", "text/c1.xhtml", "One", "<p>Same.</p><p>Same.</p><p>Same.</p>", ""});
  fs::create_directories(book);
  testsupport::write_epub(book / "source.epub", source);
  testsupport::write_file(book / "meta.json", R"({"title":"Book","target_language":"German"})");
  testsupport::write_file(book / "chapters" / "c1.xhtml",
                          R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title></head>)"
                          R"(<body><p>Gleich.</p><p>Gleich.</p><p>Gleich.</p></body></html>)");
  const auto saved = calls.call("save_chapter_edits",
                                {{"epubId", kBook}, {"passKind", "translate"}, {"chapterId", "c1"},
                                 {"editsJson", R"({"blocks":[{"was":"Gleich.","html":"<i>Neu</i>","occurrence":1}]})"}});
  EXPECT_EQ(saved.text, R"({"accepted":[0],"ok":true,"unmatched":[]})");
  const json comparison = json::parse(calls.call("get_polish_comparison", {{"epubId", kBook}}).text);
  // The edit sent with occurrence 1 reads back under the key "0", and the two equal paragraphs
  // after it have no entry.
  EXPECT_EQ(comparison["edits"]["translate"], json::parse(R"({"c1":{"0":{"html":"<i>Neu</i>","was":"Gleich."}}})"));
  std::vector<std::string> keys;
  // The json alias is ordered_json, which keeps keys in the order of the text. The check therefore
  // speaks about the answer itself; plain nlohmann::json would sort the keys while parsing and the
  // check would pass for any order.
  for (const auto& [key, value] : comparison.items()) keys.push_back(key);
  EXPECT_TRUE(std::ranges::is_sorted(keys)) << comparison.dump();
  // The saved edit counts under its own pass only, so "polish" stays at zero.
  EXPECT_EQ(calls.call("count_book_edits", {{"epubId", kBook}}).text,
            R"({"ok":true,"polish":{"blocks":0,"chapters":0},"translate":{"blocks":1,"chapters":1}})");
  // The answer gives the number of edits removed, which matches the one counted just before.
  EXPECT_EQ(calls.call("clear_book_edits", {{"epubId", kBook}, {"passKind", "translate"}}).text,
            R"({"blocks":1,"ok":true})");
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

}  // namespace

/*
 * Drives the translation, preview and copy commands with JSON bodies and checks the answer text,
 * the lines a scripted engine receives and the files left on disk. Tests about launching build an
 * EngineScript, usually with a Home for output paths, while tests about stored previews build a
 * PreviewBook data folder. These fixtures work through environment variables and temporary
 * folders, so they are set up before the first command is sent. A launch flows from a camelCase
 * request through a command call to one snake_case JSON line in the engine's log, and a refused
 * launch must leave no sign that an engine started.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command_calls.hpp"
#include "support/engine_script.hpp"
#include "support/test_support.hpp"
#include "translate/preview.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;
using testsupport::TempDir;

using Calls = testsupport::CommandCalls;

// A home with Documents and a Desktop that links to it, apart from the data folder.
struct Home {
  // Declared first because the members below are initialised from it in declaration order.
  // Destruction runs in reverse, so the folder outlives both environment overrides.
  TempDir root;
  // Resolved through canonical so that the path holds no links of its own. Tests compare it with
  // paths the command has resolved, and a temporary folder that sits behind a link would make them
  // differ.
  fs::path home = fs::canonical(root.path()) / "home";
  ScopedEnv env{"HOME", home.string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").string()};
  // Downloads is not created here; the one test that needs it makes it.
  Home() {
    fs::create_directories(home / "Documents");
    // The link lets a test send a path under Desktop and see whether the answer names Documents.
    fs::create_directory_symlink(home / "Documents", home / "Desktop");
  }
};

// Builds a complete request body. An empty output leaves the outputPath key out altogether instead
// of sending an empty string, which is how tests ask for a run without a chosen path. The two null
// fields, epubId and resplitBoundaries, are there to show that nulls do not reach the engine line.
json start_request(const std::string& output) {
  json r{{"epubPath", "/books/b.epub"},
         {"epubId", nullptr},
         {"target", "German"},
         {"model", "gpt-5.4-mini"},
         {"glossaryMode", "off"},
         {"polishMode", "off"},
         {"polishIntensity", "standard"},
         {"polishCustomInstructions", ""},
         {"translateCustomInstructions", "line\n\"two\""},
         {"chapterConcurrency", 4},
         {"chapterOverrides", {{"ch02", false}}},
         {"resplitBoundaries", nullptr},
         {"costEstimateUsd", 0.42}};
  // Appended last in the request, while the engine line is expected to carry output_path before
  // chapter_concurrency. The order on the wire therefore cannot simply be the order of the
  // request.
  if (!output.empty()) r["outputPath"] = output;
  return r;
}

// The fixed 4 is the UUID version digit and [89ab] the variant digit. Only lower-case hex passes,
// and regex_match requires the whole id to fit, not just a part of it.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Works as an order check only because json is ordered_json here, which keeps keys as they stood
// in the parsed text. The default nlohmann::json would sort them and hide a wrong order.
std::vector<std::string> keys_of(const json& line) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : line.items()) keys.push_back(k);
  return keys;
}

TEST(TranslateCommands, StartWritesOneLineInWireOrderWithTheCanonicalOutputPath) {
  testsupport::EngineScript engine;
  Home home;
  Calls calls;
  const auto first = calls.call("start_translation", start_request((home.home / "Desktop/out.epub").string()));
  ASSERT_TRUE(first.ok()) << first.text;
  // The answer is itself JSON, a quoted string, so it is parsed to get the bare id.
  const std::string job_id = json::parse(first.text).get<std::string>();
  EXPECT_TRUE(std::regex_match(job_id, kUuidV4)) << job_id;

  const auto second = calls.call("start_translation", start_request(""));
  ASSERT_TRUE(second.ok()) << second.text;
  // Waiting for both lines first makes the count of starts below meaningful: by then the second
  // request has reached an engine too.
  const auto lines = testsupport::wait_for_lines(engine.lines(), 2);
  EXPECT_EQ(testsupport::file_lines(engine.starts()).size(), 1u) << "the second launch reuses the engine";

  const json line = json::parse(lines[0]);
  // Fourteen keys for a request that had more: epub_id and resplit_boundaries are missing because
  // they were null, while polish_custom_instructions stays although it is an empty string.
  EXPECT_EQ(keys_of(line),
            (std::vector<std::string>{"cmd", "job_id", "epub_path", "target", "model", "glossary_mode", "polish_mode",
                                      "polish_intensity", "polish_custom_instructions",
                                      "translate_custom_instructions", "output_path", "chapter_concurrency",
                                      "chapter_overrides", "cost_estimate_usd"}));
  EXPECT_EQ(line["cmd"], "start");
  EXPECT_EQ(line["job_id"], job_id);
  // Sent as Desktop/out.epub. The Desktop link is resolved to Documents even though out.epub
  // itself does not exist yet.
  EXPECT_EQ(line["output_path"], (home.home / "Documents/out.epub").string());
  // The text holds a real newline. It has to travel escaped, because the engine reads one request
  // per line and a raw newline would cut this one in two.
  EXPECT_EQ(line["translate_custom_instructions"], "line\n\"two\"");
  EXPECT_EQ(line["cost_estimate_usd"], 0.42);
  // A request without outputPath gives a line without the key, not one with a null value.
  EXPECT_FALSE(json::parse(lines[1]).contains("output_path"));
  EXPECT_NE(json::parse(lines[1])["job_id"], job_id);
}

TEST(TranslateCommands, TheEngineGetsThePrivateTemporaryFolder) {
  testsupport::EngineScript engine;
  // Names the file in which the script records the temporary folder it was given; the test reads
  // that file back below.
  ScopedEnv tmp_file{"TARNO_TEST_TMPDIR", (engine.dir.path() / "tmpdir").string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (engine.dir.path() / "run").string()};
  // Only the runtime folder is made here. The expected answer is its tarno subfolder, which the
  // test itself does not create.
  fs::create_directories(engine.dir.path() / "run");
  Home home;
  Calls calls;
  ASSERT_TRUE(calls.call("start_translation", start_request("")).ok());
  testsupport::wait_for_lines(engine.lines(), 1);
  EXPECT_EQ(testsupport::wait_for_lines(engine.dir.path() / "tmpdir", 1),
            std::vector<std::string>{(engine.dir.path() / "run" / "tarno").string()});
}

TEST(TranslateCommands, RefusedRequestsStartNoEngine) {
  testsupport::EngineScript engine;
  Home home;
  Calls calls;
  // This body lacks both outputPath and polishMode, yet the expected error names outputPath alone.
  // BatchAndPreviewLines sends a batch without polishMode and it is accepted.
  json batch = start_request("");
  batch.erase("polishMode");
  struct Case {
    std::string command;
    json body;
    std::string error;
  };
  // The first two are refused for where the path points and speak of output_path. The third fails
  // earlier, while the arguments are read, and so names the camelCase key and the command.
  const Case cases[] = {
      {"start_translation", start_request("/book.epub"),
       "output_path must live under Downloads, Documents, Desktop, or the home directory: /book.epub"},
      {"start_translation", start_request("relative.epub"), "output_path must be absolute: relative.epub"},
      {"start_batch_translation", batch,
       "invalid args `outputPath` for command `start_batch_translation`: command start_batch_translation missing "
       "required key outputPath"},
  };
  for (const auto& c : cases) {
    const auto answer = calls.call(c.command, c.body);
    EXPECT_EQ(answer.kind, lib::Answer::Kind::failed);
    EXPECT_EQ(answer.text, c.error);
  }
  // Output paths that would only fail when the paid-for book is written.
  const std::string docs = (home.home / "Documents").string();
  // The folder has to exist for the shelf case below: that path looks like an ordinary file name
  // and is refused only because of what is on disk.
  fs::create_directories(home.home / "Documents/shelf");
  // The length 9 is passed because construction from a plain literal would stop at the NUL and
  // give "/a". The nine bytes are the slash, a, NUL, b and the five of ".epub".
  const std::string with_nul = docs + std::string("/a\0b.epub", 9);
  // A path ending in "/." or "/" leaves no file name to write to. The name of 300 letters plus
  // ".epub" is 305 bytes, over the limit of 255. The one of 10,000 bytes also exceeds what Linux
  // takes as a whole path, yet must give the same file name message and not some other system
  // error. The NUL is shown escaped and in quotes so that the message stays readable. The last two
  // cases show that a batch start applies the same rules.
  const Case output_cases[] = {
      {"start_translation", start_request(docs + "/."), "output_path has no filename: " + docs + "/."},
      {"start_translation", start_request(docs + "/book.epub/"), "output_path has no filename: " + docs + "/book.epub/"},
      {"start_translation", start_request(docs + "/" + std::string(300, 'n') + ".epub"),
       "output_path file name is longer than the file system allows (255 bytes): " + docs + "/" +
           std::string(300, 'n') + ".epub"},
      {"start_translation", start_request(docs + "/" + std::string(10'000, 'n')),
       "output_path file name is longer than the file system allows (255 bytes): " + docs + "/" +
           std::string(10'000, 'n')},
      {"start_translation", start_request(with_nul), "output_path contains a NUL byte: \"" + docs + "/a\\0b.epub\""},
      {"start_translation", start_request(docs + "/shelf"), "output_path names a folder, not a file: " + docs + "/shelf"},
      {"start_batch_translation", [&] { json b = batch; b["outputPath"] = docs + "/."; return b; }(),
       "output_path has no filename: " + docs + "/."},
      {"start_batch_translation", [&] { json b = batch; b["outputPath"] = with_nul; return b; }(),
       "output_path contains a NUL byte: \"" + docs + "/a\\0b.epub\""},
  };
  for (const auto& c : output_cases) {
    const auto answer = calls.call(c.command, c.body);
    EXPECT_EQ(answer.kind, lib::Answer::Kind::failed);
    EXPECT_EQ(answer.text, c.error);
  }
  // A count has to be a whole number that is not negative. Only the kind of answer is checked
  // here, so the wording of these two errors is free to change.
  json bad_count = start_request("");
  bad_count["chapterConcurrency"] = -1;
  EXPECT_EQ(calls.call("start_translation", bad_count).kind, lib::Answer::Kind::failed);
  bad_count["chapterConcurrency"] = 2.5;
  EXPECT_EQ(calls.call("start_translation", bad_count).kind, lib::Answer::Kind::failed);
  // One engine serves every case above, so this single check at the end covers them all.
  EXPECT_FALSE(fs::exists(engine.starts()));
}

// A job whose row cannot be written, or an engine started without the stored keys, would
// answer a job id for a run that never happens: the launch names the damaged file instead.
TEST(TranslateCommands, DamagedStateOrKeyStoreIsReportedBeforeTheLaunch) {
  // The damage and the expected error are functions because the paths in them exist only once the
  // loop has built an engine with its own temporary folder.
  struct Case {
    std::string name;
    std::function<void(const testsupport::EngineScript&)> damage;
    std::function<std::string(const testsupport::EngineScript&)> error;
  };
  const auto key_store = [](const testsupport::EngineScript& e) { return e.dir.path() / "Tarno" / "api_keys.json"; };
  const std::vector<Case> cases{
      {"a folder in its place",
       [](const auto& e) {
         // The path must be free first: create_directory fails on an existing file, whereas remove
         // accepts a path that is not there.
         fs::remove(e.db.path());
         fs::create_directory(e.db.path());
       },
       [](const auto& e) {
         return "The job database " + e.db.path().string() +
                " cannot be used (not a file), so nothing was started. Tarno leaves the file as it is; move it aside "
                "and start again to begin a new one.";
       }},
      {"damaged key store",
       [&](const auto& e) { testsupport::write_file(key_store(e), R"({"openai": "sk-stored",)"); },
       [&](const auto& e) {
         // Ends at the opening bracket because the parser's own wording follows. This is why the
         // answers are compared with starts_with and not for equality.
         return "Nothing was started because the key store cannot be read: " + key_store(e).string() +
                " could not be parsed (";
       }},
  };
  for (const auto& c : cases) {
    testsupport::EngineScript engine;
    Home home;
    Calls calls;
    c.damage(engine);
    // Gives an empty string for anything but a regular file, since in the first case the database
    // path is a folder and cannot be read as text.
    const auto read_back = [&](const fs::path& p) { return fs::is_regular_file(p) ? testsupport::read_file(p) : ""; };
    const std::string db_before = read_back(engine.db.path()), keys_before = read_back(key_store(engine));
    // Both commands run against the same damaged folder, so the second also shows that the first
    // refusal repaired or moved nothing.
    for (const char* command : {"start_translation", "start_preview_chapter"}) {
      json body = start_request("");
      if (std::string_view(command) == "start_preview_chapter")
        body = {{"epubId", "0123456789ab"}, {"targetLanguage", "German"}, {"model", "m"}, {"enableGlossary", true},
                {"enableVoiceAnalysis", false}, {"enablePolish", false}, {"translateTemperature", 0.7}};
      const auto answer = calls.call(command, body);
      EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << c.name << " " << command;
      EXPECT_TRUE(answer.text.starts_with(c.error(engine))) << c.name << " " << command << ": " << answer.text;
      // A parse error can quote the text it failed on, which here would put the stored key on the
      // screen.
      EXPECT_EQ(answer.text.find("sk-stored"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(engine.starts())) << c.name;
    // A refusal leaves both files byte for byte as they were, so the user can still rescue what is
    // in them.
    EXPECT_EQ(read_back(engine.db.path()), db_before) << c.name;
    EXPECT_EQ(read_back(key_store(engine)), keys_before) << c.name;
  }
}

// A file every read would fail on is no reason to refuse: it is moved aside whole, and
// the engine begins a new database.
TEST(TranslateCommands, AnUnreadableStateDatabaseIsMovedAsideAndTheLaunchGoesOn) {
  testsupport::EngineScript engine;
  Home home;
  Calls calls;
  // This text lacks the header a SQLite file begins with, so the failure is "file is not a
  // database". A folder at the same path, as in the test above, is refused instead of moved.
  const std::string garbage(4096, 'x');
  testsupport::write_file(engine.db.path(), garbage);
  // The capture has to be ended before the first ASSERT, which returns from the test on failure
  // and would otherwise leave stderr captured.
  testing::internal::CaptureStderr();
  const auto answer = calls.call("start_translation", start_request(""));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok()) << answer.text;
  EXPECT_EQ(testsupport::wait_for_lines(engine.lines(), 1).size(), 1u);
  std::vector<fs::path> moved;
  // The part of the name after "state.db.bad-" is chosen during the call, so the copy is found by
  // its prefix. Exactly one may exist.
  for (const auto& entry : fs::directory_iterator(engine.dir.path()))
    if (entry.path().filename().string().starts_with("state.db.bad-")) moved.push_back(entry.path());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(testsupport::read_file(moved[0]), garbage);
  EXPECT_NE(err.find("[state] " + engine.db.path().string() + " could not be read as a database (file is not a "
                     "database); moved it aside to " + moved[0].string()),
            std::string::npos)
      << err;
}

// The page refuses a fourth run; a start that comes past it is refused here with the
// page's words, counting books, and starts whose rows the engine has not written yet.
TEST(TranslateCommands, AFourthRunIsRefusedNamingTheBooksThatRun) {
  testsupport::EngineScript engine;
  Home home;
  Calls calls;
  // Only this book gets a title. The refusal therefore shows all three ways to name a book: its
  // title, its id when no title is known, and the file name of a start that has no row yet.
  engine.db.write_meta("0123456789a1", R"({"title":"Moby Dick"})");
  // Of these six rows only two books take a slot, 0123456789a1 and 0123456789a2. The first start
  // below is the third, which fills the limit.
  engine.db.exec(
      "INSERT INTO job_state (job_id, status, epub_id, job_kind, updated_at) VALUES "
      "('r1', 'running', '0123456789a1', 'translate', 30), "
      "('r2', 'running', '0123456789a2', 'translate', 20), "
      "('r3', 'running', '0123456789a2', 'polish', 10), "       // the same book: one slot
      "('r4', 'running', NULL, 'translate', 5), "                // no book yet: the page counts none
      "('r5', 'running', '0123456789a3', 'polish_preview', 5), "  // no run of the tracker's
      "('r6', 'complete', '0123456789a4', 'translate', 40)");
  const json batch{{"target", "French"}, {"model", "m"}, {"glossaryMode", "auto"}, {"epubId", "0123456789a5"},
                   {"outputPath", (home.home / "Documents/b.epub").string()}};
  const json preview{{"epubId", "0123456789ab"}, {"targetLanguage", "German"}, {"model", "m"},
                     {"enableGlossary", true}, {"enableVoiceAnalysis", false}, {"enablePolish", false},
                     {"translateTemperature", 0.7}};
  // The first two names stand in the order of updated_at, 30 before 20. The "b" comes from the
  // epubPath /books/b.epub of the accepted start.
  const std::string refusal =
      "Tarno runs at most 3 books at once. Running now: Moby Dick, 0123456789a2, b. Start this one when one of them "
      "has ended.";
  struct Step {
    std::string command;
    json body;
    std::optional<std::string> refused;
  };
  // The order matters. The first step takes the last slot, the next two must then fail, and the
  // preview passes while three books run because it takes no slot. The third step sends the same
  // file as the first and is refused all the same.
  const Step steps[] = {
      {"start_translation", start_request(""), std::nullopt},  // the third book: /books/b.epub
      {"start_batch_translation", batch, refusal},
      {"start_translation", start_request(""), refusal},
      {"start_preview_chapter", preview, std::nullopt},
  };
  std::string third;
  for (const Step& step : steps) {
    const auto answer = calls.call(step.command, step.body);
    if (step.refused) {
      EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << step.command;
      EXPECT_EQ(answer.text, *step.refused) << step.command;
    } else {
      ASSERT_TRUE(answer.ok()) << step.command << ": " << answer.text;
      // Keeps the id of the first accepted start only. The preview is accepted later and must not
      // replace it, because the row inserted below has to carry the translation's id.
      if (third.empty()) third = json::parse(answer.text).get<std::string>();
    }
  }
  EXPECT_EQ(testsupport::wait_for_lines(engine.lines(), 2).size(), 2u) << "no refused start reached the engine";

  // The third start's row is written and it ends: its slot is free again.
  engine.db.exec("INSERT INTO job_state (job_id, status, epub_id, updated_at) VALUES ('" + third +
                 "', 'complete', '0123456789a6', 50)");
  // The running books are down to two again, so the very batch that was refused above now goes
  // through.
  const auto again = calls.call("start_batch_translation", batch);
  EXPECT_TRUE(again.ok()) << again.text;
}

TEST(TranslateCommands, BatchAndPreviewLines) {
  testsupport::EngineScript engine;
  Home home;
  Calls calls;
  // Leaves out the optional fields, so that the expected key list shows they are absent from the
  // line and not filled with defaults.
  json batch{{"target", "French"}, {"model", "m"}, {"glossaryMode", "auto"},
             {"outputPath", (home.home / "Documents/b.epub").string()}, {"costEstimateUsd", 1.5}};
  ASSERT_TRUE(calls.call("start_batch_translation", batch).ok());
  json preview{{"epubId", "0123456789ab"}, {"targetLanguage", "German"}, {"model", "m"}, {"enableGlossary", true},
               {"enableVoiceAnalysis", false}, {"enablePolish", false}, {"translateTemperature", 0.7}};
  ASSERT_TRUE(calls.call("start_preview_chapter", preview).ok());
  const auto lines = testsupport::wait_for_lines(engine.lines(), 2);
  EXPECT_EQ(keys_of(json::parse(lines[0])), (std::vector<std::string>{"cmd", "job_id", "target", "model",
                                                                       "glossary_mode", "output_path",
                                                                       "cost_estimate_usd"}));
  EXPECT_EQ(json::parse(lines[0])["cost_estimate_usd"], 1.5);
  EXPECT_EQ(json::parse(lines[0])["output_path"], (home.home / "Documents/b.epub").string());
  // Fields sent as false, such as enable_voice_analysis, still appear. Only missing or null values
  // are dropped.
  EXPECT_EQ(keys_of(json::parse(lines[1])),
            (std::vector<std::string>{"cmd", "job_id", "epub_id", "target_language", "model", "enable_glossary",
                                      "enable_voice_analysis", "enable_polish", "translate_temperature"}));
}

// A data folder with one book and its preview, as the engine leaves them.
struct PreviewBook {
  // The paths below are derived from this folder and the override from them, so the order of these
  // members must be kept.
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path book = data / "0123456789ab";
  // The commands find the data folder through this variable: the books they read lie beside the
  // state database.
  ScopedEnv db{"TARNO_STATE_DB", (data / "state.db").string()};
  // The book folder is not created in advance; writing the file makes the folders above it.
  void summary(const std::string& text) { testsupport::write_file(book / "preview/production_summary.json", text); }
};

TEST(TranslateCommands, PreviewContentAnswersTheSummaryAndBothChapters) {
  PreviewBook p;
  // The summary has an unknown field and lacks several known ones. The first must vanish from the
  // answer and the others must come back as null. The sid ch03 selects the translated file
  // chapters/ch03.xhtml.
  p.summary(R"({"preview_chapter_sid":"ch03","preview_chapter_name":"Three","preview_word_count":1500,
               "preview_toggles":["glossary"],"total_book_tokens":9.5,"extra":1})");
  testsupport::write_file(p.book / "preview/source_chapter.xhtml", "<p>Source</p>");
  testsupport::write_file(p.book / "preview/chapters/ch03.xhtml", "<p>Quelle</p>");
  Calls calls;
  const auto answer = calls.call("get_preview_content", {{"epubId", "0123456789ab"}});
  ASSERT_TRUE(answer.ok()) << answer.text;
  // Compared as raw text, so the order of the fields is fixed as well as their values.
  // preview_word_count is answered as word_count.
  EXPECT_EQ(answer.text,
            R"({"original_html":"<p>Source</p>","translated_html":"<p>Quelle</p>","chapter_sid":"ch03",)"
            R"("chapter_name":"Three","selection_reason":null,"word_count":1500,"preview_chapter_tokens":null,)"
            R"("total_book_words":null,"total_book_tokens":9.5,"cost_usd":null,"glossary_mode":null,)"
            R"("preview_toggles":["glossary"],"translation_cost_usd":null,"one_time_cost_usd":null})");
}

TEST(TranslateCommands, PreviewContentErrors) {
  PreviewBook p;
  testsupport::write_file(p.data / "secret.xhtml", "secret");
  Calls calls;
  struct Case {
    std::string summary;  // "" writes none
    std::string error;
  };
  // The cases follow the order of the checks: the summary must exist, then hold a string sid, then
  // a well-formed one, and only then is the source chapter read. A number as sid and an array as
  // the whole summary both count as a missing sid.
  const Case cases[] = {
      {"", "preview/production_summary.json not found"},
      {R"({"preview_chapter_sid":7})", "preview_chapter_sid missing from summary"},
      {R"([1,2])", "preview_chapter_sid missing from summary"},
      {R"({"preview_chapter_sid":"../../secret"})", "preview_chapter_sid is not a chapter id: \"../../secret\""},
      {R"({"preview_chapter_sid":"ch01"})", "source_chapter.xhtml: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote. The last case leaves its ch01 summary in place, and the
    // steps after the loop build on it.
    fs::remove_all(p.book);
    if (!c.summary.empty()) p.summary(c.summary);
    const auto answer = calls.call("get_preview_content", {{"epubId", "0123456789ab"}});
    EXPECT_EQ(answer.text, c.error);
  }
  // With the source present the read gets one step further and fails on the translated chapter.
  testsupport::write_file(p.book / "preview/source_chapter.xhtml", "<p/>");
  EXPECT_EQ(calls.call("get_preview_content", {{"epubId", "0123456789ab"}}).text,
            "chapters/ch01.xhtml: No such file or directory (os error 2)");
  // Book ids are lower-case hex, so the same digits with capitals are refused instead of being
  // matched to the folder.
  EXPECT_EQ(calls.call("get_preview_content", {{"epubId", "0123456789AB"}}).text, "invalid epub_id: 0123456789AB");
}

TEST(TranslateCommands, DiscardPreviewRemovesOnlyThePreviewFolder) {
  PreviewBook p;
  p.summary("{}");
  // A neighbour with a similar name, which must survive the removal.
  testsupport::write_file(p.book / "polish_preview/x.json", "{}");
  Calls calls;
  EXPECT_EQ(calls.call("discard_preview", {{"epubId", "0123456789ab"}}).text, "null");
  EXPECT_FALSE(fs::exists(p.book / "preview"));
  EXPECT_TRUE(fs::exists(p.book / "polish_preview/x.json"));
  EXPECT_EQ(calls.call("discard_preview", {{"epubId", "0123456789ab"}}).text, "null") << "nothing to remove";
  EXPECT_EQ(calls.call("discard_preview", {{"epubId", "ABCDEF012345"}}).text, "invalid epub_id: ABCDEF012345");
}

TEST(TranslateCommands, TranslatePromptIsPassedOnUnread) {
  PreviewBook p;
  Calls calls;
  EXPECT_EQ(calls.call("get_translate_prompt", {{"epubId", "0123456789ab"}}).text, "null");
  // The answer must equal the file's text as one JSON string, including the space after the colon.
  // Parsing and writing the prompt again would lose that space.
  testsupport::write_file(p.book / "translate_prompt.json", "{\"system_prompt\": \"Translate.\"}");
  EXPECT_EQ(calls.call("get_translate_prompt", {{"epubId", "0123456789ab"}}).text,
            json("{\"system_prompt\": \"Translate.\"}").dump());
  fs::remove(p.book / "translate_prompt.json");
  // A missing prompt answers null, but a path that exists and cannot be read is an error. A folder
  // in the file's place brings that about.
  fs::create_directories(p.book / "translate_prompt.json");
  EXPECT_EQ(calls.call("get_translate_prompt", {{"epubId", "0123456789ab"}}).text,
            "could not read translate prompt for 0123456789ab: Is a directory (os error 21)");
}

// Links inside the data folder that lead out of it are never read through nor removed
// through; a pipe in the book folder answers at once.
TEST(TranslateCommands, DataFolderReadsAndRemovalsStayInsideIt) {
  PreviewBook p;
  const fs::path outside = p.dir.path() / "outside";
  testsupport::write_file(outside / "secret.json", "{\"secret\":1}");
  // The outside folder holds a complete, valid preview, so following a link would succeed and show
  // up in the answer instead of failing on some missing file.
  testsupport::write_file(outside / "preview/production_summary.json", R"({"preview_chapter_sid":"ch01"})");
  testsupport::write_file(outside / "preview/source_chapter.xhtml", "<p>outside</p>");
  testsupport::write_file(outside / "preview/chapters/ch01.xhtml", "<p>outside</p>");
  // Needed because create_symlink does not make the folders above the link.
  fs::create_directories(p.book);
  Calls calls;
  const json id{{"epubId", "0123456789ab"}};

  fs::create_symlink(outside / "secret.json", p.book / "translate_prompt.json");
  EXPECT_EQ(calls.call("get_translate_prompt", id).text,
            "could not read translate prompt for 0123456789ab: leads outside the data folder");
  fs::remove(p.book / "translate_prompt.json");
  // Opening a pipe for reading normally blocks until someone writes to it. Nobody does here, so a
  // plain open would hang.
  ASSERT_EQ(::mkfifo((p.book / "translate_prompt.json").c_str(), 0600), 0);
  EXPECT_EQ(calls.call("get_translate_prompt", id).text,
            "could not read translate prompt for 0123456789ab: not a regular file");

  fs::create_directory_symlink(outside / "preview", p.book / "preview");
  EXPECT_EQ(calls.call("get_preview_content", id).text, "leads outside the data folder");
  // Removes only the link, not the folder it points to.
  fs::remove(p.book / "preview");
  fs::create_directories(p.book / "preview/chapters");
  testsupport::write_file(p.book / "preview/production_summary.json", R"({"preview_chapter_sid":"ch01"})");
  // The summary is now a real file inside the data folder, so only the link to the chapter is at
  // fault and the message names that file.
  fs::create_symlink(outside / "preview/source_chapter.xhtml", p.book / "preview/source_chapter.xhtml");
  EXPECT_EQ(calls.call("get_preview_content", id).text, "source_chapter.xhtml: leads outside the data folder");

  // The whole book folder a link out: nothing behind it is removed.
  fs::remove_all(p.book);
  // Through this link, preview would resolve to outside/preview, which the discard would then
  // delete.
  fs::create_directory_symlink(outside, p.book);
  EXPECT_EQ(calls.call("discard_preview", id).text, "the book folder of 0123456789ab leads outside the data folder");
  EXPECT_TRUE(fs::exists(outside / "preview/chapters/ch01.xhtml"));
}

TEST(TranslateCommands, SavePreviewCopyTakesOnlyAnEpubTheApplicationMade) {
  PreviewBook p;
  testsupport::write_file(p.book / "preview/preview.epub", "preview book");
  testsupport::write_file(p.book / "B (Polished).epub", "polished");
  testsupport::write_file(p.data / "bound/pile1/source.epub", "bound");
  testsupport::write_file(p.data / "state.db", "db");
  testsupport::write_file(p.data / "api_keys.json", "{}");
  testsupport::write_file(p.data / "renamed.epub", "x");
  testsupport::write_file(p.dir.path() / "outside.epub", "x");
  Calls calls;
  const fs::path out = p.dir.path() / "copy.epub";
  struct Case {
    fs::path src;
    bool ours;
  };
  // The .epub ending is not enough, as renamed.epub directly in the data folder shows, and neither
  // is lying inside the data folder, as state.db shows. The last path contains ".." but leads back
  // to an accepted file, so it passes.
  const Case cases[] = {{p.book / "preview/preview.epub", true}, {p.book / "B (Polished).epub", true},
                        {p.data / "bound/pile1/source.epub", true}, {p.data / "state.db", false},
                        {p.data / "api_keys.json", false},          {p.data / "renamed.epub", false},
                        {p.dir.path() / "outside.epub", false},     {p.book / "preview", false},
                        {p.book / "preview/../preview/preview.epub", true}};
  for (const auto& c : cases) {
    fs::remove(out);
    // An answer is queued only where a dialog is expected. One queued for a refused file would be
    // left over for the next case.
    if (c.ours) calls.shell->push_dialog_answer({{out.string()}, true});
    const auto answer = calls.call("save_preview_copy", {{"src", c.src.string()}});
    if (c.ours) {
      EXPECT_EQ(answer.text, "true") << c.src;
      EXPECT_EQ(testsupport::read_file(out), testsupport::read_file(c.src));
    } else {
      EXPECT_EQ(answer.text, "that file is not Tarno's to copy") << c.src;
      EXPECT_FALSE(fs::exists(out));
    }
  }
  // Cancelled: false, nothing written.
  fs::remove(out);
  // No dialog answer is queued this time, which stands for the user closing the dialog.
  const auto cancelled = calls.call("save_preview_copy", {{"src", (p.book / "preview/preview.epub").string()}});
  EXPECT_EQ(cancelled.text, "false");
  EXPECT_FALSE(fs::exists(out));
}

TEST(TranslateCommands, APreviewCopyIsOfferedUnderItsBooksNameInDownloadsAndSavedReadable) {
  Home h;
  fs::create_directories(h.home / "Downloads");
  PreviewBook p;
  // The slash cannot be part of a file name, so the suggestion has a space in its place: "The
  // Quiet River".
  testsupport::write_file(p.book / "meta.json", R"({"title": "The Quiet/River"})");
  p.summary(R"({"target_language": "French"})");
  const fs::path preview = p.book / "preview/preview.epub";
  testsupport::write_file(preview, "preview book");
  // The source is readable by its owner only. The copy is expected to be readable by group and
  // others too, so its mode cannot come from the source.
  fs::permissions(preview, fs::perms::owner_read | fs::perms::owner_write);
  Calls calls;
  const fs::path out = h.home / "Downloads" / "chosen.epub";
  calls.shell->push_dialog_answer({{out.string()}, true});
  EXPECT_EQ(calls.call("save_preview_copy", {{"src", preview.string()}}).text, "true");
  const auto shown = calls.shell->record().save_dialogs;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].title.empty());
  // The suggestion only fills the dialog; the file is written to the path the user chose,
  // chosen.epub.
  EXPECT_EQ(shown[0].default_path, (h.home / "Downloads" / "The Quiet River (French preview).epub").string());
  EXPECT_EQ(testsupport::read_file(out), "preview book");
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
      << "readable like a translated book, not private like the data folder";

  // Less known about the book, a plainer name; any other file keeps its own.
  struct Case {
    const char* meta;
    const char* summary;
    fs::path src;
    std::string name;
  };
  // Without a language the name keeps the title alone. A blank title or an unreadable meta.json
  // gives plain preview.epub, even when the language is known. The file under bound is no preview,
  // so it keeps its own name although a title is available, and it need not exist for that.
  const Case cases[] = {
      {R"({"title": "Dune"})", "{}", preview, "Dune (preview).epub"},
      {R"({"title": "  "})", R"({"target_language": "French"})", preview, "preview.epub"},
      {"not json", "{}", preview, "preview.epub"},
      {R"({"title": "Dune"})", "{}", p.data / "bound/pile1/Collected.epub", "Collected.epub"},
  };
  for (const auto& c : cases) {
    testsupport::write_file(p.book / "meta.json", c.meta);
    p.summary(c.summary);
    EXPECT_EQ(translate::suggested_copy_name(c.src), c.name) << c.meta;
  }
}

}  // namespace

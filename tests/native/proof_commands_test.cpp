// Proof & Fix's commands: the words and payload each hands the engine, the checks of the
// source and destination before any run, that no payload file outlives a call, the
// chapter pictures read from the book within their budgets, and a correction carried
// through the real engine into an exported book.
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/conversion_folder.hpp"
#include "common/zip.hpp"
#include "keychain/keychain.hpp"
#include "platform/scripted_shell.hpp"
#include "support/command_calls.hpp"
#include "support/engine_script.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::EngineScript;
using testsupport::expect_run_words;
using testsupport::file_lines;
using testsupport::ScopedEnv;

// A well-formed book id: twelve lower-case hex digits. The refusal tables below vary its length
// and letter case.
constexpr const char* kBook = "0123456789ab";

// Sets up a call to a command with the engine's inputs recorded. The base classes are built before
// the members, so dir is ready for the paths below, and the members depend on their order too:
// user_home has to exist before HOME can point to it.
struct Calls : EngineScript, testsupport::CommandCalls {
  // The private temp folder becomes "tarno" inside this test's own folder, where both the
  // conversion folder and the staged payloads are looked for.
  ScopedEnv private_temp{"XDG_RUNTIME_DIR", dir.path().string()};
  // A folder apart from dir, so that a path in the home lies outside both the private temp folder
  // and the data folder.
  testsupport::TempDir user_home;
  ScopedEnv home{"HOME", user_home.path().string()};
  ScopedEnv any_subcommand{"TARNO_TEST_ANY_SUBCOMMAND", "1"};
  ScopedEnv args_env{"TARNO_TEST_ARGS", (dir.path() / "args").string()};
  // Records what the payload files held. The payload itself is gone when the call returns, so this
  // copy is the only way to check it.
  ScopedEnv arg_files_env{"TARNO_TEST_ARG_FILES", (dir.path() / "arg_files").string()};
  // A PDF conversion's folder in the private temp folder.
  fs::path root = dir.path() / "tarno" / "tarno-pdf-a1";

  // Writes a book whose one paragraph is broken over two blocks, "Broken para-" and "graph."; the
  // last test joins them.
  Calls() {
    fs::create_directories(root);
    testsupport::FixtureEpub book;
    book.chapters.push_back({"c1", "text/c1.xhtml", "One", "<p>Broken para-</p><p>graph.</p>", ""});
    testsupport::write_epub(root / "source.epub", book);
  }

  fs::path args() const { return dir.path() / "args"; }
  // Lists payload files left in the private temp folder. The error code makes a folder that does
  // not exist count as empty instead of throwing.
  std::vector<std::string> staged_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "tarno", ec)) {
      // Matches the edit and flag payloads but not the tarno-pdf conversion folders. Structure
      // payloads have another prefix, so their tests look for them separately.
      if (e.path().filename().string().starts_with("tarno-src") || e.path().filename().string().starts_with("tarno-proof"))
        names.push_back(e.path().filename());
    }
    return names;
  }
};

TEST(ProofCommands, HandTheEngineTheirWordsAndPayloadAndAnswerItsReplySortedByKey) {
  Calls calls;
  // The keys are out of order on both levels, so the sorted answer has to come from the command
  // and not from the engine.
  ScopedEnv out("TARNO_TEST_STDOUT", R"({"ok":true,"z":{"b":1,"a":2},"chapters":[]})");
  const std::string root = calls.root.string();
  const std::string out_path = (calls.user_home.path() / "Book.epub").string();
  struct Case {
    std::string command;
    json args;
    // Each entry is one word and whether a file of that name existed during the run: "edit-source
    // missing" is a plain word, while the payload must exist at that time.
    std::vector<std::string> words;  // "{payload}" stands for the staged file's path
    std::string payload;
  };
  // An unused book or folder is still passed as an empty word, which keeps each option paired with
  // a value. The payload text goes through untouched: "not json" and a trailing newline both reach
  // the engine, so checking it is the engine's part.
  const Case cases[] = {
      {"get_source_preview", {{"root", root}}, {"compare-source missing", root + " exists"}, ""},
      {"edit_source", {{"epubId", ""}, {"root", root}, {"opsJson", "{\"ops\":[ ]}\n"}},
       {"edit-source missing", "--epub-id missing", " missing", "--root missing", root + " exists", "{payload} exists"},
       "{\"ops\":[ ]}\n"},
      {"edit_source", {{"epubId", kBook}, {"root", ""}, {"opsJson", "not json"}},
       {"edit-source missing", "--epub-id missing", "0123456789ab missing", "--root missing", " missing", "{payload} exists"},
       "not json"},
      {"proof_dismiss_flags", {{"epubId", ""}, {"root", root}, {"payloadJson", "{\"dismiss\":[]}"}},
       {"proof-flags missing", "--epub-id missing", " missing", "--root missing", root + " exists", "{payload} exists"},
       "{\"dismiss\":[]}"},
      {"export_source", {{"root", root}, {"outPath", out_path}},
       {"export-source missing", root + " exists", out_path + " missing"}, ""},
  };
  // The name ends in a random UUID: the 4 marks its version and [89ab] its variant, so two runs do
  // not share a payload file.
  const std::regex payload_name(
      "tarno-(srcedit|proofflags)-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json");
  for (const Case& c : cases) {
    // Removes the records of the previous case, so that a command which started nothing cannot
    // pass on old ones.
    fs::remove(calls.args());
    fs::remove(calls.dir.path() / "arg_files");
    const auto answer = calls.call(c.command, c.args);
    ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.text;
    // Sorting reaches nested objects as well: z comes back with a before b.
    EXPECT_EQ(answer.text, R"({"chapters":[],"ok":true,"z":{"a":2,"b":1}})") << c.command;
    expect_run_words(calls.args(), c.words, calls.dir.path() / "tarno", payload_name, c.command);
    // The preview and the export stage no payload, so there is nothing recorded to compare.
    if (!c.payload.empty()) {
      EXPECT_EQ(testsupport::read_file(calls.dir.path() / "arg_files"), c.payload + "\n");
    }
    // The payload existed while the engine ran and is gone by the time the answer is back.
    EXPECT_THAT(calls.staged_files(), testing::IsEmpty()) << c.command;
  }
}

TEST(ProofCommands, RefusedSourcesAndDestinationsStartNoEngineAndStageNothing) {
  Calls calls;
  const std::string root = calls.root.string();
  // A converted book elsewhere in the user's home.
  const fs::path elsewhere = calls.user_home.path() / "Books" / "conv";
  // This folder holds a proper book, so its refusal can only be due to where it lies.
  fs::create_directories(elsewhere);
  fs::copy_file(calls.root / "source.epub", elsewhere / "source.epub");
  const std::string away = elsewhere.string();
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Exactly one of book and folder must be given: none and both are refused alike. An id of eleven
  // digits or with a capital B fails, and so does the private temp folder itself, which is no
  // conversion folder. With both folder and destination empty the folder is reported, so that
  // check comes first.
  const Case cases[] = {
      {"edit_source", {{"epubId", ""}, {"root", ""}, {"opsJson", "{}"}}, "give either a book or a conversion folder"},
      {"edit_source", {{"epubId", kBook}, {"root", root}, {"opsJson", "{}"}}, "give either a book or a conversion folder"},
      {"proof_dismiss_flags", {{"epubId", ""}, {"root", ""}, {"payloadJson", "{}"}},
       "give either a book or a conversion folder"},
      {"edit_source", {{"epubId", "0123456789a"}, {"root", ""}, {"opsJson", "{}"}}, "invalid epub_id: 0123456789a"},
      {"proof_dismiss_flags", {{"epubId", "0123456789aB"}, {"root", ""}, {"payloadJson", "{}"}},
       "invalid epub_id: 0123456789aB"},
      {"edit_source", {{"epubId", ""}, {"root", away}, {"opsJson", "{}"}}, "not a folder Tarno may edit"},
      {"proof_dismiss_flags", {{"epubId", ""}, {"root", away}, {"payloadJson", "{}"}}, "not a folder Tarno may edit"},
      {"get_source_preview", {{"root", away}}, "not a folder Tarno may read"},
      {"get_source_preview", {{"root", ""}}, "not a folder Tarno may read"},
      {"get_source_preview", {{"root", (calls.dir.path() / "tarno").string()}}, "not a folder Tarno may read"},
      {"export_source", {{"root", away}, {"outPath", (calls.user_home.path() / "a.epub").string()}},
       "not a folder Tarno may export from"},
      {"export_source", {{"root", ""}, {"outPath", ""}}, "not a folder Tarno may export from"},
      {"export_source", {{"root", root}, {"outPath", ""}}, "no destination given"},
      {"export_source", {{"root", root}, {"outPath", "a.epub"}}, "output_path must be absolute: a.epub"},
  };
  for (const Case& c : cases) EXPECT_EQ(calls.call(c.command, c.args).text, c.error) << c.command << " " << c.args.dump();
  // A null argument is refused by the command layer.
  EXPECT_THAT(calls.call("edit_source", {{"epubId", nullptr}, {"root", root}, {"opsJson", "{}"}}).text,
              testing::HasSubstr("epubId"));
  // No words were recorded in any of the cases above, so no engine was started for them.
  EXPECT_TRUE(file_lines(calls.args()).empty());
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

TEST(ProofCommands, FailedRunsNeverLeaveAPayloadBehind) {
  Calls calls;
  // One payload command names a folder and the other a book, so both kinds of source go through
  // the failures below.
  const json edit{{"epubId", ""}, {"root", calls.root.string()}, {"opsJson", "{}"}};
  const json flags{{"epubId", kBook}, {"root", ""}, {"payloadJson", "{}"}};
  {
    // Each line is valid JSON on its own, but the two together are not one document, and the reply
    // is refused as a whole.
    ScopedEnv out("TARNO_TEST_STDOUT", "{\"ok\":true}\n{\"ok\":true}");
    EXPECT_THAT(calls.call("edit_source", edit).text, testing::StartsWith("edit-source returned invalid JSON: "));
    EXPECT_THAT(calls.call("proof_dismiss_flags", flags).text, testing::StartsWith("proof-flags returned invalid JSON: "));
  }
  {
    // Here the start itself fails, after the payload would have been staged; the edit and flag
    // commands have to clean up on this path as well.
    ScopedEnv missing("TARNO_SIDECAR", (calls.dir.path() / "no-engine").string());
    const std::string reason = "spawn failed: No such file or directory (os error 2)";
    EXPECT_EQ(calls.call("edit_source", edit).text, "edit-source " + reason);
    EXPECT_EQ(calls.call("proof_dismiss_flags", flags).text, "proof-flags " + reason);
    // The error starts with the engine's word, compare-source, not with the name of the command
    // that was called.
    EXPECT_EQ(calls.call("get_source_preview", {{"root", calls.root.string()}}).text, "compare-source " + reason);
  }
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

TEST(ProofCommands, ConversionFoldersAreThoseInThePrivateTempFolderOrTheDataFoldersClippingsAndBound) {
  Calls calls;
  const fs::path data = calls.dir.path();  // the state database's folder
  struct Case {
    fs::path folder;
    bool with_book, editable;
  };
  // Only a direct child of clippings or bound counts, so "bound/b" passes and "bound/b/deeper"
  // does not, although both hold a book. "clippings/empty" is in the right place but has no
  // source.epub, and "other/c" is in the data folder but under the wrong parent.
  const Case cases[] = {
      {calls.root, true, true},
      {data / "clippings" / "a", true, true},
      {data / "bound" / "b", true, true},
      {data / "bound" / "b" / "deeper", true, false},
      {data / "clippings" / "empty", false, false},
      {calls.user_home.path() / "x", true, false},
      {data / "other" / "c", true, false},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.folder);
    // The first case is the folder the book is copied from, so the existence check keeps it from
    // being copied onto itself.
    if (c.with_book && !fs::exists(c.folder / "source.epub")) fs::copy_file(calls.root / "source.epub", c.folder / "source.epub");
    EXPECT_EQ(util::is_editable_root(c.folder), c.editable) << c.folder;
  }
  // A source.epub that is a link could lead the engine's writes anywhere.
  const fs::path linked = data / "clippings" / "linked";
  // The link's target is a good book in an editable folder, so the refusal is due to the link and
  // not to what it leads to.
  fs::create_directories(linked);
  fs::create_symlink(calls.root / "source.epub", linked / "source.epub");
  EXPECT_FALSE(util::is_editable_root(linked));
  // A link to a folder elsewhere counts where it leads.
  fs::create_directory_symlink(calls.user_home.path() / "x", data / "clippings" / "away");
  // The target got its book in the loop above, so the folder is refused for its real place in the
  // home although its path runs through clippings.
  EXPECT_FALSE(util::is_editable_root(data / "clippings" / "away"));
}

TEST(ProofCommands, ChapterPicturesComeAsDataUrlsWithinTheirLimits) {
  Calls calls;
  // Exactly 4 MiB, 4,194,304 bytes. The "over" picture has one byte more.
  const std::string four_mib(4u << 20, 'x');
  // The small pictures hold different short texts, so the base64 in the reply shows which entry
  // was read.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/epub+zip"}, {"OEBPS/a.PNG", "png"},   {"OEBPS/b.jpeg", "jpg"},
      {"OEBPS/noext", "raw"},               {"OEBPS/c.TIFF", "tif"},  {"OEBPS/d.svg", "<svg/>"},
      {"OEBPS/a..b.png", "dots"},           {"OEBPS/empty.png", ""},  {"OEBPS/exact.gif", four_mib},
      {"OEBPS/over.gif", four_mib + "x"}};
  for (int i = 0; i < 8; ++i) entries.emplace_back("big/" + std::to_string(i) + ".webp", four_mib);
  const fs::path root = calls.dir.path() / "tarno" / "tarno-pdf-pics";
  fs::create_directories(root);
  testsupport::write_zip(root / "source.epub", entries);
  // Parses the reply into a type that keeps key order, which the sorting check below depends on.
  const auto images = [&](const json& hrefs, const std::string& epub_id = "") {
    return json::parse(calls.call("read_chapter_images", {{"root", root.string()}, {"epubId", epub_id}, {"hrefs", hrefs}}).text);
  };
  // Twelve names are asked for and five come back. The seven skipped are the path with "..", the
  // one with a leading slash, "a..b.png" for its two dots, the empty picture, the missing one, the
  // one with the wrong letter case and the one that is a byte too large. The malformed book id
  // does no harm because a folder is given.
  const json small = images({"OEBPS/a.PNG", "OEBPS/b.jpeg", "OEBPS/noext", "OEBPS/c.TIFF", "OEBPS/d.svg",
                             "OEBPS/../OEBPS/a.PNG", "/OEBPS/a.PNG", "OEBPS/a..b.png", "OEBPS/empty.png",
                             "OEBPS/missing.png", "oebps/a.PNG", "OEBPS/over.gif"},
                            "not-an-id");
  EXPECT_EQ(small["skipped"], 7);
  // The type follows the extension in any letter case, and a name without one is sent as JPEG.
  EXPECT_EQ(small["images"], json::parse(R"({
      "OEBPS/a.PNG": "data:image/png;base64,cG5n", "OEBPS/b.jpeg": "data:image/jpeg;base64,anBn",
      "OEBPS/c.TIFF": "data:image/tiff;base64,dGlm", "OEBPS/d.svg": "data:image/svg+xml;base64,PHN2Zy8+",
      "OEBPS/noext": "data:image/jpeg;base64,cmF3"})"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : small["images"].items()) keys.push_back(k);
  // Checks the order in the reply itself, which differs from the order of the request.
  EXPECT_TRUE(std::ranges::is_sorted(keys));

  // Eight pictures of 4 MiB spend the budget; a ninth of any size is skipped.
  json hrefs = json::array();
  for (int i = 0; i < 8; ++i) hrefs.push_back("big/" + std::to_string(i) + ".webp");
  hrefs.push_back("OEBPS/a.PNG");
  // Eight times 4 MiB is 32 MiB, so not even the three bytes of a.PNG fit any more.
  const json big = images(hrefs);
  EXPECT_EQ(big["images"].size(), 8u);
  EXPECT_EQ(big["skipped"], 1);
  // A picture of exactly the limit is accepted, so the limit is inclusive.
  EXPECT_EQ(images(json::array({"OEBPS/exact.gif"}))["images"].size(), 1u);
  // Asking for nothing is not an error: the reply has an empty object, not null.
  EXPECT_EQ(images(json::array())["images"], json::object());
  EXPECT_EQ(images(json::array())["skipped"], 0);
}

TEST(ProofCommands, ChapterPicturesRefuseWhatIsNoBook) {
  Calls calls;
  const fs::path away = calls.user_home.path() / "conv";
  fs::create_directories(away);
  fs::copy_file(calls.root / "source.epub", away / "source.epub");
  // In the right place and with a source.epub by name, so the folder check passes and the failure
  // comes from opening the book.
  const fs::path broken = calls.dir.path() / "tarno" / "tarno-pdf-broken";
  fs::create_directories(broken);
  testsupport::write_file(broken / "source.epub", "not a zip");
  struct Case {
    std::string root, epub_id;
    std::string error;
  };
  // Without a folder the id is checked, and an empty one is invalid. A well-formed id whose book
  // is not there gets the system's reason. With both given the folder decides, whereas the editing
  // commands refuse that combination.
  const Case cases[] = {
      {"", "", "invalid epub_id: "},
      {"", "0123456789AB", "invalid epub_id: 0123456789AB"},
      {away.string(), kBook, "not a folder Tarno may read"},
      {"", kBook, "cannot open the book: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls.call("read_chapter_images", {{"root", c.root}, {"epubId", c.epub_id}, {"hrefs", json::array()}}).text,
              c.error);
  }
  EXPECT_THAT(calls.call("read_chapter_images", {{"root", broken.string()}, {"epubId", ""}, {"hrefs", json::array()}}).text,
              testing::StartsWith("not a valid EPUB: "));
}

// The structure pass: the page's channel gets every tick in order before the reply, the
// request is built here, and the provider keys reach this run.
struct PassPage : Calls {
  std::mutex mutex;
  std::vector<std::string> ticks;
  // Collects the JSON of channel events and leaves out those without any. The sink keeps a pointer
  // to this object, and the lock covers events that come from another thread.
  PassPage() {
    shell->set_channel_sink([this](platform::ChannelEvent e) {
      std::lock_guard lock(mutex);
      if (!e.json.empty()) ticks.push_back(e.json);
    });
  }
  // Returns a copy, so a test can compare it while further events may still be added.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return ticks;
  }
};

const json kChannel = {{"__TARNO_CHANNEL__", 4}};

TEST(StructurePassCommand, TicksReachThePageInOrderBeforeTheReplyAndTheRequestIsBuiltHere) {
  PassPage page;
  // Of these five lines three become ticks. The engine's own line is ignored and the tick whose
  // "done" is text is dropped, while leading spaces and the missing newline at the end do no harm.
  ScopedEnv err("TARNO_TEST_STDERR",
                "TARNO-PROGRESS {\"phase\":\"structure\",\"done\":0,\"total\":2}\n"
                "a line of the engine's own\n"
                "TARNO-PROGRESS {\"phase\":\"structure\",\"done\":\"one\",\"total\":2}\n"
                "  TARNO-PROGRESS {\"phase\":\"structure\",\"done\":1,\"total\":2}\n"
                "TARNO-PROGRESS {\"phase\":\"structure\",\"done\":2,\"total\":2}");
  ScopedEnv out("TARNO_TEST_STDOUT", R"({"ok":true,"structure":{"joined":1,"changed":1},"chapters":[]})");
  // Saved before the runs so that the engine's environment can carry it; the key check in the loop
  // depends on it.
  ASSERT_TRUE(keychain::save_key("openai", "sk-test-structure"));
  const std::string root = page.root.string();
  struct Case {
    json args;
    std::vector<std::string> words;
    std::string request;
  };
  // The request is built from separate arguments: null chapter ids stay null and an empty list
  // stays empty, the order c2, c1 is kept, and the model " x " is not trimmed.
  const Case cases[] = {
      {{{"epubId", ""}, {"root", root}, {"model", " x "}, {"chapterIds", nullptr}, {"channel", kChannel}},
       {"structure-pass missing", "--epub-id missing", " missing", "--root missing", root + " exists", "{payload} exists"},
       R"({"chapter_ids":null,"model":" x "})"},
      {{{"epubId", kBook}, {"root", ""}, {"model", "gpt-5.4-mini"}, {"chapterIds", {"c2", "c1"}}, {"channel", kChannel}},
       {"structure-pass missing", "--epub-id missing", "0123456789ab missing", "--root missing", " missing",
        "{payload} exists"},
       R"({"chapter_ids":["c2","c1"],"model":"gpt-5.4-mini"})"},
      {{{"epubId", kBook}, {"root", ""}, {"model", "m"}, {"chapterIds", json::array()}, {"channel", kChannel}},
       {"structure-pass missing", "--epub-id missing", "0123456789ab missing", "--root missing", " missing",
        "{payload} exists"},
       R"({"chapter_ids":[],"model":"m"})"},
  };
  const std::regex payload_name(
      "tarno-structure-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json");
  for (const Case& c : cases) {
    fs::remove(page.args());
    fs::remove(page.dir.path() / "arg_files");
    fs::remove(page.keys());
    // Ticks pile up over the cases, three for each, so the third case begins at 6 and compares
    // only what was added since.
    const std::size_t before = page.seen().size();
    const auto answer = page.call("structure_pass", c.args);
    ASSERT_TRUE(answer.ok()) << answer.text;
    EXPECT_EQ(answer.text, R"({"chapters":[],"ok":true,"structure":{"changed":1,"joined":1}})");
    // Read straight after the call returns, with no waiting: a tick sent later than the reply
    // would be missing here.
    const auto ticks = page.seen();
    EXPECT_EQ(std::vector<std::string>(ticks.begin() + static_cast<std::ptrdiff_t>(before), ticks.end()),
              (std::vector<std::string>{R"({"phase":"structure","done":0,"total":2})",
                                        R"({"phase":"structure","done":1,"total":2})",
                                        R"({"phase":"structure","done":2,"total":2})"}));
    expect_run_words(page.args(), c.words, page.dir.path() / "tarno", payload_name, c.request);
    EXPECT_EQ(testsupport::read_file(page.dir.path() / "arg_files"), c.request + "\n");
    // One key was saved, so one name is expected in the record of this run.
    EXPECT_THAT(file_lines(page.keys()), testing::ElementsAre("OPENAI_API_KEY"));
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(page.dir.path() / "tarno", ec))
    EXPECT_FALSE(e.path().filename().string().starts_with("tarno-structure-")) << e.path();
}

TEST(StructurePassCommand, RefusesBeforeStagingOrStartingAnything) {
  PassPage page;
  const std::string root = page.root.string();
  const auto pass = [&](const std::string& epub_id, const std::string& r, const std::string& model) {
    return page.call("structure_pass", {{"epubId", epub_id}, {"root", r}, {"model", model}, {"chapterIds", nullptr},
                                        {"channel", kChannel}})
        .text;
  };
  struct Case {
    std::string epub_id, root, model, error;
  };
  // The source is checked before the model: the last case fails on both and reports the source. A
  // model of only spaces and tabs counts as none.
  const Case cases[] = {
      {"", "", "m", "give either a book or a conversion folder"},
      {kBook, root, "m", "give either a book or a conversion folder"},
      {"0123456789AB", "", "m", "invalid epub_id: 0123456789AB"},
      {"", (page.user_home.path()).string(), "m", "not a folder Tarno may edit"},
      {"", root, " \t ", "no model given"},
      {"", "", " ", "give either a book or a conversion folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(pass(c.epub_id, c.root, c.model), c.error) << c.model;
  EXPECT_TRUE(file_lines(page.args()).empty());
  {
    // From here on the engine does run or is at least tried, so the check for recorded words had
    // to come before this.
    ScopedEnv out("TARNO_TEST_STDOUT", "no json");
    EXPECT_THAT(pass("", root, "m"), testing::StartsWith("structure-pass returned invalid JSON: "));
  }
  {
    ScopedEnv missing("TARNO_SIDECAR", (page.dir.path() / "no-engine").string());
    EXPECT_EQ(pass("", root, "m"), "structure-pass spawn failed: No such file or directory (os error 2)");
  }
  std::error_code ec;
  // Covers the bad reply and the failed start at once: neither may leave its request file in the
  // private temp folder.
  for (const auto& e : fs::directory_iterator(page.dir.path() / "tarno", ec))
    EXPECT_FALSE(e.path().filename().string().starts_with("tarno-structure-")) << e.path();
  EXPECT_TRUE(page.seen().empty());
}

TEST(ProofCommands, WithTheRealEngineACorrectionReachesTheExportedBook) {
  Calls calls;
  // Replaces the scripted helper with the built engine, so the preview, edit and export below work
  // on the real book file.
  ScopedEnv engine("TARNO_SIDECAR", TARNO_SIDECAR_BIN);
  const std::string root = calls.root.string();
  const json view = json::parse(calls.call("get_source_preview", {{"root", root}}).text);
  ASSERT_TRUE(view["ok"]) << view.dump();
  // The two paragraphs of the fixture count as two blocks, the state the merge starts from.
  EXPECT_EQ(view["chapters"][0]["source_blocks"], 2);
  // The operation names its block by chapter, current text and which occurrence of that text,
  // counted from 0. Joining it with the next block turns "Broken para-" and "graph." into "Broken
  // paragraph.", without the hyphen.
  const json edited = json::parse(
      calls.call("edit_source", {{"epubId", ""}, {"root", root},
                                 {"opsJson", R"({"ops":[{"op":"merge_block","chapter_id":"c1","was":"Broken para-","occurrence":0}]})"}})
          .text);
  // Both values matter: no operation failed, and the edit was not taken back.
  EXPECT_EQ(edited["edit_failed"], 0);
  EXPECT_EQ(edited["reverted"], false);
  const fs::path out = calls.user_home.path() / "Fixed.epub";
  EXPECT_EQ(calls.call("export_source", {{"root", root}, {"outPath", out.string()}}).text,
            json({{"ok", true}, {"path", out.string()}}).dump());
  // Opens the exported file instead of trusting the reply, so the check covers the correction
  // having been saved in the source and then copied out.
  auto zip = util::ZipReader::open(out);
  ASSERT_TRUE(zip) << zip.error();
  const std::string chapter = *zip->read("OEBPS/text/c1.xhtml");
  EXPECT_NE(chapter.find("Broken paragraph."), std::string::npos) << chapter;
  EXPECT_THAT(calls.staged_files(), testing::IsEmpty());
}

}  // namespace

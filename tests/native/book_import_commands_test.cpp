/*
 * Calls the book import commands by name with a JSON body and compares the kind and text of each
 * answer. Commands that read a book or a picture work on files written to a temporary folder.
 * Those that start the engine find a shell script in its place through TARNO_SIDECAR; it appends
 * its arguments to a file and prints a reply chosen by the test, so a test sets the reply, makes
 * the call and then reads the arguments back. The environment must be set before the call that
 * depends on it. The check for editable folders is called directly as a function.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "book_import/chapters.hpp"
#include "common/conversion_folder.hpp"
#include "book_import/pictures.hpp"
#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "support/command_calls.hpp"
#include "support/epub_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using dispatcher_calls::Answers;
using dispatcher_calls::make_call;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// A stand-in engine: records its arguments, prints $TARNO_TEST_REPLY and fails.
struct ScriptEngine {
  // The order of the members matters: script and args are built from dir, and the environment
  // variables from those paths. With dir further down they would use it before it is constructed.
  TempDir dir;
  fs::path script = dir.path() / "engine.sh";
  fs::path args = dir.path() / "args";
  ScopedEnv program{"TARNO_SIDECAR", script.string()};
  ScopedEnv args_env{"TARNO_TEST_ARGS", args.string()};
  ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "data/state.db").string()};

  ScriptEngine() {
    // Each run adds one line with every argument in brackets, so an argument with a space in it
    // still shows as one. The exit status is 3 even when the reply is good JSON, so a test that
    // expects success also proves that the status does not decide the answer.
    testsupport::write_file(script,
                            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$TARNO_TEST_ARGS\"; done\n"
                            "echo >> \"$TARNO_TEST_ARGS\"\nprintf '%s' \"$TARNO_TEST_REPLY\"\nexit 3\n");
    // The script is started as a program of its own, which needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(dir.path() / "data");
  }
  // Runs pile up here until a test removes args. The tests that expect no run compare with an
  // empty string, so they count on read_file giving that for a file nobody wrote.
  std::string runs() const { return testsupport::read_file(args); }
};

using Calls = testsupport::CommandCalls;

TEST(BookImportCommands, ReadersAnswerThroughTheDispatcher) {
  TempDir dir;
  auto book = testsupport::novel(2, 100);
  // The region is dropped on the way: en-GB is answered as plain English.
  book.language = "en-GB";
  testsupport::write_epub(dir.path() / "b.epub", book);
  Calls calls;
  const auto language = calls.call("read_epub_language", {{"epubPath", (dir.path() / "b.epub").string()}});
  // The text of a good answer is JSON, hence the quotes around the name. A failed answer, as for
  // none.epub below, carries its message as bare text.
  EXPECT_EQ(language.text, "\"English\"");
  const auto stats = calls.call("read_epub_stats", {{"epubPath", (dir.path() / "b.epub").string()}});
  ASSERT_TRUE(stats.ok()) << stats.text;
  EXPECT_EQ(nlohmann::json::parse(stats.text)["chapter_count"], 8);
  const auto missing = calls.call("read_epub_stats", {{"epubPath", (dir.path() / "none.epub").string()}});
  EXPECT_EQ(missing.kind, lib::Answer::Kind::failed);
  EXPECT_EQ(missing.text, "cannot open EPUB: No such file or directory (os error 2)");
}

// What a path may name besides a book: each answers an error at once, so that no pool
// thread waits on a pipe or a device.
TEST(BookImportCommands, ReadersRefuseEverythingButARegularFileAtOnce) {
  using namespace std::chrono_literals;
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.epub";
  // No test opens the writing end, so an ordinary open for reading would block here for good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::write_file(dir.path() / "plain.epub", "plain text");
  fs::create_directories(dir.path() / "folder.epub");
  // The link's own name looks like a book, so the kind of file has to be judged at the link's
  // target. Reading /dev/zero would never come to an end.
  fs::create_symlink("/dev/zero", dir.path() / "zero.epub");
  struct Case {
    std::string path, error;
  };
  // The NUL is added through std::string(1, '\0') because a literal would end at it. The name of
  // 256 letters is one more than the 255 bytes a Linux file name may have, and so gives error 36.
  // For a text file the message names only the last part of the path, while the other messages
  // leave the path out.
  const Case cases[] = {
      {(dir.path() / "plain.epub").string(), "not a valid ZIP/EPUB: plain.epub is not a zip file"},
      {fifo.string(), "cannot open EPUB: not a regular file"},
      {(dir.path() / "folder.epub").string(), "cannot open EPUB: Is a directory (os error 21)"},
      {"/dev/zero", "cannot open EPUB: not a regular file"},
      {(dir.path() / "zero.epub").string(), "cannot open EPUB: not a regular file"},
      {(dir.path() / "plain.epub").string() + std::string(1, '\0') + "x",
       "cannot open EPUB: Invalid argument (os error 22)"},
      {(dir.path() / std::string(256, 'n')).string(), "cannot open EPUB: File name too long (os error 36)"},
  };
  Calls calls;
  for (const char* command : {"read_epub_language", "read_epub_stats"}) {
    for (const Case& c : cases) {
      const auto started = std::chrono::steady_clock::now();
      const auto answer = calls.call(command, {{"epubPath", c.path}});
      // The right error alone is not enough: a reader that first waits on the pipe, or reads the
      // device for a while, must fail the test too.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << command << " " << c.path;
      EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << command << " " << c.path;
      EXPECT_EQ(answer.text, c.error) << command;
    }
  }
}

// Queues twelve calls on a pipe and then one on a real book, without waiting in between. If each
// pipe call held its thread, the last call would never get one and its answer would be missing
// from the thirteen.
TEST(BookImportCommands, APoolFullOfPipesLeavesRoomForTheNextCall) {
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.epub";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::write_epub(dir.path() / "b.epub", testsupport::novel(1, 50));
  Calls calls;
  Answers answers;
  constexpr int kCalls = 12;  // several times the pool's threads
  for (int i = 0; i < kCalls; ++i) {
    auto c = make_call("read_epub_stats", nlohmann::json{{"epubPath", fifo.string()}}.dump(), answers.respond("pipe"));
    ASSERT_TRUE(calls.dispatcher.invoke_handler(c));
  }
  auto c = make_call("read_epub_stats", nlohmann::json{{"epubPath", (dir.path() / "b.epub").string()}}.dump(),
                     answers.respond("book"));
  ASSERT_TRUE(calls.dispatcher.invoke_handler(c));
  // The answers may arrive in another order than the calls were made, so each is recognised by the
  // tag given to respond and not by its position.
  const auto arrived = answers.wait(kCalls + 1);
  ASSERT_EQ(arrived.size(), static_cast<std::size_t>(kCalls + 1));
  for (const auto& a : arrived) EXPECT_EQ(a.answer.ok(), a.tag == "book") << a.answer.text;
}

TEST(BookImportCommands, AssessBookChecksTheIdAndTheSourceBeforeAnyEngineRuns) {
  ScriptEngine engine;
  // The book's folder exists but holds no source.epub, so the last case passes the id check and
  // fails at the next step.
  fs::create_directories(engine.dir.path() / "data/0123456789ab");
  Calls calls;
  struct Case {
    std::string id, error;
  };
  // An id is twelve lower-case hexadecimal digits. The cases break that by capital letters, by a
  // path that climbs out of the folder and by being one digit short, and the message repeats the
  // id as it was given.
  const Case cases[] = {
      {"0123456789AB", "invalid epub_id: 0123456789AB"},
      {"../456789abcd", "invalid epub_id: ../456789abcd"},
      {"0123456789a", "invalid epub_id: 0123456789a"},
      {"0123456789ab", "source.epub not found for 0123456789ab"},
  };
  for (const auto& c : cases) {
    const auto answer = calls.call("assess_book", {{"epubId", c.id}, {"skipBoilerplate", nullptr}});
    EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << c.id;
    EXPECT_EQ(answer.text, c.error);
  }
  EXPECT_EQ(engine.runs(), "") << "no engine may run";
}

// The engine would be started on the path cut at the NUL, another file than asked for.
TEST(BookImportCommands, AssessEpubRefusesAPathWithANulBeforeAnyEngineRuns) {
  ScriptEngine engine;
  // The path up to the NUL names a file that is really there, so an engine started on the cut path
  // would run and leave its arguments behind.
  testsupport::write_file(engine.dir.path() / "a.epub", "book");
  Calls calls;
  const std::string path = (engine.dir.path() / "a.epub").string() + std::string(1, '\0') + "x.epub";
  const auto answer = calls.call("assess_epub", {{"epubPath", path}, {"skipBoilerplate", nullptr}});
  EXPECT_EQ(answer.kind, lib::Answer::Kind::failed);
  EXPECT_EQ(answer.text, "assess spawn failed: Invalid argument (os error 22)");
  EXPECT_EQ(engine.runs(), "") << "no engine may run";
}

TEST(BookImportCommands, AssessAnswersTheEnginesJsonUnchanged) {
  ScriptEngine engine;
  const fs::path source = engine.dir.path() / "data/0123456789ab/source.epub";
  testsupport::write_file(source, "book");
  Calls calls;
  struct Case {
    std::string command;
    nlohmann::json body;
    std::string reply;  // what the engine prints
    bool ok;
    std::string answer;  // the answer's text
    std::string args;    // the arguments the engine got
  };
  const std::string path = "/books/a book.epub";
  // Only the white space around the reply is trimmed; its members keep their order, z before a, so
  // the text is not written anew from a sorted object. A reply with ok false is still a good
  // answer, because only the JSON's form is checked. A log line before the JSON, a second document
  // after it or an empty reply makes it invalid. Only skipBoilerplate false adds an argument;
  // true, null and a missing member add none.
  const Case cases[] = {
      {"assess_epub", {{"epubPath", path}, {"skipBoilerplate", nullptr}},
       "\n  {\"ok\":true,\"report\":{\"verdict\":\"purple\",\"z\":1,\"a\":2}}  \n\n", true,
       R"({"ok":true,"report":{"verdict":"purple","z":1,"a":2}})", "[assess][" + path + "]\n"},
      {"assess_epub", {{"epubPath", path}, {"skipBoilerplate", false}}, R"({"ok":false,"error":"bad book"})", true,
       R"({"ok":false,"error":"bad book"})", "[assess][" + path + "][--no-skip-boilerplate]\n"},
      {"assess_epub", {{"epubPath", path}, {"skipBoilerplate", true}}, "log line\n{\"ok\":true}", false,
       "assess returned invalid JSON: ", "[assess][" + path + "]\n"},
      {"assess_epub", {{"epubPath", path}}, "{\"ok\":true}\n{\"ok\":true}", false, "assess returned invalid JSON: ",
       "[assess][" + path + "]\n"},
      {"assess_epub", {{"epubPath", path}}, "", false, "assess returned invalid JSON: ", "[assess][" + path + "]\n"},
      {"assess_book", {{"epubId", "0123456789ab"}}, R"({"ok":true})", true, R"({"ok":true})",
       "[assess][" + source.string() + "]\n"},
  };
  for (const auto& c : cases) {
    ScopedEnv reply("TARNO_TEST_REPLY", c.reply);
    // The script appends, so without this the lines of earlier cases would be compared too.
    fs::remove(engine.args);
    const auto answer = calls.call(c.command, c.body);
    EXPECT_EQ(answer.ok(), c.ok) << c.reply << " -> " << answer.text;
    if (c.ok) {
      EXPECT_EQ(answer.text, c.answer);
    } else {
      // Only the fixed start is compared, since the reason after the colon varies with the reply.
      EXPECT_TRUE(answer.text.starts_with(c.answer)) << answer.text;
    }
    EXPECT_EQ(engine.runs(), c.args);
  }
}

TEST(BookImportCommands, APictureIsReadAsADataUrlByItsNameAndItsContent) {
  TempDir dir;
  // The length is given because the bytes contain NULs, at which a plain literal would be cut: 8
  // bytes of signature, 4 of length and 4 of name make 16.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    std::string name;
    std::string bytes;
    std::string answer;  // the data URL's start, or the error
  };
  // The name's ending, in either letter case, chooses the media type, and the content only decides
  // whether the file passes: PNG bytes named photo.JPG become image/jpeg. An SVG may start with
  // blank lines or an XML declaration but not with a byte order mark. The name .png counts as an
  // ending, although std::filesystem would call it a stem. The limit is 4 MiB inclusive: 4194304
  // bytes are taken, 4194305 are refused.
  const Case cases[] = {
      {"photo.JPG", png, "data:image/jpeg;base64,iVBORw0KGgo"},
      {"notes.png", "just some text", "that file is not a picture"},
      {"drawing.svg", "\n\n  <svg xmlns=\"http://www.w3.org/2000/svg\"/>", "data:image/svg+xml;base64,"},
      {"bom.svg", "\xEF\xBB\xBF<svg/>", "that file is not a picture"},
      {"data.svg", "<?xml version=\"1.0\"?><data/>", "data:image/svg+xml;base64,"},
      {"clip.avif", std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16), "data:image/avif;base64,"},
      {"scan.tiff", std::string("II*\0rest", 8), "data:image/tiff;base64,"},
      {"a.png", "", "that file is not a picture"},
      {"b.bmp", "BM", "data:image/bmp;base64,Qk0="},
      {"c.gif", "G", "that file is not a picture"},
      {".png", png, "data:image/png;base64,"},
      {"exact.png", png + std::string((4u << 20) - png.size(), '\0'), "data:image/png;base64,"},
      {"over.png", png + std::string((4u << 20) - png.size() + 1, '\0'), "that picture is too large to include"},
  };
  Calls calls;
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    testsupport::write_file(path, c.bytes);
    const auto answer = calls.call("read_picture_data_url", {{"path", path.string()}});
    // The expected text also says which outcome is meant: whatever does not start with data: is
    // the whole error message.
    if (!c.answer.starts_with("data:")) {
      EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << c.name;
      EXPECT_EQ(answer.text, c.answer) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.text;
    const auto reply = nlohmann::json::parse(answer.text);
    EXPECT_TRUE(reply["data_url"].get<std::string>().starts_with(c.answer)) << c.name;
    EXPECT_EQ(reply["name"], c.name);
    EXPECT_EQ(reply.begin().key(), "data_url") << "the reply's fields in order";
  }
  const auto missing = calls.call("read_picture_data_url", {{"path", (dir.path() / "gone.png").string()}});
  EXPECT_EQ(missing.text, "cannot read that picture: No such file or directory (os error 2)");
  testsupport::write_file(dir.path() / "story.txt", "text");
  EXPECT_EQ(calls.call("read_picture_data_url", {{"path", (dir.path() / "story.txt").string()}}).text,
            "that file is not a picture");
}

// The folders Tarno made itself: inside the private temp folder at any depth, or right
// inside the data folder's clippings or bound.
TEST(BookImportCommands, OnlyConversionFoldersMayBeEdited) {
  TempDir dir;
  ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "data/state.db").string()};
  // The private temp folder is the tarno folder inside XDG_RUNTIME_DIR, here run/tarno.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
  fs::create_directories(dir.path() / "run");
  const fs::path temp = dir.path() / "run/tarno";
  // Writes the book and hands the folder back, so the table below can create its folders while it
  // is being filled. All of them exist before the first check runs.
  const auto book = [](const fs::path& folder) {
    testsupport::write_file(folder / "source.epub", "book");
    return folder;
  };
  fs::create_directories(temp);
  // A root reached through this link must be resolved before it is compared, as its text does not
  // lie under run/tarno.
  fs::create_directory_symlink(temp, dir.path() / "temp-link");
  book(temp / "pdf-1");
  fs::create_directories(dir.path() / "data/clippings/a1/inner");
  fs::create_directories(dir.path() / "elsewhere/x");
  // A folder with the book's name, so that a check for mere existence would wrongly let b1 pass.
  fs::create_directories(dir.path() / "data/bound/b1/source.epub");
  struct Case {
    fs::path root;
    bool editable;
  };
  // The folder a1/inner has its book but lies one level too deep under clippings, while depth does
  // not matter in the temp folder. The name run/tarno-other begins with the same letters as
  // run/tarno, so the comparison must go by whole path parts.
  const Case cases[] = {
      {book(dir.path() / "data/clippings/a1"), true},
      {book(dir.path() / "data/clippings/a1/inner"), false},
      {book(dir.path() / "data/bound/b2"), true},
      {dir.path() / "data/bound/b1", false},  // its source.epub is a folder
      {book(temp / "deep/er/still"), true},
      {dir.path() / "temp-link/pdf-1", true},
      {book(dir.path() / "elsewhere/x"), false},
      {book(dir.path() / "run/tarno-other"), false},
      {temp / "nothing-here", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::is_editable_root(c.root), c.editable) << c.root;
}

TEST(BookImportCommands, ResplitStagesTheBoundariesForTheEngineAndRemovesThemAfter) {
  ScriptEngine engine;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", engine.dir.path().string()};
  // Here the script also copies the staged file, its third argument after the command and the
  // folder, and then prints that file's mode. It has to happen during the run, because the file is
  // gone once the call has answered.
  testsupport::write_file(engine.script,
                          "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$TARNO_TEST_ARGS\"; done\n"
                          "echo >> \"$TARNO_TEST_ARGS\"\ncat \"$3\" >> \"$TARNO_TEST_ARGS\"\n"
                          "stat -c '%a' \"$3\" >> \"$TARNO_TEST_ARGS\"\nprintf '%s' \"$TARNO_TEST_REPLY\"\n");
  const fs::path root = engine.dir.path() / "data/clippings/a1";
  testsupport::write_file(root / "source.epub", "book");
  const fs::path temp = engine.dir.path() / "tarno";
  const std::string boundaries = R"({"boundaries":[{"block_index":3,"title":"One","kind":"heading","anchor":""}]})";
  Calls calls;
  // One good and one bad reply, since the staged file must be removed on both ways out.
  for (const std::string& reply : {std::string(R"({"ok":true,"chapters":2,"error":null,"reason":null})"), std::string("not json")}) {
    ScopedEnv said("TARNO_TEST_REPLY", reply);
    fs::remove(engine.args);
    const auto answer = calls.call("resplit_book", {{"root", root.string()}, {"boundariesJson", boundaries}});
    EXPECT_EQ(answer.ok(), reply != "not json") << answer.text;
    const std::string runs = engine.runs();
    EXPECT_TRUE(runs.starts_with("[resplit][" + root.string() + "][" + (temp / "tarno-resplit-").string())) << runs;
    // The mode follows the boundaries without a line break, which shows that the staged file holds
    // the given text and nothing after it.
    EXPECT_NE(runs.find("\n" + boundaries + "600\n"), std::string::npos) << "byte for byte, mode 0600: " << runs;
    for (const auto& entry : fs::directory_iterator(temp))
      EXPECT_FALSE(entry.path().filename().string().starts_with("tarno-resplit-")) << entry.path();
  }
  fs::remove(engine.args);
  // An empty root, and the data folder itself, which only contains the folders that may be edited.
  for (const std::string& bad : {std::string(), (engine.dir.path() / "data").string()}) {
    const auto refused = calls.call("resplit_book", {{"root", bad}, {"boundariesJson", boundaries}});
    EXPECT_EQ(refused.kind, lib::Answer::Kind::failed);
    EXPECT_EQ(refused.text, "not a folder Tarno may edit");
  }
  EXPECT_EQ(engine.runs(), "") << "no engine ran for a refused folder";
}

TEST(BookImportCommands, ChapterDetectionRunsTheEngineWithTheBookAndTheModel) {
  ScriptEngine engine;
  ScopedEnv said("TARNO_TEST_REPLY", R"({"ok":true,"boundaries":[{"block_index":4,"title":"Two"}],"error":null})");
  Calls calls;
  // The path with its space and the model with its leading dash each reach the engine as one
  // unchanged argument. The test creates no such book: the command leaves it to the engine to open
  // the path.
  const auto answer = calls.call("get_chapter_detection", {{"epubPath", "/books/a b.epub"}, {"model", "-x"}});
  ASSERT_TRUE(answer.ok()) << answer.text;
  EXPECT_EQ(answer.text, R"({"ok":true,"boundaries":[{"block_index":4,"title":"Two"}],"error":null})");
  EXPECT_EQ(engine.runs(), "[detect-chapters][/books/a b.epub][--model][-x]\n");
}

}  // namespace

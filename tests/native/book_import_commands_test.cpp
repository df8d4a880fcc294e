#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
  TempDir dir;
  fs::path script = dir.path() / "engine.sh";
  fs::path args = dir.path() / "args";
  ScopedEnv program{"TARNO_SIDECAR", script.string()};
  ScopedEnv args_env{"TARNO_TEST_ARGS", args.string()};
  ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "data/state.db").string()};

  ScriptEngine() {
    testsupport::write_file(script,
                            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$TARNO_TEST_ARGS\"; done\n"
                            "echo >> \"$TARNO_TEST_ARGS\"\nprintf '%s' \"$TARNO_TEST_REPLY\"\nexit 3\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(dir.path() / "data");
  }
  std::string runs() const { return testsupport::read_file(args); }
};

using Calls = testsupport::CommandCalls;

TEST(BookImportCommands, ReadersAnswerThroughTheDispatcher) {
  TempDir dir;
  auto book = testsupport::novel(2, 100);
  book.language = "en-GB";
  testsupport::write_epub(dir.path() / "b.epub", book);
  Calls calls;
  const auto language = calls.call("read_epub_language", {{"epubPath", (dir.path() / "b.epub").string()}});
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
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::write_file(dir.path() / "plain.epub", "plain text");
  fs::create_directories(dir.path() / "folder.epub");
  fs::create_symlink("/dev/zero", dir.path() / "zero.epub");
  struct Case {
    std::string path, error;
  };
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
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << command << " " << c.path;
      EXPECT_EQ(answer.kind, lib::Answer::Kind::failed) << command << " " << c.path;
      EXPECT_EQ(answer.text, c.error) << command;
    }
  }
}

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
  const auto arrived = answers.wait(kCalls + 1);
  ASSERT_EQ(arrived.size(), static_cast<std::size_t>(kCalls + 1));
  for (const auto& a : arrived) EXPECT_EQ(a.answer.ok(), a.tag == "book") << a.answer.text;
}

TEST(BookImportCommands, AssessBookChecksTheIdAndTheSourceBeforeAnyEngineRuns) {
  ScriptEngine engine;
  fs::create_directories(engine.dir.path() / "data/0123456789ab");
  Calls calls;
  struct Case {
    std::string id, error;
  };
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
    fs::remove(engine.args);
    const auto answer = calls.call(c.command, c.body);
    EXPECT_EQ(answer.ok(), c.ok) << c.reply << " -> " << answer.text;
    if (c.ok) {
      EXPECT_EQ(answer.text, c.answer);
    } else {
      EXPECT_TRUE(answer.text.starts_with(c.answer)) << answer.text;
    }
    EXPECT_EQ(engine.runs(), c.args);
  }
}

}  // namespace

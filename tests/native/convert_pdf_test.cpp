// The PDF conversion command: its engine arguments, the progress ticks it relays to
// the page's channel, and the ways a run ends early (Cancel, an engine gone quiet).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "book_import/convert_pdf.hpp"
#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/scripted_shell.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using book_import::ConvertPdfRequest;
using dispatcher_calls::Answers;
using dispatcher_calls::make_call;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Without a mode the engine gets "book", and mode names are compared with their case. A hyphen
// choice of false drops the model and passes --no-hyphen-repair. A model of only spaces counts as
// none, but one with spaces around it is passed on untrimmed.
TEST(ConvertPdfArgs, TheEngineGetsTheModeAndTheHyphenChoice) {
  struct Case {
    ConvertPdfRequest request;
    std::vector<std::string> args;  // empty: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {{"/b.pdf", std::nullopt, std::nullopt, std::nullopt}, {"/b.pdf", "--mode", "book"}, ""},
      {{"/b.pdf", "article", std::nullopt, "gpt-5.4-mini"},
       {"/b.pdf", "--mode", "article", "--hyphen-model", "gpt-5.4-mini"}, ""},
      {{"/b.pdf", "magazine", true, "  gpt-5.4-mini "},
       {"/b.pdf", "--mode", "magazine", "--hyphen-model", "  gpt-5.4-mini "}, ""},
      {{"/b.pdf", "book", false, "gpt-5.4-mini"}, {"/b.pdf", "--mode", "book", "--no-hyphen-repair"}, ""},
      {{"/b.pdf", "book", true, " \t "}, {"/b.pdf", "--mode", "book"}, ""},
      {{"/b.pdf", "Book", std::nullopt, std::nullopt}, {},
       "unknown mode \"Book\" \u2014 expected book, article or magazine"},
      {{"/b.pdf", "", std::nullopt, std::nullopt}, {}, "unknown mode \"\" \u2014 expected book, article or magazine"},
  };
  for (const Case& c : cases) {
    const auto args = book_import::convert_pdf_args(c.request);
    // Accepted requests always carry at least the path and the mode, so an empty list can stand
    // for a refusal.
    if (c.args.empty()) {
      ASSERT_FALSE(args) << c.request.mode.value_or("-");
      EXPECT_EQ(args.error(), c.error);
    } else {
      ASSERT_TRUE(args) << args.error();
      EXPECT_EQ(*args, c.args);
    }
  }
}

// A stand-in engine written as a shell script; `exec` so that a kill reaches the
// program that holds the pipes.
struct ScriptEngine {
  // Comes first because the paths and variables below are built from it, and members are
  // initialised in the order they are declared.
  TempDir dir;
  fs::path script = dir.path() / "engine.sh";
  // The script's own record: each run appends one line with every argument in brackets. While the
  // file is missing, no engine has run.
  fs::path started = dir.path() / "started";
  ScopedEnv program{"TARNO_SIDECAR", script.string()};
  ScopedEnv db{"TARNO_STATE_DB", (dir.path() / "data/state.db").string()};
  ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  // Names a socket that is not there, so the run cannot reach the desktop's real session bus.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};

  // The engine's private temp folder: TMPDIR, as the core sets it.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};

  // Puts the recording of the arguments before `body`, so a run is noted even when the body blocks
  // or is killed. Each argument is quoted in the loop, which keeps a path with spaces in one pair
  // of brackets.
  explicit ScriptEngine(const std::string& body) {
    testsupport::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" + started.string() +
                                        "'; done\necho >> '" + started.string() + "'\n" + body);
    // The file is started as a program and therefore needs the execute bit, which is set once it
    // has been written.
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(dir.path() / "data");
  }
};

// The page's side of the command: its answer and every message of its channel, in
// the order the shell delivered them.
struct Page {
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::Runtime runtime{2, 2};
  lib::ManagedStates states;
  // Declared after the shell, the runtime and the states, since it is handed pointers to them and
  // they must exist first.
  lib::Dispatcher dispatcher{lib::application_command_set(), lib::Services{shell, &states, &runtime}};
  std::mutex mutex;
  std::vector<std::string> seen;

  Page() {
    // Messages can arrive on another thread while a test reads `seen`, so both sides take the
    // mutex. Messages without JSON are left out, and the index is kept so that the order and any
    // gap show.
    shell->set_channel_sink([this](platform::ChannelEvent e) {
      std::lock_guard lock(mutex);
      if (!e.json.empty()) seen.push_back(fmt::format("tick {} {}", e.index, e.json));
    });
  }
  // Sends one command and waits for the first answer in `answers`. A missing answer comes back as
  // a failed one with the text "no answer", so the caller's checks fail instead of reading an
  // empty list. EXPECT is used because ASSERT cannot leave a function that returns a value.
  lib::Answer call(const std::string& name, const nlohmann::json& body, Answers& answers) {
    auto c = make_call(name, body.dump(), answers.respond());
    EXPECT_TRUE(dispatcher.invoke_handler(c));
    auto arrived = answers.wait(1);
    return arrived.empty() ? lib::Answer{lib::Answer::Kind::failed, "no answer"} : arrived.front().answer;
  }
  // Uses a collector of its own, so a cancel call's answer cannot be mistaken for that of a
  // conversion still running.
  lib::Answer call(const std::string& name, const nlohmann::json& body) {
    Answers answers;
    return call(name, body, answers);
  }
};

const nlohmann::json kChannel = {{"__TARNO_CHANNEL__", 9}};

// Progress comes on stderr and the reply on stdout. The warning between the ticks is not relayed
// and uses up no index: the three ticks arrive as 0, 1 and 2. The reply's JSON must come back byte
// for byte.
TEST(ConvertPdfCommand, TicksReachTheChannelInOrderAndTheReplyIsAnsweredUnchanged) {
  ScriptEngine engine(
      "printf 'TARNO-PROGRESS {\"phase\":\"reading\",\"done\":1,\"total\":3}\\n"
      "poppler: a warning about fonts\\n"
      "TARNO-PROGRESS {\"phase\":\"reading\",\"done\":2,\"total\":3}\\n"
      "TARNO-PROGRESS {\"phase\":\"reading\",\"done\":3,\"total\":3}\\n' >&2\n"
      "printf '{\"ok\":true,\"epub_path\":\"/t/source.epub\",\"hyphens_repaired\":4}'\n");
  Page page;
  const auto answer = page.call("convert_pdf", {{"pdfPath", "/books/a b.pdf"}, {"channel", kChannel}});
  ASSERT_EQ(answer.kind, lib::Answer::Kind::value) << answer.text;
  EXPECT_EQ(answer.text, R"({"ok":true,"epub_path":"/t/source.epub","hyphens_repaired":4})");
  EXPECT_THAT(page.seen, testing::ElementsAre(R"(tick 0 {"phase":"reading","done":1,"total":3})",
                                              R"(tick 1 {"phase":"reading","done":2,"total":3})",
                                              R"(tick 2 {"phase":"reading","done":3,"total":3})"));
  EXPECT_EQ(testsupport::read_file(engine.started), "[convert-pdf][/books/a b.pdf][--mode][book]\n");

  // Refused by the mode check before a process is started, so the record below still holds only
  // the first run.
  const auto refused = page.call("convert_pdf", {{"pdfPath", "/b.pdf"}, {"mode", "Book"}, {"channel", kChannel}});
  EXPECT_EQ(refused.kind, lib::Answer::Kind::failed);
  EXPECT_EQ(refused.text, "unknown mode \"Book\" \u2014 expected book, article or magazine");
  EXPECT_EQ(testsupport::read_file(engine.started), "[convert-pdf][/books/a b.pdf][--mode][book]\n")
      << "a refused mode runs nothing";
}

TEST(ConvertPdfCommand, CancelEndsTheEngineRunAndSaysSo) {
  // The tick goes out before the script turns into sleep, which tells the test that the engine is
  // running and can be cancelled.
  ScriptEngine engine("printf 'TARNO-PROGRESS {\"phase\":\"reading\",\"done\":1,\"total\":9}\\n' >&2\nexec sleep 600\n");
  Page page;
  Answers answers;
  auto c = make_call("convert_pdf", nlohmann::json{{"pdfPath", "/b.pdf"}, {"channel", kChannel}}.dump(),
                     answers.respond());
  ASSERT_TRUE(page.dispatcher.invoke_handler(c));
  // Cancel once the engine has reported its first page.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;; std::this_thread::sleep_for(5ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine never started";
    // The lock belongs to the loop body and is released before the 5ms sleep, so the sink can add
    // its message in between.
    std::lock_guard lock(page.mutex);
    if (!page.seen.empty()) break;
  }
  // "true" says that a run was there to cancel. The conversion's own answer arrives separately, in
  // `answers`.
  EXPECT_EQ(page.call("cancel_convert_pdf", nlohmann::json::object()).text, "true");
  const auto arrived = answers.wait(1);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived.front().answer.kind, lib::Answer::Kind::failed);
  EXPECT_EQ(arrived.front().answer.text, "convert-pdf was cancelled");
  EXPECT_EQ(page.call("cancel_convert_pdf", nlohmann::json::object()).text, "false") << "nothing runs any more";
}

// The engine prints nothing at all, so the quiet time, cut to 1s here, runs out. The lower bound
// on the elapsed time catches an engine that is given up too early.
TEST(ConvertPdfCommand, AnEngineThatGoesQuietEndsWithAClearError) {
  ScriptEngine engine("exec sleep 600\n");
  const auto started = std::chrono::steady_clock::now();
  const auto answer = book_import::convert_pdf({"/b.pdf", std::nullopt, std::nullopt, std::nullopt}, [](const auto&) {}, 1s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "convert-pdf stopped: no sign of progress for 1 seconds");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST(ConvertPdfCommand, APipeOrAFolderAsThePdfIsRefusedWithoutStartingTheEngine) {
  ScriptEngine engine("printf '{\"ok\":true}'\n");
  const fs::path pipe = engine.dir.path() / "pipe.pdf";
  // A pipe nobody writes to would block whoever opens it for reading, so the kind of file has to
  // be checked before anything opens it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& path : {pipe, engine.dir.path()}) {
    const auto answer =
        book_import::convert_pdf({path.string(), std::nullopt, std::nullopt, std::nullopt}, [](const auto&) {});
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "\"" + path.string() + "\" is not a regular file");
  }
  // The script creates this file as its first act, so its absence shows that the refusal came
  // before the start.
  EXPECT_FALSE(fs::exists(engine.started)) << "no engine ran";
}

TEST(ConvertPdfCommand, ACancelledConversionLeavesNoFolderBehind) {
  // As the engine does: the conversion folder marked and locked while it is written.
  ScriptEngine engine(
      "d=\"$TMPDIR/tarno-pdf-cancelled\"; mkdir \"$d\" && echo part > \"$d/source.epub\"\n"
      "exec 9>\"$d/.converting\"; flock 9\n"
      "printf 'TARNO-PROGRESS {\"phase\":\"reading\",\"done\":1,\"total\":9}\\n' >&2\nexec sleep 600\n");
  // A finished conversion of earlier stays: the page still reads it.
  const fs::path finished = engine.dir.path() / "tarno/tarno-pdf-finished";
  // This folder carries no .converting mark, which sets it apart from the cancelled one. It lies
  // in the same temp folder, so a clean-up that took too much would remove it.
  fs::create_directories(finished);
  testsupport::write_file(finished / "source.epub", "book");

  Page page;
  Answers answers;
  auto c = make_call("convert_pdf", nlohmann::json{{"pdfPath", engine.script.string()}, {"channel", kChannel}}.dump(),
                     answers.respond());
  ASSERT_TRUE(page.dispatcher.invoke_handler(c));
  for (auto deadline = std::chrono::steady_clock::now() + 30s;; std::this_thread::sleep_for(5ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine never started";
    std::lock_guard lock(page.mutex);
    if (!page.seen.empty()) break;
  }
  // The script prints its tick only after it has written and locked the folder, so the folder must
  // be there once the tick is seen. Without this check the test could pass with no folder ever
  // made.
  ASSERT_TRUE(fs::exists(engine.dir.path() / "tarno/tarno-pdf-cancelled/source.epub"));
  EXPECT_EQ(page.call("cancel_convert_pdf", nlohmann::json::object()).text, "true");
  const auto arrived = answers.wait(1);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived.front().answer.text, "convert-pdf was cancelled");
  // Checked right after the answer without waiting, so the folder must be gone before the page is
  // told of the cancel.
  EXPECT_FALSE(fs::exists(engine.dir.path() / "tarno/tarno-pdf-cancelled"));
  EXPECT_TRUE(fs::exists(finished / "source.epub"));
}

// The script writes the variable to a file beside itself, found through $0. convert_pdf is called
// directly here, so the expected process is the test's own.
TEST(ConvertPdfCommand, TheEngineIsToldWhichProcessItMustNotOutlive) {
  ScriptEngine engine("printf '%s' \"$TARNO_PARENT_PID\" > \"$(dirname \"$0\")/parent\"\nprintf '{\"ok\":true}'\n");
  const auto answer = book_import::convert_pdf({engine.script.string(), std::nullopt, std::nullopt, std::nullopt},
                                               [](const auto&) {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(testsupport::read_file(engine.dir.path() / "parent"), std::to_string(::getpid()));
}

}  // namespace

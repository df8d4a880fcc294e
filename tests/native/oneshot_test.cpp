/*
 * Runs the one-shot engine calls against a scripted engine and checks what comes back. Environment
 * variables, set before each run, decide what the script prints and its exit status. Progress
 * lines on stderr are parsed into ticks and handed to a callback, while stdout has to hold the
 * single JSON document that becomes the answer. Staged input files are moved into the run, which
 * keeps them on disk while the engine works and removes them at the end.
 */
#include "sidecar/oneshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "keychain/keychain.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "platform/channel.hpp"
#include "platform/scripted_shell.hpp"
#include "support/engine_script.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testsupport::EngineScript;
using testsupport::file_lines;
using testsupport::ScopedEnv;
using Tick = sidecar::PdfConvertProgress;

// The scripted engine answers as its environment says; the subcommand is its mode.
struct OneshotScript : EngineScript {
  // Staged files land in a "tarno" folder below this directory, so they stay inside the test's own
  // temporary tree. The base class is constructed first, which is why dir can already be used
  // here.
  ScopedEnv private_temp{"XDG_RUNTIME_DIR", dir.path().string()};
  // Has to name the same file as args(), from which the tests read what the script noted about its
  // arguments.
  ScopedEnv args_env{"TARNO_TEST_ARGS", (dir.path() / "args").string()};
  fs::path args() const { return dir.path() / "args"; }
};

TEST(ParseProgressTicks, OnlyWellFormedUpperCaseLinesCount) {
  struct Case {
    std::string text;
    std::vector<Tick> ticks;
  };
  // Leading blanks, a carriage return, extra keys, any key order and negative numbers are
  // accepted. The marker must be upper case with a space after it, followed by exactly one object.
  // A missing total, a fractional 1.5, a repeated done (even with the same value) or trailing text
  // drops the line. In the last row noise is skipped and the final line counts without a newline,
  // giving three ticks.
  const Case cases[] = {
      {"   TARNO-PROGRESS {\"phase\":\"ocr\",\"done\":3,\"total\":10}", {{"ocr", 3, 10}}},
      {"TARNO-PROGRESS {\"total\":2,\"extra\":[1],\"done\":-1,\"phase\":\"x\"}\r\n", {{"x", -1, 2}}},
      {"TARNO-PROGRESS", {}},
      {"TARNO-PROGRESS{\"phase\":\"a\",\"done\":1,\"total\":2}", {}},
      {"tarno-progress {\"phase\":\"a\",\"done\":1,\"total\":2}", {}},
      {"TARNO-PROGRESS not json", {}},
      {"TARNO-PROGRESS {\"phase\":\"a\",\"done\":1}", {}},
      {"TARNO-PROGRESS {\"phase\":\"a\",\"done\":1.5,\"total\":2}", {}},
      {"TARNO-PROGRESS {\"phase\":\"a\",\"done\":1,\"total\":2,\"done\":1}", {}},
      {"TARNO-PROGRESS {\"phase\":\"a\",\"done\":1,\"total\":2} trailing", {}},
      {"TARNO-PROGRESS [1,2,3]", {}},
      {"warming up\nTARNO-PROGRESS {\"phase\":\"a\",\"done\":1,\"total\":3}\nnoise\n"
       "TARNO-PROGRESS {\"phase\":\"a\",\"done\":2,\"total\":3}\nTARNO-PROGRESS {\"phase\":\"b\",\"done\":3,\"total\":3}",
       {{"a", 1, 3}, {"a", 2, 3}, {"b", 3, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sidecar::parse_progress_ticks(c.text), c.ticks) << c.text;
  // Pins the key order of a serialised tick, which the streaming test below relies on when it
  // compares text.
  EXPECT_EQ(nlohmann::ordered_json(Tick{"ocr", 3, 10}).dump(), R"({"phase":"ocr","done":3,"total":10})");
}

TEST(RunOneshot, AnswersTheOneJsonDocumentOrTheExactFailure) {
  struct Case {
    std::string stdout_text;
    std::string exit_code;
    std::string answer;  // the JSON, or the start of the error
    bool ok;
  };
  // Blanks around the document are fine, but empty output and a second document are both errors.
  // The second row also shows that keys keep the engine's order, with z before a.
  const Case cases[] = {
      {"  {\"ok\":true}  \n", "0", R"({"ok":true})", true},
      {"{\"z\":1,\"a\":[2]}", "3", R"({"z":1,"a":[2]})", true},  // the exit status is not looked at
      {"", "0", "oneshot-script returned invalid JSON: [json.exception.parse_error.101]", false},
      {"{\"a\":1}\n{\"b\":2}\n", "0", "oneshot-script returned invalid JSON: ", false},
  };
  for (const Case& c : cases) {
    OneshotScript engine;
    ScopedEnv out("TARNO_TEST_STDOUT", c.stdout_text);
    ScopedEnv code("TARNO_TEST_EXIT", c.exit_code);
    const auto answer = sidecar::run_oneshot("oneshot-script", {"--flag"}, false);
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), c.answer);
    } else {
      ASSERT_FALSE(answer);
      // Only the start is compared, because the rest of the message is the JSON library's own
      // wording.
      EXPECT_THAT(answer.error(), testing::StartsWith(c.answer));
    }
  }
  OneshotScript engine;
  // Nothing exists at this path, so the start itself fails and the error carries the subcommand
  // and the system's reason.
  ScopedEnv missing("TARNO_SIDECAR", (engine.dir.path() / "no-engine").string());
  EXPECT_EQ(sidecar::run_oneshot("assess", {}, false).error(),
            "assess spawn failed: No such file or directory (os error 2)");
}

TEST(RunOneshot, KeysOnlyWhenAsked) {
  OneshotScript engine;
  // With a key stored, the two runs differ only in the last argument. The script notes one line
  // per run: empty for the first, the variable's name for the second.
  ASSERT_TRUE(keychain::save_key("gemini", "g-secret"));
  ScopedEnv out("TARNO_TEST_STDOUT", "{}");
  ASSERT_TRUE(sidecar::run_oneshot("oneshot-script", {}, false));
  ASSERT_TRUE(sidecar::run_oneshot("oneshot-script", {}, true));
  EXPECT_THAT(file_lines(engine.keys()), ElementsAre("", "GEMINI_API_KEY"));
}

TEST(StagedFile, PrivateWhileTheRunLastsAndGoneAfterwards) {
  OneshotScript engine;
  ScopedEnv out("TARNO_TEST_STDOUT", R"({"ok":true,"error":null})");
  auto staged = sidecar::StagedFile::create("tarno-edits-{}.json", R"({"edits":[]})");
  ASSERT_TRUE(staged) << staged.error();
  // Copied now because staged is moved from below, and the path is still needed to check that the
  // file is gone.
  const fs::path path = staged->path();
  EXPECT_EQ(path.parent_path(), engine.dir.path() / "tarno");
  // The {} in the pattern is filled with 36 characters of lower-case hex digits and dashes.
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("tarno-edits-[0-9a-f-]{36}\\.json")));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testsupport::read_file(path), R"({"edits":[]})");

  sidecar::OneshotRun run{"oneshot-script", {path.string()}, false, {}};
  // Moving the file into the run hands over its lifetime: it now lasts as long as the run, not as
  // long as this test.
  run.staged.push_back(std::move(*staged));
  ASSERT_TRUE(sidecar::run_oneshot(std::move(run)));
  // The script saw the file when it ran, so removal comes after the engine has finished and not
  // right after it was started.
  EXPECT_THAT(file_lines(engine.args()), ElementsAre(path.string() + " exists"));
  EXPECT_FALSE(fs::exists(path));

  // Also when the engine cannot be started.
  auto again = sidecar::StagedFile::create("tarno-edits-{}.json", "{}");
  ASSERT_TRUE(again);
  const fs::path second = again->path();
  // Removal must not depend on a child process having run, so here the start fails.
  ScopedEnv missing("TARNO_SIDECAR", (engine.dir.path() / "no-engine").string());
  sidecar::OneshotRun failing{"save-chapter-edits", {second.string()}, false, {}};
  failing.staged.push_back(std::move(*again));
  EXPECT_THAT(sidecar::run_oneshot(std::move(failing)).error(), testing::StartsWith("save-chapter-edits spawn failed: "));
  EXPECT_FALSE(fs::exists(second));
}

TEST(RunOneshotStreaming, TicksReachThePageChannelInOrderBeforeTheAnswer) {
  OneshotScript engine;
  // Seven lines, of which three are valid ticks. The lower-case line and the bare marker must not
  // use up a channel index, so the indexes below run 0, 1, 2 without a gap.
  ScopedEnv err("TARNO_TEST_STDERR",
                "loading\n  TARNO-PROGRESS {\"phase\":\"ocr\",\"done\":1,\"total\":3}\n"
                "tarno-progress {\"phase\":\"no\",\"done\":0,\"total\":0}\nTARNO-PROGRESS\n"
                "TARNO-PROGRESS {\"phase\":\"ocr\",\"done\":2,\"total\":3}\nhalf way\n"
                "TARNO-PROGRESS {\"phase\":\"write\",\"done\":3,\"total\":3}\n");
  ScopedEnv out("TARNO_TEST_STDOUT", R"({"epub_path":"/x.epub"})");
  auto staged = sidecar::StagedFile::create("tarno-structure-{}.json", "{}");
  ASSERT_TRUE(staged);
  const fs::path path = staged->path();
  sidecar::OneshotRun run{"oneshot-script", {path.string()}, true, {}};
  run.staged.push_back(std::move(*staged));

  // One sequence, appended to as things happen: each tick when the channel hands it to
  // the shell, the answer when the task that ran the engine delivers it, as a command
  // body on the blocking pool does.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  // Called from the engine task while the test thread waits, so seen is touched only under the
  // mutex.
  const auto note = [&](std::string what) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(what));
    }
    changed.notify_all();
  };
  auto shell = std::make_shared<platform::ScriptedShell>();
  shell->set_channel_sink([&](platform::ChannelEvent e) { note(fmt::format("tick {} {}", e.index, e.json)); });
  const platform::Channel channel(7, 1, shell);
  {
    // Everything the task captures by reference is declared before this block and so outlives the
    // runtime. The lock is declared after the runtime and is therefore released before the runtime
    // is destroyed.
    lib::Runtime runtime{1, 1};
    // The run owns the staged file, so it is moved into the task; mutable allows it to be moved on
    // from there.
    runtime.post_blocking([&, run = std::move(run)]() mutable {
      const auto answer = sidecar::run_oneshot_streaming(std::move(run), [&channel](const Tick& tick) {
        nlohmann::ordered_json message;
        to_json(message, tick);
        channel.send(message);
      });
      note(answer ? "answer " + answer->dump() : "error " + answer.error());
    });
    std::unique_lock lock(mutex);
    // Four entries are three ticks and the answer. The time limit turns a lost tick into a failure
    // that prints what did arrive, where a plain wait would hang.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return seen.size() >= 4; })) << testing::PrintToString(seen);
  }
  EXPECT_THAT(seen, ElementsAre(R"(tick 0 {"phase":"ocr","done":1,"total":3})",
                                R"(tick 1 {"phase":"ocr","done":2,"total":3})",
                                R"(tick 2 {"phase":"write","done":3,"total":3})", R"(answer {"epub_path":"/x.epub"})"));
  EXPECT_FALSE(fs::exists(path));

  // Replaces the earlier stdout text: without a document the streaming form has to fail with the
  // same message as the plain one.
  ScopedEnv empty("TARNO_TEST_STDOUT", "");
  EXPECT_THAT(sidecar::run_oneshot_streaming(sidecar::OneshotRun{"oneshot-script", {}, false, {}},
                                             [](const Tick&) {})
                  .error(),
              testing::StartsWith("oneshot-script returned invalid JSON: "));
}

}  // namespace

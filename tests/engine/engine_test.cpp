/*
 * Runs the command loop in two settings: over string streams, where a table pairs each input with
 * the way the loop ends and the exact lines it reports, and as a real child process driven through
 * its stdin. For the child, an Engine object collects the stderr lines and the end from a
 * callback. The tests send commands or close stdin, call end_within, and look at the exit code and
 * the lines after it has returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>

#include "engine/command_loop.hpp"
#include "platform/child_process.hpp"

namespace {
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::StartsWith;

TEST(CommandLoop, ShutdownOrEndOfInputEndsItAndOtherLinesAreIgnoredAloud) {
  struct Case {
    std::string input;
    engine::LoopEnd end;
    std::vector<std::string> diag;
  };
  // The command after the first shutdown leaves no diagnostic, which shows that nothing is read
  // past it. The third input is cut off without a line break and is still judged as a line before
  // the end of input counts.
  const Case cases[] = {
      {"{\"cmd\":\"shutdown\"}\n{\"cmd\":\"unread\"}\n", engine::LoopEnd::Shutdown, {}},
      {"", engine::LoopEnd::EndOfInput, {}},
      {"{\"cmd\":\"shutdown\"", engine::LoopEnd::EndOfInput,
       {"[engine] ignoring a line that is not a JSON object"}},
      {"garbage\n[1,2]\n\"cmd\"\n{\"cmd\":\"shutdown\"}\n", engine::LoopEnd::Shutdown,
       {"[engine] ignoring a line that is not a JSON object", "[engine] ignoring a line that is not a JSON object",
        "[engine] ignoring a line that is not a JSON object"}},
      {"{\"cmd\":\"fly\"}\n{\"cmd\":7}\n{}\n", engine::LoopEnd::EndOfInput,
       {"[engine] ignoring unknown command \"fly\"",
        "[engine] ignoring a command object without a \"cmd\" text",
        "[engine] ignoring a command object without a \"cmd\" text"}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream diag;
    EXPECT_EQ(engine::run_command_loop(in, diag), c.end) << c.input;
    std::vector<std::string> lines;
    std::istringstream d(diag.str());
    for (std::string line; std::getline(d, line);) lines.push_back(line);
    EXPECT_EQ(lines, c.diag) << c.input;
  }
}

// The real engine as a child process; what it wrote on stderr and how it ended.
struct Engine {
  std::mutex mutex;
  std::vector<std::string> stderr_lines;
  std::promise<platform::Terminated> ended;
  // Made from the promise above, so it has to be declared after it. It is shared because the end
  // may be asked for twice, by a test and again by the destructor, and a plain future gives its
  // value once.
  std::shared_future<platform::Terminated> end = ended.get_future().share();
  std::unique_ptr<platform::ChildProcess> child;

  Engine() {
    auto spawned = platform::ChildProcess::spawn({TARNO_ENGINE_BIN, {}, {}}, [this](platform::ChildEvent e) {
      // Held across set_value too, so a waiter can wake while the handler is still inside.
      // end_within takes the same mutex to wait that out, and the tests then read stderr_lines
      // without locking.
      std::lock_guard<std::mutex> lock(mutex);
      if (auto* l = std::get_if<platform::Stderr>(&e)) stderr_lines.push_back(l->line);
      if (auto* t = std::get_if<platform::Terminated>(&e)) ended.set_value(*t);
    });
    if (!spawned) throw std::runtime_error(spawned.error());
    child = std::move(*spawned);
  }
  // The end within `limit`, or none.
  std::optional<platform::Terminated> end_within(std::chrono::milliseconds limit) {
    if (end.wait_for(limit) != std::future_status::ready) return std::nullopt;
    std::lock_guard<std::mutex> settled(mutex);  // the handler has left its last call
    return end.get();
  }
  // The reader thread refers to this object until the engine has ended.
  ~Engine() {
    // The order matters: end the process, let go of it, then wait for the Terminated event, since
    // the callback writes into members of this object. After a test that has seen the end, the
    // wait returns at once.
    if (child) (void)child->kill();
    child.reset();
    end_within(20s);
  }
};

TEST(Engine, ShutdownEndsItAtOnce) {
  Engine engine;
  ASSERT_TRUE(engine.child->write_stdin("{\"cmd\":\"shutdown\"}\n"));
  const auto start = std::chrono::steady_clock::now();
  // The wait allows 5 s and the check below 2 s, so a slow shutdown and a missing one fail on
  // different lines.
  const auto end = engine.end_within(5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_THAT(engine.stderr_lines, ElementsAre());
}

TEST(Engine, AGarbageLineIsReportedAndTheEngineReadsOn) {
  Engine engine;
  ASSERT_TRUE(engine.child->write_stdin("not json at all\n"));
  ASSERT_TRUE(engine.child->write_stdin("{\"cmd\":\"shutdown\"}\n"));
  const auto end = engine.end_within(5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_THAT(engine.stderr_lines, ElementsAre(StartsWith("[engine] ignoring ")));
}

TEST(Engine, EndOfInputEndsIt) {
  Engine engine;
  engine.child.reset();  // closes its stdin
  const auto end = engine.end_within(5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
}

}  // namespace

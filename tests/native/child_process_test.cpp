/*
 * Starts real child processes and checks what ChildProcess reports about them: output lines, exit
 * code or signal, and the errors of spawn, kill and write. Events reach a Recorder through its
 * handler, and wait_end blocks until the Terminated event, after which a test can inspect the full
 * list. A Recorder serves one child only, since its promise can be fulfilled and waited for just
 * once.
 */
#include "platform/child_process.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "support/test_support.hpp"

namespace {
using namespace std::chrono_literals;
using platform::ChildCommand;
using platform::ChildEvent;
using platform::ChildProcess;
using testing::ElementsAre;

// Every event of one child, in order, and a way to wait for its end.
struct Recorder {
  // Guards events, which the handler fills while the test may be reading.
  std::mutex mutex;
  std::vector<ChildEvent> events;
  std::promise<platform::Terminated> ended;

  // The handler keeps a pointer to this Recorder, which must therefore outlive the last event. The
  // tests declare it before the child, so it is destroyed after the handle.
  ChildProcess::EventHandler handler() {
    return [this](ChildEvent e) {
      std::lock_guard<std::mutex> lock(mutex);
      // The promise is fulfilled before the event is stored, both under the lock. A waiter can
      // thus wake before Terminated is in the list, which is why wait_end takes the same lock
      // before it returns.
      if (auto* t = std::get_if<platform::Terminated>(&e)) ended.set_value(*t);
      events.push_back(std::move(e));
    };
  }
  // Picks the lines of one stream by its event type, in order of arrival; how the two streams
  // interleaved is lost.
  template <class T>
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (auto* l = std::get_if<T>(&e)) out.push_back(l->line);
    return out;
  }
};

ChildCommand helper(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
  return ChildCommand{TARNO_TEST_HELPER_BIN, std::move(args), std::move(env)};
}

// Call it once per Recorder: a second get_future on the same promise throws. The time limit turns
// a child that hangs into a failed test.
platform::Terminated wait_end(Recorder& r) {
  auto f = r.ended.get_future();
  if (f.wait_for(20s) != std::future_status::ready) throw std::runtime_error("child did not end");
  std::lock_guard<std::mutex> settled(r.mutex);  // the handler has left its last call
  return f.get();
}

TEST(ChildProcess, DeliversLinesOfBothStreamsThenTerminatedLast) {
  Recorder rec;
  auto child = ChildProcess::spawn(helper({"emit"}), rec.handler());
  ASSERT_TRUE(child) << child.error();
  const auto end = wait_end(rec);
  EXPECT_EQ(end.code, 3);
  EXPECT_EQ(end.signal, std::nullopt);
  EXPECT_THAT(rec.lines<platform::Stdout>(), ElementsAre("out1", "out2", "tail"));
  EXPECT_THAT(rec.lines<platform::Stderr>(), ElementsAre("err1"));
  std::lock_guard<std::mutex> lock(rec.mutex);
  EXPECT_TRUE(std::holds_alternative<platform::Terminated>(rec.events.back()));
  // Three lines of output, one of errors and the end. The order between the two streams is left
  // unchecked.
  EXPECT_EQ(rec.events.size(), 5u);
}

TEST(ChildProcess, ALineOfManyMegabytesArrivesWholeAndTheLinesAfterIt) {
  // An engine's reply is one line, tens of megabytes for a long book's comparison.
  Recorder rec;
  // The shell writes eight million x's and a newline, then "after", then "last" with no newline,
  // so an unfinished final line must be delivered as well.
  auto child = ChildProcess::spawn(
      ChildCommand{"/bin/sh", {"-c", "head -c 8000000 /dev/zero | tr '\\0' x; printf '\\nafter\\nlast'"}, {}},
      rec.handler());
  ASSERT_TRUE(child) << child.error();
  wait_end(rec);
  const auto lines = rec.lines<platform::Stdout>();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(8000000, 'x'));
  EXPECT_EQ(lines[1], "after");
  EXPECT_EQ(lines[2], "last");
}

TEST(ChildProcess, StdinReachesTheChildAndDroppingTheHandleClosesIt) {
  Recorder rec;
  auto child = ChildProcess::spawn(helper({"echo-stdin"}), rec.handler());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->write_stdin("first\nsecond\n"));
  // The events still arrive after the handle is gone, because they go to the Recorder and not
  // through the handle.
  child->reset();  // the helper reads to end of input, then exits
  EXPECT_EQ(wait_end(rec).code, 0);
  EXPECT_THAT(rec.lines<platform::Stdout>(), ElementsAre("first", "second"));
}

TEST(ChildProcess, KillEndsTheChildBySignalAndFailsOnceReaped) {
  Recorder rec;
  auto child = ChildProcess::spawn(helper({"sleep"}), rec.handler());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->kill());
  const auto end = wait_end(rec);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(end.code, std::nullopt);
  // Once a child is reaped the system may give its process id to another program, so a late kill
  // has to fail instead of sending a signal.
  const auto again = (*child)->kill();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No such process (os error 3)");
}

TEST(ChildProcess, WritingToAChildThatIsGoneFailsWithoutKillingUs) {
  Recorder rec;
  auto child = ChildProcess::spawn(helper({"emit"}), rec.handler());
  ASSERT_TRUE(child) << child.error();
  // With the child gone, nobody holds the reading end of its stdin. Such a write raises SIGPIPE,
  // which by default would end the test program; here it must come back as an error.
  wait_end(rec);
  const auto written = (*child)->write_stdin("late\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST(ChildProcess, ExtraEnvironmentIsAddedOrReplacesTheInherited) {
  testsupport::ScopedEnv inherited("TARNO_TEST_INHERITED", "from-parent");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  };
  // The last value holds an equals sign and a blank, so only the first equals sign may separate
  // name from value.
  const Case cases[] = {
      {"TARNO_TEST_INHERITED", {}, "from-parent"},
      {"TARNO_TEST_INHERITED", {{"TARNO_TEST_INHERITED", "replaced"}}, "replaced"},
      {"TARNO_TEST_ADDED", {{"TARNO_TEST_ADDED", "a=b c"}}, "a=b c"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    auto child = ChildProcess::spawn(helper({"print-env", c.name}, c.env), rec.handler());
    ASSERT_TRUE(child) << child.error();
    wait_end(rec);
    EXPECT_THAT(rec.lines<platform::Stdout>(), ElementsAre(c.expected)) << c.name;
  }
}

// The C library this process runs with, by its full path: a preload any child can load.
std::string libc_path() {
  // RTLD_NOLOAD finds the library only if it is already in the process and loads nothing. It still
  // adds a reference, which dlclose gives back.
  void* handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return {};
  link_map* map = nullptr;
  const bool found = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name;
  std::string path = found ? map->l_name : "";
  dlclose(handle);
  return path;
}

// A preload of the user's own reaches the child as the user set it.
TEST(ChildProcess, GetsTheUsersPreloadUntouched) {
  const std::string user = libc_path();
  // A failed lookup gives an empty path, and the test stops here before setting a preload that
  // would prove nothing.
  ASSERT_TRUE(user.starts_with('/')) << user;
  testsupport::ScopedEnv preload("LD_PRELOAD", user);

  Recorder rec;
  auto child = ChildProcess::spawn(helper({"print-env", "LD_PRELOAD"}), rec.handler());
  ASSERT_TRUE(child) << child.error();
  wait_end(rec);
  EXPECT_THAT(rec.lines<platform::Stdout>(), ElementsAre(user));
}

TEST(ChildProcess, SpawnErrorsCarryTheSystemText) {
  testsupport::TempDir dir;
  const auto not_executable = dir.path() / "plain.txt";
  std::ofstream(not_executable) << "not a program\n";
  ::chmod(not_executable.c_str(), 0644);
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "a".
  const std::string nul("a\0b", 3);
  struct Case {
    ChildCommand command;
    std::string expected;
  };
  const Case cases[] = {
      {{dir.path() / "missing", {}, {}}, "No such file or directory (os error 2)"},
      {{not_executable, {}, {}}, "Permission denied (os error 13)"},
      {{dir.path(), {}, {}}, "Permission denied (os error 13)"},
      // A NUL would cut the text short: the child would run on another argument than asked.
      {{"/bin/echo", {"ok", nul}, {}}, "Invalid argument (os error 22)"},
      {{"/bin/echo", {}, {{"TARNO_X", nul}}}, "Invalid argument (os error 22)"},
      {{"/bin/echo", {}, {{nul, "v"}}}, "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    // The failure must come back from spawn itself, so the handler has nothing to do.
    auto child = ChildProcess::spawn(c.command, [](ChildEvent) {});
    ASSERT_FALSE(child) << c.command.program;
    EXPECT_EQ(child.error(), c.expected) << c.command.program;
  }
}

}  // namespace

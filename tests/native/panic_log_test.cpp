/*
 * Checks the panic log from both ends: the functions that format and append an entry are called
 * directly, and real failures are provoked in a thread or in a helper process. Tests that write a
 * log aim it at a temporary folder, by argument or through XDG_DATA_HOME, and then read panic.log
 * back. Failures that kill the process happen in the helper, and its end is awaited before the log
 * is read.
 */
#include "lib/panic_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::read_file;

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Runs the helper program in `mode` to its end; the way it ended.
platform::Terminated run_helper(const std::string& mode, std::vector<std::pair<std::string, std::string>> env) {
  // The callback holds its own share of the promise, so the promise still exists if the event
  // comes after this function has thrown and left.
  auto ended = std::make_shared<std::promise<platform::Terminated>>();
  auto child = platform::ChildProcess::spawn({TARNO_TEST_HELPER_BIN, {mode}, std::move(env)},
                                             [ended](platform::ChildEvent e) {
                                               // Other kinds of event are passed over. A promise
                                               // takes one value only, so a second Terminated event
                                               // would make set_value throw.
                                               if (auto* t = std::get_if<platform::Terminated>(&e)) ended->set_value(*t);
                                             });
  if (!child) throw std::runtime_error(child.error());
  auto f = ended->get_future();
  // The bounded wait turns a helper that hangs into a test failure.
  if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("helper did not end");
  return f.get();
}

TEST(PanicLog, EntryFormat) {
  using std::chrono::system_clock;
  struct Case {
    system_clock::time_point now;
    std::string_view thread;
    std::string_view description;
    std::string expected;
  };
  // Times are cut to whole seconds and do not go below zero: 1700000000.9 s prints 1700000000,
  // while a day or half a second before the epoch prints 0. The frames start on a new line and a
  // blank line closes the entry.
  const Case cases[] = {
      {system_clock::time_point(1700000000s + 900ms), "main", "panicked at a.cpp:1:2:\nboom",
       "=== panic @ 1700000000 ===\nthread: main\npanicked at a.cpp:1:2:\nboom\n   0: frame\n\n"},
      {system_clock::time_point(-86400s), "<unnamed>", "panicked at a.cpp:1:2",
       "=== panic @ 0 ===\nthread: <unnamed>\npanicked at a.cpp:1:2\n   0: frame\n\n"},
      {system_clock::time_point(-500ms), "w", "d", "=== panic @ 0 ===\nthread: w\nd\n   0: frame\n\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lib::format_panic_entry(c.now, c.thread, c.description, "   0: frame"), c.expected);
}

TEST(PanicLog, DescriptionCarriesTheLocationAndTheMessageWhenThereIsOne) {
  const auto here = std::source_location::current();
  const std::string at = "panicked at " + std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":" +
                         std::to_string(here.column());
  EXPECT_EQ(lib::panic_description(here, "boom"), at + ":\nboom");
  // Without a message the colon and line break that would introduce it go too.
  EXPECT_EQ(lib::panic_description(here, ""), at);
}

TEST(PanicLog, PanicOnAnUnnamedThreadCreatesTheFolderAndIsTheFirstContent) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  std::string caught;
  // The exception is caught inside the thread, since one that leaves a thread's function ends the
  // process. The join makes `caught` readable afterwards without a lock.
  std::thread([&] {
    try {
      lib::panic("it broke");
    } catch (const lib::Panic& p) {
      caught = p.what();
    }
  }).join();
  EXPECT_EQ(caught, "it broke");
  const std::string log = read_file(dir.path() / "Tarno" / "panic.log");
  EXPECT_THAT(log, StartsWith("=== panic @ "));
  EXPECT_THAT(log, HasSubstr(" ===\nthread: <unnamed>\npanicked at "));
  EXPECT_THAT(log, HasSubstr("panic_log_test.cpp:"));
  EXPECT_THAT(log, HasSubstr(":\nit broke\n"));
  EXPECT_EQ(count_of(log, "=== panic @ "), 1u);
  EXPECT_THAT(log, testing::EndsWith("\n\n"));
  EXPECT_EQ(fs::status(dir.path() / "Tarno").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(PanicLog, EntriesAreAppended) {
  testsupport::TempDir dir;
  // Neither level of a/b exists yet, so the first call has to create both; the second must keep
  // what is there.
  lib::append_panic_entry(dir.path() / "a" / "b", "first\n\n");
  lib::append_panic_entry(dir.path() / "a" / "b", "second\n\n");
  EXPECT_EQ(read_file(dir.path() / "a" / "b" / "panic.log"), "first\n\nsecond\n\n");
}

TEST(PanicLog, UnopenableLogGoesToStderrWithItsTag) {
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& folder);
  };
  const Case cases[] = {
      {"panic.log is a folder", [](const fs::path& f) { fs::create_directories(f / "panic.log"); }},
      {"the folder is a file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const fs::path folder = dir.path() / "Tarno";
    c.prepare(folder);
    const std::string entry = "=== panic @ 1 ===\nthread: t\nd\nb\n\n";
    testing::internal::CaptureStderr();
    lib::append_panic_entry(folder, entry);
    // The entry already ends with a blank line; the fallback puts its tag before it and one more
    // line break after it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[panic-log] " + entry + "\n") << c.what;
  }
}

TEST(PanicLog, AHelperThreadThatFailsAppendsExactlyOneEntry) {
  struct Case {
    std::string mode;
    int signal;
    std::string description;  // a regular expression
  };
  // Only a panic raised by a call knows its source line; a stray exception or a signal reports an
  // unknown location. The pool case accepts any thread name.
  const Case cases[] = {
      {"panic-in-thread", SIGABRT, "\nthread: worker\npanicked at [^\n]*test_helper_main\\.cpp:[0-9]+:[0-9]+:\nboom\n"},
      {"throw-in-thread", SIGABRT, "\nthread: worker\npanicked at <unknown location>:\nuncaught exception: stray\n"},
      {"segv-in-thread", SIGSEGV, "\nthread: worker\npanicked at <unknown location>:\nfatal signal SIGSEGV \\(11\\)\n"},
      {"overflow-on-pool", SIGSEGV, "\nthread: [^\n]+\npanicked at <unknown location>:\nfatal signal SIGSEGV \\(11\\)\n"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const auto end = run_helper(c.mode, {{"XDG_DATA_HOME", dir.path().string()}});
    EXPECT_EQ(end.signal, c.signal) << c.mode;
    const std::string log = read_file(dir.path() / "Tarno" / "panic.log");
    // The count would show a failure logged twice, for instance at the throw and again as the
    // process dies.
    EXPECT_EQ(count_of(log, "=== panic @ "), 1u) << c.mode << "\n" << log;
    EXPECT_THAT(log, testing::ContainsRegex(c.description)) << c.mode;
  }
}

}  // namespace

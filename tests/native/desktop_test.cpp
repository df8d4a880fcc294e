/*
 * Drives the desktop commands (launcher progress, job-done notice, revealing an item, toggling the
 * inspector) through a real router and dispatchers, with a scripted shell in place of the desktop.
 * A test sets faults or removes the window on the shell first, then makes the call, then compares
 * the answer with what the shell recorded and, for some commands, with what went to stderr. The
 * table-driven tests build a new Desktop for each row, because the shell's record adds up over
 * calls. Two ways of failing are kept apart: progress and notices log the failure and still answer
 * null, while revealing answers with the error itself.
 */
#include "lib/desktop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatcher_calls.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "platform/scripted_shell.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using lib::Answer;
using platform::LauncherProgress;
using platform::LauncherStatus;
using testsupport::TempDir;

// The application's commands over a window shell without a window.
struct Desktop {
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::Runtime runtime{1, 1};
  // Must stay below `shell` and `runtime`: members are built in the order they are declared, and
  // these initialisers copy the one and take the address of the other. Destruction runs the other
  // way, so the dispatchers go before the runtime they point to.
  lib::Router router{
      std::make_shared<lib::Dispatcher>(lib::application_command_set(), lib::Services{shell, nullptr, &runtime}),
      std::make_shared<lib::Dispatcher>(lib::plugin_command_set(), lib::Services{shell, nullptr, &runtime})};

  // Blocks until the answer has arrived, so the shell's record can be read straight afterwards.
  Answer call(std::string name, std::string body = "{}") {
    return dispatcher_calls::route(router, std::move(name), std::move(body));
  }
  // The answer and what the call wrote to stderr.
  std::pair<Answer, std::string> call_capturing(std::string name, std::string body) {
    // The capture ends as soon as the answer is in, so a command has to write its log line before
    // it answers for the line to be seen here.
    testing::internal::CaptureStderr();
    Answer answer = call(std::move(name), std::move(body));
    return {answer, testing::internal::GetCapturedStderr()};
  }
};

// Sets the one fault that the member pointer selects and leaves the others at their defaults, so a
// test can break a single desktop call and watch the rest go on.
platform::DesktopFaults fault(std::string platform::DesktopFaults::*which, std::string text) {
  platform::DesktopFaults faults;
  faults.*which = std::move(text);
  return faults;
}

// A command with nothing to return answers with the JSON text "null", which is a success and not
// an empty answer.
void expect_null(const Answer& answer, const std::string& what) {
  EXPECT_TRUE(answer.ok()) << what << ": " << answer.text;
  EXPECT_EQ(answer.text, "null") << what;
}

TEST(DockProgress, RoundsHalvesAwayFromZeroThenClamps) {
  struct Case {
    std::string args;
    LauncherProgress expected;
  };
  // 0.5 must give 1, where rounding halves to even would give 0. The row with 1e308 needs the
  // value limited to 100 before it becomes an integer, since it fits in none. A null percent and a
  // missing one both mean unknown progress, and "running": false wins over any percent.
  const Case cases[] = {
      {R"({"running":true,"percent":37.5})", {LauncherStatus::normal, 38}},
      {R"({"running":true,"percent":0.5})", {LauncherStatus::normal, 1}},
      {R"({"running":true,"percent":99.5})", {LauncherStatus::normal, 100}},
      {R"({"running":true,"percent":42})", {LauncherStatus::normal, 42}},
      {R"({"running":true,"percent":150})", {LauncherStatus::normal, 100}},
      {R"({"running":true,"percent":-3})", {LauncherStatus::normal, 0}},
      {R"({"running":true,"percent":-0.4})", {LauncherStatus::normal, 0}},
      {R"({"running":true,"percent":1e308})", {LauncherStatus::normal, 100}},
      {R"({"running":true,"percent":null})", {LauncherStatus::indeterminate, 0}},
      {R"({"running":true})", {LauncherStatus::indeterminate, 0}},
      {R"({"running":false,"percent":50})", {LauncherStatus::none, 0}},
      {R"({"running":false})", {LauncherStatus::none, 0}},
  };
  for (const Case& c : cases) {
    Desktop d;
    expect_null(d.call("set_dock_progress", c.args), c.args);
    // Comparing the whole vector also checks that one call sends exactly one update.
    EXPECT_EQ(d.shell->record().launcher, std::vector<LauncherProgress>{c.expected}) << c.args;
  }
  // Not finite: only a caller inside the core can send it, and it means "unknown".
  EXPECT_EQ(lib::dock_progress_for(true, std::numeric_limits<double>::quiet_NaN()),
            (LauncherProgress{LauncherStatus::indeterminate, 0}));
}

TEST(DockProgress, FailuresAreLoggedAndAWindowlessAppChangesNothing) {
  Desktop d;
  d.shell->set_desktop_faults(fault(&platform::DesktopFaults::launcher, "no session bus connection"));
  auto [answer, err] = d.call_capturing("set_dock_progress", R"({"running":true,"percent":10})");
  expect_null(answer, "failing bar");
  EXPECT_EQ(err, "[dock] could not set progress bar: no session bus connection\n");

  Desktop windowless;
  // Without a main window the launcher is not called at all, so there is nothing to log either.
  windowless.shell->set_has_main_window(false);
  expect_null(windowless.call("set_dock_progress", R"({"running":true,"percent":10})"), "no window");
  EXPECT_TRUE(windowless.shell->record().launcher.empty());

  // The fault set above only leads to a logged line and a null answer, so this failure can come
  // only from the argument of the wrong type.
  EXPECT_EQ(d.call("set_dock_progress", R"({"running":"yes"})").kind, Answer::Kind::failed);
}

// The two steps are independent. A notice that cannot be shown does not stop the request for
// attention, and a refused request does not turn the answer into an error.
TEST(NotifyJobDone, NotifiesThenAsksForAttentionAndLogsEachFailure) {
  struct Case {
    std::string name;
    platform::DesktopFaults faults;
    bool has_window;
    // Requests made, not requests granted: the refused row also expects 1. Only a missing window
    // brings it to 0, and then without a log line.
    int attention;
    std::string stderr_text;
  };
  const Case cases[] = {
      {"both work", {}, true, 1, ""},
      {"no notification daemon",
       fault(&platform::DesktopFaults::notify,
             "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable"),
       true,
       1,
       "[notify] could not show notification: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not "
       "activatable\n"},
      {"attention refused", fault(&platform::DesktopFaults::attention, "the window is gone"), true, 1,
       "[notify] could not request user attention: the window is gone\n"},
      {"no window", {}, false, 0, ""},
  };
  for (const Case& c : cases) {
    Desktop d;
    d.shell->set_desktop_faults(c.faults);
    d.shell->set_has_main_window(c.has_window);
    // In a raw string the escape reaches the JSON reader as written, and the notice must then hold
    // the two UTF-8 bytes C3 A9.
    auto [answer, err] = d.call_capturing("notify_job_done", R"({"title":"Done","body":"Book \u00e9 is ready"})");
    expect_null(answer, c.name);
    EXPECT_EQ(err, c.stderr_text) << c.name;
    const auto record = d.shell->record();
    ASSERT_EQ(record.notifications.size(), 1u) << c.name;
    EXPECT_EQ(record.notifications[0], std::make_pair(std::string("Done"), std::string("Book \xC3\xA9 is ready")));
    EXPECT_EQ(record.attention_requests, c.attention) << c.name;
  }
}

TEST(RevealInFinder, RevealsTheCanonicalItemOrNamesTheMissingPath) {
  TempDir dir;
  // The temporary folder may itself lie behind a link. The command answers with canonical paths,
  // so the expected ones have to start from a canonical root.
  const fs::path root = fs::canonical(dir.path());
  testsupport::write_file(root / "book.epub", "x");
  fs::create_directory(root / "books");
  fs::create_symlink(root / "book.epub", root / "link.epub");
  // The target is never created, so this link exists while the item behind it does not.
  fs::create_symlink(root / "gone.epub", root / "dangling.epub");
  struct Case {
    std::string path;
    std::string revealed;  // empty: nothing is shown
    std::string error;
  };
  // A success shows the resolved path: link.epub reveals book.epub. A failure names the path as it
  // was given, so the dangling link is reported as dangling.epub and not as its target gone.epub.
  // An empty path leaves nothing after the colon.
  const Case cases[] = {
      {(root / "book.epub").string(), (root / "book.epub").string(), ""},
      {(root / "books" / ".." / "book.epub").string(), (root / "book.epub").string(), ""},
      {(root / "link.epub").string(), (root / "book.epub").string(), ""},
      {(root / "books").string(), (root / "books").string(), ""},
      {(root / "missing.epub").string(), "", "reveal:missing: " + (root / "missing.epub").string()},
      {(root / "dangling.epub").string(), "", "reveal:missing: " + (root / "dangling.epub").string()},
      {(root / "book.epub/inside").string(), "", "reveal:missing: " + (root / "book.epub/inside").string()},
      {"", "", "reveal:missing: "},
  };
  for (const Case& c : cases) {
    Desktop d;
    const Answer answer = d.call("reveal_in_finder", nlohmann::json{{"path", c.path}}.dump());
    if (c.error.empty()) {
      expect_null(answer, c.path);
      EXPECT_EQ(d.shell->record().revealed, std::vector<std::string>{c.revealed}) << c.path;
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::failed) << c.path;
      EXPECT_EQ(answer.text, c.error);
      EXPECT_TRUE(d.shell->record().revealed.empty()) << c.path;
    }
  }
}

TEST(RevealInFinder, TheOpenersFailureIsTheAnswer) {
  TempDir dir;
  testsupport::write_file(dir.path() / "book.epub", "x");
  Desktop d;
  // The file exists, so the check for a missing item passes and the scripted error comes from the
  // reveal step. Its text is the answer, unchanged and without a prefix.
  d.shell->set_desktop_faults(
      fault(&platform::DesktopFaults::reveal, "No application is registered as handling this file"));
  const Answer answer = d.call("reveal_in_finder", nlohmann::json{{"path", (dir.path() / "book.epub").string()}}.dump());
  EXPECT_EQ(answer.kind, Answer::Kind::failed);
  EXPECT_EQ(answer.text, "No application is registered as handling this file");
}

// Both calls go to the same Desktop, and each has to reach the shell as a toggle of its own.
TEST(ToggleDevtools, EachCallTogglesTheInspector) {
  Desktop d;
  expect_null(d.call("toggle_devtools"), "open");
  expect_null(d.call("toggle_devtools"), "close");
  EXPECT_EQ(d.shell->record().inspector_toggles, 2);
}

}  // namespace

#include "db/state_db.hpp"
#include "lib/state_db_path.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "common/clock.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::ScopedEnv;

TEST(StateDbPath, ResolvesVariablesThenTheApplicationFolder) {
  struct Case {
    std::optional<std::string> tarno, morv, xdg, home;
    std::string expected;
    bool warns;
  };
  const std::string warning =
      "warning: MORV_STATE_DB is deprecated; use TARNO_STATE_DB instead. Will be removed in a future release.\n";
  const Case cases[] = {
      {"/tmp/x/state.db", "/tmp/y/state.db", {}, "/home/a", "/tmp/x/state.db", false},
      {{}, "/tmp/y/state.db", {}, "/home/a", "/tmp/y/state.db", true},
      {"", "/tmp/y/state.db", {}, "/home/a", "", false},
      {"state.db", {}, {}, "/home/a", "state.db", false},
      {" /spaced path ", {}, {}, "/home/a", " /spaced path ", false},
      // A value that is not UTF-8 counts as unset.
      {"/tmp/\xff/state.db", "/tmp/y/state.db", {}, "/home/a", "/tmp/y/state.db", true},
      {{}, {}, "/data", "/home/a", "/data/Tarno/state.db", false},
      {{}, {}, {}, "/home/a", "/home/a/.local/share/Tarno/state.db", false},
  };
  for (const Case& c : cases) {
    ScopedEnv tarno("TARNO_STATE_DB", c.tarno), morv("MORV_STATE_DB", c.morv), xdg("XDG_DATA_HOME", c.xdg),
        home("HOME", c.home);
    testing::internal::CaptureStderr();
    const fs::path first = lib::state_db_path();
    const fs::path second = lib::state_db_path();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, fs::path(c.expected)) << c.expected;
    EXPECT_EQ(second, first);
    // Written at every resolution, not once per run.
    EXPECT_EQ(err, c.warns ? warning + warning : "") << c.expected;
  }
}

TEST(StateDbPath, DataFolderIsTheParentByPathArithmetic) {
  struct Case {
    std::string state_db;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/tmp/x/state.db", "/tmp/x"},
      {"/state.db", "/"},
      {"state.db", ""},  // the working folder
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto folder = db::data_folder(c.state_db);
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.expected) << c.state_db;
  }
}

TEST(StateDbClock, UnixSecondsWithNanosecondsAndZeroBeforeTheEpoch) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point t;
    double expected;
  };
  const system_clock::time_point epoch{};
  const Case cases[] = {
      {epoch, 0.0},
      {epoch + seconds(1700000000) + milliseconds(250), 1700000000.25},
      {epoch - nanoseconds(1), 0.0},
      {epoch - hours(24 * 365), 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(util::unix_seconds(c.t), c.expected);
  const double now = util::unix_now_seconds();
  EXPECT_GT(now, 1.6e9);
}

}  // namespace

/*
 * Checks where the job database lives, which folder counts as its data folder, how clock times
 * become seconds, and how a database file is settled before use. The path tests replace
 * environment variables and capture stderr, because the deprecation warning is part of the
 * behaviour. The settling test puts a file, a folder or nothing at the path, runs the settling
 * once, and then compares the disk, the message and a later read with the expected outcome.
 */
#include "db/state_db.hpp"
#include "lib/state_db_path.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/sqlite.hpp"
#include "db/job_status.hpp"
#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::ScopedEnv;

TEST(StateDbPath, ResolvesVariablesThenTheApplicationFolder) {
  // An absent optional leaves the variable unset; an empty string sets it to nothing, which is a
  // different case.
  struct Case {
    std::optional<std::string> tarno, morv, xdg, home;
    std::string expected;
    bool warns;
  };
  const std::string warning =
      "warning: MORV_STATE_DB is deprecated; use TARNO_STATE_DB instead. Will be removed in a future release.\n";
  // TARNO_STATE_DB wins as soon as it is set, even when empty: the third case gives an empty path
  // and no warning. Values are taken as written, so spaces stay and a relative path stays
  // relative.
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
    // All four variables are controlled in each case, so that the environment of the machine
    // running the tests cannot decide the result.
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
  // An empty folder and no folder are different answers. parent_path() alone would give "/" for
  // "/" and an empty path for "", so the last two cases need a check of their own.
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
  // A default time_point is the Unix epoch. Times before it give 0 rather than a negative number,
  // even one nanosecond before.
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

namespace {

// Leaves out the -wal and -shm companions, so that the result counts databases moved and not files
// moved.
std::vector<fs::path> moved_copies(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("state.db.bad-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
      out.push_back(entry.path());
  }
  return out;
}

// A file every read would fail on is moved aside whole with its WAL; an empty one gets the
// engine's tables; a good one and a missing one are left as they are.
TEST(SettleStateDb, MovesAnUnreadableFileAsideAndGivesAnEmptyOneItsTables) {
  // Kept, Moved and Tables are outcomes for a file; Absent means that nothing was there and
  // nothing was created; Refused means that a problem text came back and the path was left alone.
  enum class After { Kept, Moved, Tables, Absent, Refused };
  struct Case {
    std::string name;
    std::function<void(const fs::path& db)> make;
    After after;
  };
  // A database of many pages, cut after its first: shorter than its header says.
  const auto cut_short = [](const fs::path& db) {
    testsupport::StateDbFixture fixture(db.parent_path());
    // 200 rows with 500 bytes of text each make about 100,000 bytes, far more than the 4096 that
    // remain after the cut.
    for (int i = 0; i < 200; ++i)
      fixture.exec(fmt::format("INSERT INTO job_state (job_id, status, extra) VALUES ('j{}', 'complete', '{}')", i,
                               std::string(500, 'e')));
    fs::resize_file(db, 4096);
  };
  const Case cases[] = {
      {"absent", [](const fs::path&) {}, After::Absent},
      {"empty", [](const fs::path& db) { testsupport::write_file(db, ""); }, After::Tables},
      {"good", [](const fs::path& db) { testsupport::StateDbFixture f(db.parent_path()); }, After::Kept},
      {"garbage with a WAL",
       [](const fs::path& db) {
         testsupport::write_file(db, std::string(4096, 'x'));
         // SQLite finds a WAL by the database's name plus "-wal". Left behind, it would sit beside
         // the next database created at this path, so it has to move along with its file.
         testsupport::write_file(db.string() + "-wal", "wal bytes");
       },
       After::Moved},
      {"cut short", cut_short, After::Moved},
      {"a folder", [](const fs::path& db) { fs::create_directory(db); }, After::Refused},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const fs::path db = dir.path() / "state.db";
    c.make(db);
    const std::string before = fs::is_regular_file(db) ? testsupport::read_file(db) : "";
    testing::internal::CaptureStderr();
    const auto problem = db::settle_state_db(db);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto moved = moved_copies(dir.path());
    // A refusal is the one outcome with a problem text, so the checks below, which expect none,
    // are skipped.
    if (c.after == After::Refused) {
      EXPECT_EQ(problem, "The job database " + db.string() +
                             " cannot be used (not a file), so nothing was started. Tarno leaves the file as it is; "
                             "move it aside and start again to begin a new one.")
          << c.name;
      EXPECT_TRUE(fs::is_directory(db)) << c.name;
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, and then `problem` holds a
    // text.
    ASSERT_EQ(problem, std::nullopt) << c.name << ": " << *problem;
    EXPECT_EQ(moved.size(), c.after == After::Moved ? 1u : 0u) << c.name;
    if (c.after == After::Moved) {
      EXPECT_EQ(testsupport::read_file(moved[0]), before) << c.name;
      EXPECT_FALSE(fs::exists(db)) << c.name;
      // The reason in the parentheses depends on the damage, so only the text around it is
      // compared.
      EXPECT_TRUE(err.starts_with("[state] " + db.string() + " could not be read as a database (")) << err;
      EXPECT_TRUE(err.ends_with("); moved it aside to " + moved[0].string() + "\n")) << err;
      if (c.name == "garbage with a WAL") EXPECT_EQ(testsupport::read_file(moved[0].string() + "-wal"), "wal bytes");
    } else {
      EXPECT_EQ(err, "") << c.name;
    }
    // After a move the path is vacant: settling does not put a new database there. The read below
    // still succeeds, because a missing database counts as having no recent job.
    EXPECT_EQ(fs::exists(db), c.after == After::Kept || c.after == After::Tables) << c.name;
    // Every read works again: none of them meets a damaged file or a missing table.
    EXPECT_TRUE(db::get_recent_job_id(db)) << c.name;
    if (c.after == After::Tables) {
      // Opened read-only, so that this check cannot itself create what it looks for.
      auto conn = util::sqlite::Connection::open_readonly(db);
      for (const char* table : {"job_state", "batch_state", "glossary_batch_state"})
        EXPECT_TRUE(util::sqlite::table_exists(*conn, table)) << table;
    }
  }
}

}  // namespace

#include "db/state_db.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"
#include "util/clock.hpp"
#include "util/sqlite.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::StateDbFixture;
using testsupport::TempDir;

TEST(StateDbPath, ResolvesVariablesThenTheApplicationFolder) {
  struct Case {
    std::optional<std::string> tarno, morv, xdg, home;
    std::string expected;
    bool warns;
  };
  const std::string warning(db::kMorvStateDbWarning);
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
    const fs::path first = db::state_db_path();
    const fs::path second = db::state_db_path();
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

TEST(StateDbActiveBatch, NewestInFlightBySubmittedAt) {
  struct Case {
    const char* rows;  // (epub_id, job_id, status, submitted_at)
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"('early', 'j1', 'submitted', 10), ('late', 'j2', 'polling', 20)", "late"},
      {"('untimed', 'j1', 'polling', NULL), ('timed', 'j2', 'submitted', 5)", "timed"},
      {"('ready', 'j1', 'ready_to_finalize', 1)", "ready"},
      {"('stopping', 'j1', 'cancelling', 1)", "stopping"},
      {"('orphan', NULL, 'polling', 1)", "orphan"},
      {"('done', 'j1', 'finalized', 99), ('bad', 'j2', 'failed', 98), ('none', 'j3', NULL, 97)", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO batch_state (epub_id, job_id, status, submitted_at) VALUES ") + c.rows);
    auto got = db::get_active_batch(fx.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got ? std::optional<std::string>((*got)->epub_id) : std::nullopt, c.expected) << c.rows;
  }
}

TEST(StateDbActiveBatch, RecordKeepsKeyOrderWithNulls) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(
      "INSERT INTO batch_state (epub_id, job_id, status, provider, submitted_at, kind) "
      "VALUES ('0123456789ab', NULL, 'polling', 'openai', 12.5, 'polish')");
  auto got = db::get_active_batch(fx.path());
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(nlohmann::ordered_json(**got).dump(),
            R"({"epub_id":"0123456789ab","job_id":null,"provider":"openai","submitted_at":12.5,)"
            R"("output_path":null,"kind":"polish"})");
}

TEST(StateDbActiveBatch, MissingDatabaseOrTableIsNoneOtherFailuresAreErrors) {
  TempDir dir;
  const fs::path missing = dir.path() / "state.db";
  auto none = db::get_active_batch(missing);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(missing));  // a read never creates the database

  StateDbFixture fx(dir);
  fx.exec("INSERT INTO batch_state (epub_id, status) VALUES (NULL, 'polling')");
  EXPECT_EQ(db::get_active_batch(fx.path()).error(), "Invalid column type Null at index: 0, name: epub_id");

  fx.exec("DROP TABLE batch_state");
  auto dropped = db::get_active_batch(fx.path());
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);

  const fs::path junk = dir.path() / "junk.db";
  std::ofstream(junk) << "not a database, but long enough to be read as a header of one";
  EXPECT_EQ(db::get_active_batch(junk).error(), "file is not a database");
}

TEST(StateDbGlossaryChain, NewestInFlightChainWithAJob) {
  struct Case {
    const char* rows;  // (epub_id, job_id, status, updated_at)
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"('old', 'j1', 'submitted', 10), ('new', 'j2', 'polling', 20)", "new"},
      {"('collect', 'j1', 'ready_to_collect', 1)", "collect"},
      {"('untimed', 'j1', 'polling', NULL), ('timed', 'j2', 'submitted', 5)", "timed"},
      {"('nojob', NULL, 'polling', 50), ('job', 'j2', 'polling', 1)", "job"},
      {"('nojob', NULL, 'submitted', 50)", std::nullopt},
      {"('failed', 'j1', 'failed', 1), ('cancelling', 'j2', 'cancelling', 2)", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO glossary_batch_state (epub_id, job_id, status, updated_at) VALUES ") + c.rows);
    auto got = db::get_active_glossary_chain(fx.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got ? std::optional<std::string>((*got)->epub_id) : std::nullopt, c.expected) << c.rows;
  }
}

TEST(StateDbGlossaryChain, RecordAndAbsentTable) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(
      "INSERT INTO glossary_batch_state (epub_id, job_id, status, stage, submitted_at, updated_at) "
      "VALUES ('0123456789ab', 'job-1', 'polling', 'terms', 7, 8)");
  auto got = db::get_active_glossary_chain(fx.path());
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(nlohmann::ordered_json(**got).dump(),
            R"({"epub_id":"0123456789ab","job_id":"job-1","provider":null,"submitted_at":7.0,"stage":"terms"})");

  fx.exec("DROP TABLE glossary_batch_state");
  auto dropped = db::get_active_glossary_chain(fx.path());
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
  auto missing = db::get_active_glossary_chain(dir.path() / "absent.db");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(StateDbStaleRunningJob, NewestRunningJobNotBackedByABatch) {
  struct Case {
    const char* jobs;     // (job_id, epub_id, status, job_kind, updated_at)
    const char* batches;  // (epub_id, job_id, status)
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"('j1', 'aaa', 'running', 'translate', 1), ('j2', 'bbb', 'running', 'translate', 2)", "", "bbb"},
      {"('j1', 'aaa', 'running', 'translate', 1), ('j2', 'bbb', 'running', 'translate', 2)",
       "('bbb', 'j2', 'polling')", "aaa"},
      {"('j1', 'aaa', 'running', 'translate', 1)", "('aaa', 'j1', 'finalized')", "aaa"},
      {"('j1', 'aaa', 'running', 'translate', 1)", "('x', NULL, 'polling')", "aaa"},
      {"('j1', NULL, 'running', 'translate', 9), ('j2', 'bbb', 'running', 'translate', NULL)", "", "bbb"},
      {"('j1', 'aaa', 'running', 'polish_preview', 1)", "", "aaa"},
      {"('j1', 'aaa', 'complete', 'translate', 1), ('j2', 'bbb', 'interrupted', NULL, 2)", "", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO job_state (job_id, epub_id, status, job_kind, updated_at) VALUES ") + c.jobs);
    if (*c.batches) fx.exec(std::string("INSERT INTO batch_state (epub_id, job_id, status) VALUES ") + c.batches);
    auto got = db::get_stale_running_job(fx.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected) << c.jobs << " / " << c.batches;
  }
}

TEST(StateDbStaleRunningJob, NoDatabaseIsNoneMissingTablesAreErrors) {
  TempDir dir;
  auto none = db::get_stale_running_job(dir.path() / "state.db");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  StateDbFixture fx(dir);
  fx.exec("INSERT INTO job_state (job_id, epub_id, status) VALUES ('j1', 'aaa', 'running'); DROP TABLE batch_state");
  EXPECT_EQ(db::get_stale_running_job(fx.path()).error(), "no such table: batch_state");
  fx.exec("DROP TABLE job_state");
  EXPECT_EQ(db::get_stale_running_job(fx.path()).error(), "no such table: job_state");
}

using StatusAndTime = std::pair<std::string, double>;

std::map<std::string, StatusAndTime> jobs_by_id(const fs::path& state_db) {
  std::map<std::string, StatusAndTime> out;
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  auto stmt = conn->prepare("SELECT job_id, status, updated_at FROM job_state");
  while (stmt->step().value_or(false)) out[*stmt->text(0)] = {*stmt->text(1), *stmt->number(2)};
  return out;
}

TEST(StateDbOrphans, MarksUnbackedRunningJobsInterrupted) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(R"sql(
    INSERT INTO job_state (job_id, status, job_kind, updated_at, error) VALUES
      ('realtime', 'running', 'translate', 1, 'kept'),
      ('nokind', 'running', NULL, 1, NULL),
      ('preview', 'running', 'polish_preview', 1, NULL),
      ('batched', 'running', 'translate', 1, NULL),
      ('chained', 'running', 'glossary', 1, NULL),
      ('was_batched', 'running', 'translate', 1, NULL),
      ('finished', 'complete', 'translate', 1, NULL);
    INSERT INTO batch_state (epub_id, job_id, status) VALUES
      ('b1', 'batched', 'ready_to_finalize'), ('b2', 'was_batched', 'finalized'), ('b3', NULL, 'polling');
    INSERT INTO glossary_batch_state (epub_id, job_id, status) VALUES ('b4', 'chained', 'ready_to_collect');
  )sql");
  const double before = util::unix_now_seconds();
  auto changed = db::interrupt_orphaned_running_jobs(fx.path());
  const double after = util::unix_now_seconds();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 3);

  const auto rows = jobs_by_id(fx.path());
  for (const char* id : {"realtime", "nokind", "was_batched"}) {
    EXPECT_EQ(rows.at(id).first, "interrupted") << id;
    EXPECT_GE(rows.at(id).second, before) << id;
    EXPECT_LE(rows.at(id).second, after) << id;
  }
  for (const char* id : {"preview", "batched", "chained"}) EXPECT_EQ(rows.at(id), StatusAndTime("running", 1)) << id;
  EXPECT_EQ(rows.at("finished"), StatusAndTime("complete", 1));

  auto conn = util::sqlite::Connection::open_readonly(fx.path());
  auto error = conn->prepare("SELECT error FROM job_state WHERE job_id = 'realtime'");
  ASSERT_EQ(error->step(), true);
  EXPECT_EQ(error->text(0), "kept");
}

TEST(StateDbOrphans, MissingBatchTablesDropTheirExclusion) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(R"sql(
    INSERT INTO job_state (job_id, status, job_kind, updated_at) VALUES
      ('a', 'running', 'translate', 1), ('b', 'running', 'glossary', 1), ('p', 'running', 'polish_preview', 1);
    DROP TABLE batch_state;
    DROP TABLE glossary_batch_state;
  )sql");
  auto changed = db::interrupt_orphaned_running_jobs(fx.path());
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(jobs_by_id(fx.path()).at("p").first, "running");
}

TEST(StateDbOrphans, NoJobTableChangesNothing) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec("DROP TABLE job_state");
  EXPECT_EQ(db::interrupt_orphaned_running_jobs(fx.path()), 0);

  // The read-write opening creates an empty database where none was.
  const fs::path fresh = dir.path() / "fresh.db";
  EXPECT_EQ(db::interrupt_orphaned_running_jobs(fresh), 0);
  EXPECT_TRUE(fs::exists(fresh));

  EXPECT_FALSE(db::interrupt_orphaned_running_jobs(dir.path() / "no" / "such" / "folder.db"));
}

}  // namespace

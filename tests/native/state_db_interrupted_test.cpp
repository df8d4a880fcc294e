/*
 * Follows running jobs that have lost the engine behind them: marking them interrupted, listing
 * and dismissing them, finding a stale one to resume, and naming the book that quitting would
 * interrupt. A running job is left alone when a batch or glossary chain in flight carries its id,
 * since that work goes on elsewhere, and previews are mostly exempt too. The tests seed job_state
 * with the two batch tables and then check both the answers and the rows left behind. The
 * functions treat missing tables differently, so each has its own cases for that.
 */
#include "db/interrupted_jobs.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"
#include "common/clock.hpp"
#include "common/sqlite.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::StateDbFixture;
using testsupport::TempDir;

// Jobs of every kind the orphan rule tells apart.
constexpr std::string_view kJobMix = R"sql(
  INSERT INTO job_state (job_id, status, job_kind, epub_id, updated_at, error) VALUES
    ('realtime', 'running', 'translate', 'aaaaaaaaaaaa', 1, 'kept'),
    ('nokind', 'running', NULL, 'bbbbbbbbbbbb', 2, NULL),
    ('preview', 'running', 'polish_preview', 'cccccccccccc', 3, NULL),
    ('batched', 'running', 'translate', 'dddddddddddd', 4, NULL),
    ('chained', 'running', 'glossary', 'eeeeeeeeeeee', 5, NULL),
    ('was_batched', 'running', 'translate', 'ffffffffffff', 0.5, NULL),
    ('finished', 'complete', 'translate', '000000000000', 1, NULL);
  INSERT INTO batch_state (epub_id, job_id, status) VALUES
    ('dddddddddddd', 'batched', 'ready_to_finalize'), ('ffffffffffff', 'was_batched', 'finalized'),
    ('x', NULL, 'polling');
  INSERT INTO glossary_batch_state (epub_id, job_id, status) VALUES ('eeeeeeeeeeee', 'chained', 'ready_to_collect');
)sql";

using StatusAndTime = std::pair<std::string, double>;

// Reads the table over its own connection, so the checks do not rest on the functions under test.
// All three columns are dereferenced unchecked, so every seeded job needs an updated_at. A failed
// step ends the loop like the last row does, and a job lost that way makes the caller's at()
// throw.
std::map<std::string, StatusAndTime> jobs_by_id(const fs::path& state_db) {
  std::map<std::string, StatusAndTime> out;
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  auto stmt = conn->prepare("SELECT job_id, status, updated_at FROM job_state");
  while (stmt->step().value_or(false)) out[*stmt->text(0)] = {*stmt->text(1), *stmt->number(2)};
  return out;
}

// Keeps the order of the answer, newest first, and turns a failure into one "error: ..." entry.
std::vector<std::string> interrupted_ids(const StateDbFixture& fx) {
  auto jobs = db::get_interrupted_jobs(fx.path(), fx.folder());
  if (!jobs) return {"error: " + jobs.error()};
  std::vector<std::string> out;
  for (const auto& j : *jobs) out.push_back(j.job_id);
  return out;
}

TEST(StateDbOrphans, MarksUnbackedRunningJobsInterrupted) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(kJobMix);
  // The two clock readings bracket the call, so the new updated_at must lie between them.
  const double before = util::unix_now_seconds();
  auto changed = db::interrupt_orphaned_running_jobs(fx.path());
  const double after = util::unix_now_seconds();
  ASSERT_TRUE(changed) << changed.error();
  // Six jobs are running. 'preview' is exempt by its kind, 'batched' by a batch ready to finalize
  // and 'chained' by a chain ready to collect, which leaves three. 'was_batched' counts because
  // its batch is finalized. The polling batch with a NULL job_id must not matter: a plain SQL NOT
  // IN over a list holding NULL is never true and would leave the count at 0.
  EXPECT_EQ(*changed, 3);

  const auto rows = jobs_by_id(fx.path());
  for (const char* id : {"realtime", "nokind", "was_batched"}) {
    EXPECT_EQ(rows.at(id).first, "interrupted") << id;
    EXPECT_GE(rows.at(id).second, before) << id;
    EXPECT_LE(rows.at(id).second, after) << id;
  }
  // The time is compared along with the status, so a spared job must not even have its updated_at
  // touched.
  EXPECT_EQ(rows.at("preview"), StatusAndTime("running", 3));
  EXPECT_EQ(rows.at("batched"), StatusAndTime("running", 4));
  EXPECT_EQ(rows.at("chained"), StatusAndTime("running", 5));
  EXPECT_EQ(rows.at("finished"), StatusAndTime("complete", 1));
  // Marking a job interrupted keeps the error it already had.
  EXPECT_EQ(fx.column("SELECT error FROM job_state WHERE job_id = 'realtime'"), std::vector<std::string>{"kept"});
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
  // 'a' and 'b' are marked. Being of kind 'glossary' does not protect 'b', only a chain row would.
  // 'p' stays running because the preview rule needs neither table.
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(jobs_by_id(fx.path()).at("p").first, "running");
}

TEST(StateDbOrphans, NoJobTableChangesNothing) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec("DROP TABLE job_state");
  // The comparison with 0 also fails on an error, so it shows that a missing job table is a
  // success with nothing changed.
  EXPECT_EQ(db::interrupt_orphaned_running_jobs(fx.path()), 0);

  // The read-write opening creates an empty database where none was.
  const fs::path fresh = dir.path() / "fresh.db";
  EXPECT_EQ(db::interrupt_orphaned_running_jobs(fresh), 0);
  EXPECT_TRUE(fs::exists(fresh));

  // The missing parent folders keep SQLite from creating the file, so this is an error and not 0.
  EXPECT_FALSE(db::interrupt_orphaned_running_jobs(dir.path() / "no" / "such" / "folder.db"));
}

TEST(StateDbInterruptedJobs, TheEnginesEndThenTheBanners) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(kJobMix);
  fx.write_meta("aaaaaaaaaaaa", R"({"title": "Der Prozess"})");
  fx.write_meta("bbbbbbbbbbbb", R"({"title": 42})");
  // The orphan rule has to run first: kJobMix holds no interrupted job, so the list would
  // otherwise be empty.
  ASSERT_TRUE(db::interrupt_orphaned_running_jobs(fx.path()));
  // Made "newest" by hand: the update gives all three the same moment.
  fx.exec("UPDATE job_state SET updated_at = updated_at + 100 WHERE job_id = 'realtime'");

  auto jobs = db::get_interrupted_jobs(fx.path(), fx.folder());
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 3u);
  EXPECT_EQ((*jobs)[0].job_id, "realtime");
  EXPECT_EQ((*jobs)[0].title, "Der Prozess");
  EXPECT_EQ((*jobs)[0].error, "kept");
  EXPECT_EQ((*jobs)[1].job_id, "was_batched");  // written after "nokind": the tie goes to it
  EXPECT_EQ((*jobs)[1].title, std::nullopt);    // no meta.json
  EXPECT_EQ((*jobs)[2].job_id, "nokind");
  EXPECT_EQ((*jobs)[2].title, std::nullopt);  // a title that is no string

  // Remembered before the dismissal, to show below that dismissing changes the status and leaves
  // updated_at alone.
  const double interrupted_at = jobs_by_id(fx.path()).at("realtime").second;
  ASSERT_TRUE(db::dismiss_interrupted_job(fx.path(), "realtime"));
  ASSERT_TRUE(db::dismiss_interrupted_job(fx.path(), "realtime"));  // a second dismissal changes nothing
  EXPECT_EQ(interrupted_ids(fx), (std::vector<std::string>{"was_batched", "nokind"}));
  EXPECT_EQ(jobs_by_id(fx.path()).at("realtime"), StatusAndTime("dismissed", interrupted_at));
}

TEST(StateDbInterruptedJobs, ListsOnlyUnbackedInterruptedRuns) {
  struct Case {
    const char* job;      // (job_id, status, job_kind, epub_id, updated_at)
    const char* backing;  // an extra statement, or ""
    bool listed;
  };
  // The list applies the backing rule again, not just the status: an interrupted job is hidden
  // while a batch or chain in flight carries its id, and shown once that batch is finalized. NULL
  // in kind, book and time does not hide a job, and without the batch tables nothing can back it.
  const Case cases[] = {
      {"('j', 'interrupted', 'translate', 'b', 1)", "", true},
      {"('j', 'interrupted', NULL, NULL, NULL)", "", true},
      {"('j', 'interrupted', 'polish_preview', 'b', 1)", "", false},
      {"('j', 'dismissed', 'translate', 'b', 1)", "", false},
      {"('j', 'running', 'translate', 'b', 1)", "", false},
      {"('j', 'interrupted', 'translate', 'b', 1)",
       "INSERT INTO glossary_batch_state (epub_id, job_id, status) VALUES ('b', 'j', 'ready_to_collect')", false},
      {"('j', 'interrupted', 'translate', 'b', 1)",
       "INSERT INTO batch_state (epub_id, job_id, status) VALUES ('b', 'j', 'submitted')", false},
      {"('j', 'interrupted', 'translate', 'b', 1)",
       "INSERT INTO batch_state (epub_id, job_id, status) VALUES ('b', 'j', 'finalized')", true},
      {"('j', 'interrupted', 'translate', 'b', 1)", "DROP TABLE batch_state; DROP TABLE glossary_batch_state", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO job_state (job_id, status, job_kind, epub_id, updated_at) VALUES ") + c.job);
    // Tests the first character, so an empty string runs no statement.
    if (*c.backing) fx.exec(c.backing);
    EXPECT_EQ(interrupted_ids(fx), c.listed ? std::vector<std::string>{"j"} : std::vector<std::string>{})
        << c.job << " / " << c.backing;
  }
}

TEST(StateDbInterruptedJobs, MissingPieces) {
  TempDir dir;
  // With no database there is nothing to list, which is a success. Once the file exists, a missing
  // job_state is an error, as checked at the end.
  EXPECT_EQ(db::get_interrupted_jobs(dir.path() / "state.db", dir.path())->size(), 0u);

  StateDbFixture fx(dir);
  EXPECT_TRUE(db::dismiss_interrupted_job(fx.path(), "nobody"));
  fx.exec("INSERT INTO job_state (job_id, status) VALUES ('done', 'complete')");
  // Dismissing acts on interrupted jobs only. A finished one keeps its status, and the call still
  // succeeds.
  EXPECT_TRUE(db::dismiss_interrupted_job(fx.path(), "done"));
  EXPECT_EQ(fx.column("SELECT status FROM job_state"), std::vector<std::string>{"complete"});

  fx.exec("DROP TABLE job_state");
  EXPECT_EQ(interrupted_ids(fx), std::vector<std::string>{"error: no such table: job_state"});
  EXPECT_EQ(db::dismiss_interrupted_job(fx.path(), "j").error(), "no such table: job_state");
}

TEST(StateDbStaleRunningJob, NewestRunningJobNotBackedByABatch) {
  struct Case {
    const char* jobs;     // (job_id, epub_id, status, job_kind, updated_at)
    const char* batches;  // (epub_id, job_id, status); "drop" removes the table
    std::optional<std::string> expected;
  };
  // The newest job wins unless a batch in flight carries its id: with 'j2' polling, the answer
  // falls back from 'bbb' to 'aaa'. At equal times the later row wins. A job without a book is
  // skipped even at time 9, because the answer is a book id, while a job with a NULL time can
  // still be found.
  const Case cases[] = {
      {"('j1', 'aaa', 'running', 'translate', 1), ('j2', 'bbb', 'running', 'translate', 2)", "", "bbb"},
      {"('j1', 'aaa', 'running', 'translate', 1), ('j2', 'bbb', 'running', 'translate', 2)",
       "('bbb', 'j2', 'polling')", "aaa"},
      {"('j1', 'aaa', 'running', 'translate', 1), ('j2', 'bbb', 'running', 'translate', 1)", "", "bbb"},
      {"('j1', 'aaa', 'running', 'translate', 1)", "('aaa', 'j1', 'finalized')", "aaa"},
      {"('j1', 'aaa', 'running', 'translate', 1)", "('x', NULL, 'polling')", "aaa"},
      {"('j1', NULL, 'running', 'translate', 9), ('j2', 'bbb', 'running', 'translate', NULL)", "", "bbb"},
      // Counted here: the start-up resume asks for chains before, and previews end with the engine.
      {"('j1', 'aaa', 'running', 'polish_preview', 1)", "", "aaa"},
      // A database without batch_state has no batches: the stale job is still found.
      {"('j1', 'aaa', 'running', 'translate', 1)", "drop", "aaa"},
      {"('j1', 'aaa', 'complete', 'translate', 1), ('j2', 'bbb', 'interrupted', NULL, 2)", "", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO job_state (job_id, epub_id, status, job_kind, updated_at) VALUES ") + c.jobs);
    // Three meanings share this field: "drop" removes the table, an empty string leaves it empty,
    // anything else is inserted. The string_view makes this a comparison of text, not of pointers.
    if (std::string_view(c.batches) == "drop") fx.exec("DROP TABLE batch_state");
    else if (*c.batches) fx.exec(std::string("INSERT INTO batch_state (epub_id, job_id, status) VALUES ") + c.batches);
    auto got = db::get_stale_running_job(fx.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected) << c.jobs << " / " << c.batches;
  }
}

// Only the missing file counts as "no job". A database without job_state is reported, unlike one
// without batch_state in the cases above.
TEST(StateDbStaleRunningJob, NoDatabaseIsNoneNoJobTableIsAnError) {
  TempDir dir;
  auto none = db::get_stale_running_job(dir.path() / "state.db");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  StateDbFixture fx(dir);
  fx.exec("DROP TABLE job_state");
  EXPECT_EQ(db::get_stale_running_job(fx.path()).error(), "no such table: job_state");
}

TEST(StateDbLostOnQuit, OnlyJobsThatQuittingWouldOrphan) {
  struct Case {
    const char* setup;
    std::optional<std::string> expected;
  };
  // In kJobMix 'preview', 'batched' and 'chained' are newer, at 3, 4 and 5, but quitting does not
  // orphan them, so 'nokind' at 2 gives the answer. Passing data() works because the view spans a
  // whole literal, which ends in a null character. Without job_state the answer is none, where
  // get_stale_running_job fails.
  const Case cases[] = {
      {kJobMix.data(), "bbbbbbbbbbbb"},  // the newest of realtime, nokind and was_batched
      {"INSERT INTO job_state (job_id, status, job_kind, epub_id) VALUES ('p', 'running', 'polish_preview', 'b')",
       std::nullopt},
      {"INSERT INTO job_state (job_id, status, epub_id) VALUES ('j', 'running', NULL)", std::nullopt},
      {"INSERT INTO job_state (job_id, status, epub_id) VALUES ('j', 'running', 'b');"
       "INSERT INTO batch_state (epub_id, job_id, status) VALUES ('b', 'j', 'polling')",
       std::nullopt},
      {"INSERT INTO job_state (job_id, status, epub_id) VALUES ('j', 'running', 'b'); DROP TABLE batch_state",
       "b"},
      {"DROP TABLE job_state", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    // One setup may hold several statements, so a case can seed a job and add or drop its backing
    // in a single string.
    fx.exec(c.setup);
    auto got = db::running_job_lost_on_quit(fx.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected) << c.setup;
  }
  TempDir dir;
  // No database means no job to lose. An error would not compare equal to nullopt, so this also
  // checks that the call succeeds.
  EXPECT_EQ(db::running_job_lost_on_quit(dir.path() / "state.db"), std::nullopt);
}

}  // namespace

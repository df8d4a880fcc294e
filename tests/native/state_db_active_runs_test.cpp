/*
 * Checks the list of running jobs: which are listed, in what order, with what progress and title.
 * Each test fills a temporary state database, and for titles a book record in the same folder,
 * then reads the list through one helper. Progress comes from an in-flight batch row of the job
 * when it has usable counts, otherwise from the job's own chapters. Missing files, missing tables
 * and unreadable JSON only leave values out, while a column of the wrong storage class fails the
 * whole list.
 */
#include "db/active_runs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::StateDbFixture;
using testsupport::TempDir;

// ASSERT macros can't be used in a function that returns a value, so an error is recorded as a
// failure and an empty list returned; the caller's size check then stops a test that expects runs.
std::vector<db::ActiveRun> runs_of(const StateDbFixture& fx) {
  auto runs = db::list_active_runs(fx.path(), fx.folder());
  if (!runs) ADD_FAILURE() << runs.error();
  return runs.value_or(std::vector<db::ActiveRun>{});
}

// Batch counts give completed / total: 10 of 40 is 25. With a total of 0 the batch row's
// total_chapters stands in: 2 of 8 is 25. If that is 0 too, the job's chapters decide, 3 of 10
// being 30, and the result is capped, so 45 of 40 gives 100.
TEST(StateDbActiveRuns, PercentByBatchCountsElseByChapters) {
  struct Case {
    const char* job;    // current_chapter, total_chapters, extra of the running job 'j'
    const char* batch;  // status, total_chapters, extra of a batch row of 'j'; "" for none
    bool batch_run;
    std::optional<double> percent;
  };
  // In the rows without a batch, chapters_done goes before current_chapter: 4 of 8 gives 50
  // although the current chapter is 6. A negative count becomes 0, while a fraction, a number
  // beyond 64 bits or broken JSON falls back to current_chapter. No percent is given when the
  // total is 0 or NULL, or when no chapter is known.
  const Case cases[] = {
      {"NULL, NULL, NULL",
       R"('polling', NULL, '{"batch_progress": {"total": 40, "completed": 10, "succeeded": 9, "failed": 1}}')", true,
       25},
      {"NULL, NULL, NULL",
       R"('submitted', 8, '{"batch_progress": {"total": 0, "completed": 2, "succeeded": 2, "failed": 0}}')", true,
       25},
      // No counts: measured by the job's chapters, still a batch run.
      {"3, 10, NULL", "'ready_to_finalize', 12, '{}'", true, 30},
      {"3, 10, NULL", R"('cancelling', 0, '{"batch_progress": [0, 5, 5, 0, null]}')", true, 30},
      {"NULL, NULL, NULL", R"('polling', 0, '{"batch_progress": [0, 5, 5, 0, null]}')", true, std::nullopt},
      {"NULL, NULL, NULL",
       R"('polling', NULL, '{"batch_progress": {"total": 40, "completed": 45, "succeeded": 45, "failed": 0}}')", true,
       100},
      // A batch that is no longer in flight backs nothing.
      {"1, 4, NULL",
       R"('finalized', 8, '{"batch_progress": {"total": 8, "completed": 8, "succeeded": 8, "failed": 0}}')", false,
       25},
      {R"(6, 8, '{"chapters_done": 4}')", "", false, 50},
      {R"(5, 10, '{"chapters_done": 0}')", "", false, 0},
      {R"(5, 10, '{"chapters_done": -2}')", "", false, 0},
      {R"(5, 10, '{"chapters_done": 2.5}')", "", false, 50},
      {R"(5, 10, '{"chapters_done": 99999999999999999999}')", "", false, 50},
      {"5, 10, 'not json'", "", false, 50},
      {"7, 0, NULL", "", false, std::nullopt},
      {"7, NULL, NULL", "", false, std::nullopt},
      {"NULL, 10, '{}'", "", false, std::nullopt},
      {"1, 3, NULL", "", false, 1.0 / 3 * 100},  // the ratio first, then times 100
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    // job and batch are SQL fragments pasted in as they stand, so they must supply the values in
    // the order of the column list.
    fx.exec(std::string("INSERT INTO job_state (job_id, status, current_chapter, total_chapters, extra) VALUES "
                        "('j', 'running', ") +
            c.job + ")");
    if (*c.batch)
      fx.exec(std::string("INSERT INTO batch_state (epub_id, job_id, status, total_chapters, extra) VALUES "
                          "('book', 'j', ") +
              c.batch + ")");
    const auto runs = runs_of(fx);
    ASSERT_EQ(runs.size(), 1u) << c.job << " / " << c.batch;
    EXPECT_EQ(runs[0].batch, c.batch_run) << c.job << " / " << c.batch;
    // Doubles are compared exactly, and 100.0 / 3 differs from 1.0 / 3 * 100 in the last bit, so
    // the order of the arithmetic is part of the result.
    EXPECT_EQ(runs[0].percent, c.percent) << c.job << " / " << c.batch;
  }
}

// The row at time 20 wins with 3 of 4, or 75; the one at 10 would give 25. The newest row of all
// has no job id, so it belongs to no job and must not bring the result to 0.
TEST(StateDbActiveRuns, NewestBatchRowOfAJobCounts) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(R"sql(
    INSERT INTO job_state (job_id, status) VALUES ('j', 'running');
    INSERT INTO batch_state (epub_id, job_id, status, updated_at, extra) VALUES
      ('b', 'j', 'polling', 20, '{"batch_progress": [4, 3, 3, 0, null]}'),
      ('b', 'j', 'polling', 10, '{"batch_progress": [4, 1, 1, 0, null]}'),
      ('b', NULL, 'polling', 30, '{"batch_progress": [4, 0, 0, 0, null]}');
  )sql");
  const auto runs = runs_of(fx);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].percent, 75);
}

// A NULL job_kind has to be listed: in SQL a plain "not equal" against NULL isn't true and would
// drop 'newer'. A NULL time sorts last, and the batch row without a job id turns no run into a
// batch run.
TEST(StateDbActiveRuns, ListsRunningJobsButPolishPreviewsNewestFirst) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(R"sql(
    INSERT INTO job_state (job_id, status, job_kind, updated_at) VALUES
      ('older', 'running', 'translate', 10),
      ('newer', 'running', NULL, 20),
      ('untimed', 'running', 'polish', NULL),
      ('preview', 'running', 'polish_preview', 30),
      ('done', 'complete', 'translate', 40),
      ('gone', 'interrupted', 'translate', 50);
    INSERT INTO batch_state (epub_id, job_id, status) VALUES ('x', NULL, 'polling');
  )sql");
  std::vector<std::string> ids;
  for (const auto& run : runs_of(fx)) {
    ids.push_back(run.job_id);
    EXPECT_FALSE(run.batch) << run.job_id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"newer", "older", "untimed"}));
}

// Only a JSON string under "title" in an object counts, and an empty one is kept as it is. Broken
// JSON, a byte that isn't UTF-8, an empty file or no file at all costs the title but not the run.
TEST(StateDbActiveRuns, TitlesFromTheBookRecord) {
  struct Case {
    std::optional<std::string> meta;  // none: no file
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {R"({"title": "Der Prozess", "author": "K"})", "Der Prozess"},
      {R"({"title": ""})", ""},
      {R"({"title": 42})", std::nullopt},
      {R"({"title": null})", std::nullopt},
      {R"(["title"])", std::nullopt},
      {R"({"title": "half)", std::nullopt},
      {"{\"title\": \"\xff\"}", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec("INSERT INTO job_state (job_id, status, epub_id) VALUES ('j', 'running', '0123456789ab')");
    if (c.meta) fx.write_meta("0123456789ab", *c.meta);
    const auto runs = runs_of(fx);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].title, c.title) << c.meta.value_or("(no file)");
  }
}

// The steps build on one another in a single database, so each must remove the previous fault
// before the next can show.
TEST(StateDbActiveRuns, MissingPiecesAndBadValues) {
  TempDir dir;
  // Runs before the fixture creates the database: a missing file is an empty list, not an error.
  EXPECT_EQ(db::list_active_runs(dir.path() / "state.db", dir.path())->size(), 0u);

  StateDbFixture fx(dir, StateDbFixture::Columns::Loose);
  fx.exec(R"sql(
    INSERT INTO job_state (job_id, status, current_chapter, total_chapters) VALUES ('j', 'running', 2, 4);
    INSERT INTO batch_state (epub_id, job_id, status, extra) VALUES
      ('b', 'j', 'polling', '{"batch_progress": [10, 9, 9, 0, null]}');
  )sql");
  // One wrong value in a batch row fails the whole list; the run isn't quietly measured by its
  // chapters instead.
  fx.exec("UPDATE batch_state SET total_chapters = 2.5");
  EXPECT_EQ(db::list_active_runs(fx.path(), fx.folder()).error(),
            "Invalid column type Real at index: 1, name: total_chapters");

  // Without batch_state every run is measured by its chapters.
  fx.exec("DROP TABLE batch_state");
  // 2 of 4 chapters gives 50, where the dropped batch row's counts would have given 90.
  const auto runs = runs_of(fx);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].batch);
  EXPECT_EQ(runs[0].percent, 50);

  fx.exec("UPDATE job_state SET cost_usd = 'free'");
  EXPECT_EQ(db::list_active_runs(fx.path(), fx.folder()).error(),
            "Invalid column type Text at index: 7, name: cost_usd");

  // A missing job_state table also gives an empty list; an error would be recorded by runs_of.
  fx.exec("DROP TABLE job_state");
  EXPECT_EQ(runs_of(fx).size(), 0u);
}

}  // namespace

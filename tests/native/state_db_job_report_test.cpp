/*
 * Checks how one job's report is read back from a temporary SQLite database: filled columns, NULL
 * columns, a wrongly typed column, and a missing row, table or file. A read has three outcomes
 * that the tests keep apart: an error text, a success without a row, and a success that holds the
 * data. Both tests prepare their own database before they read.
 */
#include "db/job_report.hpp"

#include <gtest/gtest.h>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::StateDbFixture;
using testsupport::TempDir;

TEST(StateDbJobReport, ReadsTheSeventeenColumns) {
  TempDir dir;
  StateDbFixture fx(dir, StateDbFixture::Columns::Loose);
  // Loose columns let the 3.0 of the third row stay a REAL. A column with INTEGER affinity would
  // store it as 3, and the type error expected below could not arise.
  fx.exec(R"sql(
    INSERT INTO job_state (job_id, epub_id, target_language, model, mode, glossary_mode, provider, error, extra,
      status, phase, phase_label, provider_batch_id, submitted_at, finished_at, total_chapters, current_chapter,
      cost_usd) VALUES
      ('full', 'aaaaaaaaaaaa', 'de', 'm', 'batch', 'auto', 'openai', 'boom', '{"error_traceback": "t"}', 'failed',
       'failed', 'Failed', 'pb', 1.5, 2.5, 9, 4, 3),
      ('empty', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
      ('real_count', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 3.0, NULL,
       NULL);
  )sql");

  auto full = db::get_job_report_data(fx.path(), "full");
  ASSERT_TRUE(full && *full);
  const db::JobReportData expected{"aaaaaaaaaaaa", "de",  "m",    "batch", "auto", "openai", "boom",
                                   R"({"error_traceback": "t"})",
                                   "failed",       "failed", "Failed", "pb", 1.5, 2.5, 9, 4,
                                   3.0};  // an INTEGER cost reads as a number
  EXPECT_EQ(**full, expected);

  auto empty = db::get_job_report_data(fx.path(), "empty");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, db::JobReportData{});

  // The index counts from 0 over the 17 columns read: epub_id is 0 and total_chapters 14. job_id
  // is not among them.
  EXPECT_EQ(db::get_job_report_data(fx.path(), "real_count").error(),
            "Invalid column type Real at index: 14, name: total_chapters");
  auto none = db::get_job_report_data(fx.path(), "nobody");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(StateDbJobReport, MissingTableAndDatabaseAreErrors) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec("DROP TABLE job_state");
  EXPECT_EQ(db::get_job_report_data(fx.path(), "j").error(), "no such table: job_state");
  // The folder exists and the file does not; the error names the full path.
  const fs::path missing = dir.path() / "missing.db";
  EXPECT_EQ(db::get_job_report_data(missing, "j").error(), "unable to open database file: " + missing.string());
}

}  // namespace

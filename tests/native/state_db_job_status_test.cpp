/*
 * Checks three reads of the job table: the status of one job, the id of the most recent job, and
 * whether a job is running. Results of the status read are flattened to one string, so that an
 * error, a missing row and a record can be compared in the same way. The tables of cases write
 * rows as SQL text into a temporary database and then read it through the public functions. The
 * failure cases matter because the three functions answer the same broken database differently.
 */
#include "db/job_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::StateDbFixture;
using testsupport::TempDir;
using Columns = StateDbFixture::Columns;

// Gives "error: ..." for a failed read, "none" for a read that found no row, and otherwise the
// record as JSON text with its keys in order.
std::string shown(const std::expected<std::optional<db::JobStatus>, std::string>& r) {
  if (!r) return "error: " + r.error();
  return *r ? nlohmann::ordered_json(**r).dump() : "none";
}

// Every column NULL but the three required ones; `column` = `stored` on top.
std::string status_with(const StateDbFixture& fx, const std::string& column, const std::string& stored) {
  // Clearing the table first lets one database serve all cases. `stored` is pasted in as SQL, so
  // it can be NULL, a blob literal or a CAST, and a text value needs its own quotes.
  fx.exec("DELETE FROM job_state; INSERT INTO job_state (job_id, cancelled, updated_at) VALUES ('j', 0, 1.5)");
  fx.exec("UPDATE job_state SET " + column + " = " + stored);
  return shown(db::get_job_status(fx.path(), "j"));
}

TEST(StateDbJobStatus, ReadsEachColumnStrictlyByStorageClass) {
  struct Case {
    const char* column;
    const char* stored;
    std::string expected;  // the key's JSON value, or the error
  };
  // The storage class of the value decides, not what it could be converted to: '3' is refused as a
  // chapter number, though it looks like one. An integer is accepted where a REAL is read, so 3
  // becomes 3.0. `extra` is handed on as a string and not parsed, which is why 'not json' is no
  // error.
  const Case cases[] = {
      {"cancelled", "NULL", "error: Invalid column type Null at index: 8, name: cancelled"},
      {"cancelled", "1", "1"},
      {"updated_at", "1000", "1000.0"},  // an INTEGER reads as a number
      {"updated_at", "NULL", "error: Invalid column type Null at index: 15, name: updated_at"},
      {"total_chapters", "2.5", "error: Invalid column type Real at index: 10, name: total_chapters"},
      {"current_chapter", "'3'", "error: Invalid column type Text at index: 9, name: current_chapter"},
      {"cost_usd", "3", "3.0"},
      {"cost_usd", "'3.5'", "error: Invalid column type Text at index: 18, name: cost_usd"},
      {"cost_usd", "1e999", "null"},  // an infinity is no JSON number
      {"status", "X'72756e'", "error: Invalid column type Blob at index: 1, name: status"},
      {"model", "7", "error: Invalid column type Integer at index: 7, name: model"},
      {"phase", "CAST(X'FF' AS TEXT)",
       "error: Conversion error from type Text at index: 2, invalid utf-8 sequence of 1 bytes from index 0"},
      {"extra", R"('{"journey": {"glossary": true}}')", R"("{\"journey\": {\"glossary\": true}}")"},
      {"extra", "'not json'", R"("not json")"},
  };
  TempDir dir;
  StateDbFixture fx(dir, Columns::Loose);
  for (const Case& c : cases) {
    const std::string got = status_with(fx, c.column, c.stored);
    if (c.expected.starts_with("error: ") || c.expected == "none") {
      EXPECT_EQ(got, c.expected) << c.column << " = " << c.stored;
    } else {
      // Comparing dumped text rather than numbers keeps 1000.0 apart from 1000.
      EXPECT_EQ(nlohmann::ordered_json::parse(got).at(c.column).dump(), c.expected) << c.column << " = " << c.stored;
    }
  }
}

TEST(StateDbJobStatus, MissingRowTableAndDatabase) {
  TempDir dir;
  StateDbFixture fx(dir);
  EXPECT_EQ(shown(db::get_job_status(fx.path(), "no-such-job")), "none");
  EXPECT_EQ(shown(db::get_job_status(fx.path(), "")), "none");
  fx.exec("DROP TABLE job_state");
  EXPECT_EQ(shown(db::get_job_status(fx.path(), "j")), "error: no such table: job_state");
  EXPECT_EQ(db::get_recent_job_id(fx.path()).error(), "no such table: job_state");
  EXPECT_FALSE(db::is_job_running(fx.path()));

  // Here the parent folder is missing too. A status read reports this as an error, while the
  // recent job is a success with no id; with the table dropped, above, it was an error. The last
  // check shows that reading creates no file.
  const fs::path missing = dir.path() / "none" / "state.db";
  EXPECT_EQ(shown(db::get_job_status(missing, "j")), "error: unable to open database file: " + missing.string());
  EXPECT_EQ(db::get_recent_job_id(missing), std::nullopt);
  EXPECT_FALSE(db::is_job_running(missing));
  EXPECT_FALSE(fs::exists(missing));
}

TEST(StateDbRecentJob, NewestUpdateThenLastWritten) {
  struct Case {
    const char* rows;  // (job_id, status, updated_at)
    std::optional<std::string> expected;
  };
  // A NULL time ranks below a number, so 'first' wins the second case although it was written
  // earlier. A dismissed job still counts as recent.
  const Case cases[] = {
      {"('first', 'complete', 100.5), ('second', 'running', 200.25)", "second"},
      {"('first', 'complete', 100.5), ('second', 'running', NULL)", "first"},
      {"('first', 'failed', 7), ('second', 'dismissed', 7)", "second"},  // a tie: the row written last
      {"('only', 'dismissed', NULL)", "only"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir, Columns::Loose);
    // An empty case skips the INSERT, since VALUES without a row is a syntax error.
    if (*c.rows) fx.exec(std::string("INSERT INTO job_state (job_id, status, updated_at) VALUES ") + c.rows);
    auto got = db::get_recent_job_id(fx.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected) << c.rows;
  }
}

TEST(StateDbJobRunning, LooksOnlyAtTheStatus) {
  struct Case {
    const char* rows;  // (job_id, status, job_kind)
    bool expected;
  };
  // A preview and a job without a kind both count as running; 'interrupted', 'complete' and a NULL
  // status do not.
  const Case cases[] = {
      {"('p', 'running', 'polish_preview')", true},
      {"('t', 'running', NULL)", true},
      {"('a', 'complete', 'translate'), ('b', 'interrupted', 'translate'), ('c', NULL, NULL)", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StateDbFixture fx(dir);
    fx.exec(std::string("INSERT INTO job_state (job_id, status, job_kind) VALUES ") + c.rows);
    EXPECT_EQ(db::is_job_running(fx.path()), c.expected) << c.rows;
  }
}

}  // namespace

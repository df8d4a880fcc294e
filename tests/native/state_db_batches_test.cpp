/*
 * Exercises the batch_state functions against real SQLite files: which book's batch counts as in
 * flight, which finished batches still await a notice, and how marking a book as seen retires
 * them. Tests seed rows with raw SQL, call the function on the same path, and compare book ids or
 * exact error texts. The functions differ on missing pieces: get_active_batch answers none without
 * a file or table, get_finalized_batches forgives only the missing table, and mark_batch_seen
 * fails on either.
 */
#include "db/batches.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"
#include "common/clock.hpp"

namespace {
namespace fs = std::filesystem;
using testsupport::StateDbFixture;
using testsupport::TempDir;

TEST(StateDbActiveBatch, NewestInFlightBySubmittedAt) {
  struct Case {
    const char* rows;  // (epub_id, job_id, status, submitted_at)
    std::optional<std::string> expected;
  };
  // A NULL submitted_at ranks below any time, so 'timed' at 5 beats 'untimed'. When both rows hold
  // 5, the one inserted later wins, which makes the order of the VALUES part of that case.
  const Case cases[] = {
      {"('early', 'j1', 'submitted', 10), ('late', 'j2', 'polling', 20)", "late"},
      {"('untimed', 'j1', 'polling', NULL), ('timed', 'j2', 'submitted', 5)", "timed"},
      {"('tie1', 'j1', 'polling', 5), ('tie2', 'j2', 'polling', 5)", "tie2"},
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
    // Two layers: the outer result tells failure from success, the inner optional tells whether a
    // batch was found. The assertion must come before the dereference below.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got ? std::optional<std::string>((*got)->epub_id) : std::nullopt, c.expected) << c.rows;
  }
}

TEST(StateDbActiveBatch, MissingDatabaseOrTableIsNoneOtherFailuresAreErrors) {
  TempDir dir;
  const fs::path missing = dir.path() / "state.db";
  auto none = db::get_active_batch(missing);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(missing));  // a read never creates the database

  StateDbFixture fx(dir);
  // The status puts this row in flight, so it is picked and then fails on its NULL id. Bad data is
  // reported, not passed off as "no batch".
  fx.exec("INSERT INTO batch_state (epub_id, status) VALUES (NULL, 'polling')");
  EXPECT_EQ(db::get_active_batch(fx.path()).error(), "Invalid column type Null at index: 0, name: epub_id");

  fx.exec("DROP TABLE batch_state");
  auto dropped = db::get_active_batch(fx.path());
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);

  const fs::path junk = dir.path() / "junk.db";
  // The temporary stream closes at the end of this statement, so the text is on disk before SQLite
  // opens the file.
  std::ofstream(junk) << "not a database, but long enough to be read as a header of one";
  EXPECT_EQ(db::get_active_batch(junk).error(), "file is not a database");
}

// Folds failure into the list as a single "error: ..." entry, so one comparison covers both
// outcomes and prints the cause.
std::vector<std::string> finalized_books(const fs::path& state_db) {
  auto got = db::get_finalized_batches(state_db);
  if (!got) return {"error: " + got.error()};
  std::vector<std::string> out;
  for (const auto& b : *got) out.push_back(b.epub_id);
  return out;
}

TEST(StateDbFinalizedBatches, UnseenFinalizedNewestFirst) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(R"sql(
    INSERT INTO batch_state (epub_id, status, finalized_at, seen_at) VALUES
      ('older', 'finalized', 10, NULL),
      ('untimed', 'finalized', NULL, NULL),
      ('newer', 'finalized', 20, NULL),
      ('newer', 'finalized', 15, NULL),
      ('seen', 'finalized', 30, 31),
      ('running', 'polling', 40, NULL),
      ('failed', 'failed', 50, NULL);
  )sql");
  // 'newer' appears twice because rows are listed per batch (20 and 15), not per book. 'seen' at
  // 30 is left out by its seen_at, 'running' and 'failed' by their status despite their later
  // finalized_at.
  EXPECT_EQ(finalized_books(fx.path()), (std::vector<std::string>{"newer", "newer", "older", "untimed"}));

  fx.exec("DROP TABLE batch_state");
  EXPECT_EQ(finalized_books(fx.path()), std::vector<std::string>{});
  const fs::path missing = dir.path() / "missing.db";
  EXPECT_EQ(finalized_books(missing),
            std::vector<std::string>{"error: unable to open database file: " + missing.string()});
}

TEST(StateDbMarkBatchSeen, RetiresOnlyTheBooksFinalizedBatches) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec(R"sql(
    INSERT INTO batch_state (epub_id, job_id, status, finalized_at) VALUES
      ('book', 'j1', 'finalized', 10), ('book', 'j2', 'finalized', 20), ('book', 'j3', 'polling', NULL),
      ('other', 'j4', 'finalized', 5);
  )sql");
  // Taken before the call, so a stamp written by it cannot be smaller.
  const double before = util::unix_now_seconds();
  ASSERT_TRUE(db::mark_batch_seen(fx.path(), "book"));
  EXPECT_EQ(finalized_books(fx.path()), std::vector<std::string>{"other"});
  // Sorting by job_id fixes the indexes: j1 is 0, j2 is 1 and the polling j3 is 2.
  const auto seen = fx.column("SELECT seen_at FROM batch_state WHERE epub_id = 'book' ORDER BY job_id");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(std::stod(seen[0]), before);
  EXPECT_EQ(seen[2], "NULL");  // the batch still in flight keeps its notice to come

  // When that batch finishes, its banner comes.
  fx.exec("UPDATE batch_state SET status = 'finalized', finalized_at = 30 WHERE job_id = 'j3'");
  // j3, finalized at 30, brings 'book' back ahead of 'other' at 5. It is listed once, since j1 and
  // j2 stay retired.
  EXPECT_EQ(finalized_books(fx.path()), (std::vector<std::string>{"book", "other"}));

  // A second dismissal moves seen_at forward.
  fx.exec("UPDATE batch_state SET seen_at = 1 WHERE job_id = 'j1'");
  ASSERT_TRUE(db::mark_batch_seen(fx.path(), "book"));
  EXPECT_GE(std::stod(fx.column("SELECT seen_at FROM batch_state WHERE job_id = 'j1'")[0]), before);

  // Matching no row is a success, whatever the id looks like.
  for (const char* nobody : {"no-such-book", "../../x", ""}) EXPECT_TRUE(db::mark_batch_seen(fx.path(), nobody));
}

TEST(StateDbMarkBatchSeen, MissingTableOrDatabaseFails) {
  TempDir dir;
  StateDbFixture fx(dir);
  fx.exec("DROP TABLE batch_state");
  EXPECT_EQ(db::mark_batch_seen(fx.path(), "book").error(), "no such table: batch_state");

  const fs::path fresh = dir.path() / "fresh.db";
  EXPECT_EQ(db::mark_batch_seen(fresh, "book").error(), "no such table: batch_state");
  EXPECT_TRUE(fs::exists(fresh));  // the read-write opening made an empty database
  const fs::path unreachable = dir.path() / "no" / "folder.db";
  // SQLite can create a missing file but not its missing folder, so here the opening itself fails.
  EXPECT_EQ(db::mark_batch_seen(unreachable, "book").error(), "unable to open database file: " + unreachable.string());
}

}  // namespace

/*
 * The store of job rows is taken through its life: preparing or replacing the database file,
 * starting and ending jobs, settling what an earlier engine left behind, and finding a book's
 * latest batch. Each test works in its own temporary folder and seeds rows through the store or
 * with plain SQL, as another process would. Job rows are read back outside the store, so the
 * checks see what is really in the file. Where a test starts a job, prepare comes first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/state/state_store.hpp"
#include "helpers/engine_process.hpp"
#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"
#include "common/sqlite.hpp"

namespace {

using engine::state::BeginOutcome;
using engine::state::NewJobRow;
using engine::state::StateStore;
using testsupport::TempDir;

// Gives the first column of the first row as text, or "<null>" when there is no text to give. A
// query that does not compile throws, so a mistyped one cannot pass for an empty result.
std::string query_text(const std::filesystem::path& db, const std::string& sql) {
  auto conn = util::sqlite::Connection::open_readonly(db);
  auto stmt = conn->prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  (void)stmt->step();
  return stmt->text(0).value_or("<null>");
}

// Only the id varies, so a test can start the same job twice or two jobs side by side with all
// else equal.
NewJobRow row(const std::string& job_id) {
  NewJobRow r;
  r.job_id = job_id;
  r.job_kind = "translate";
  r.mode = "standard";
  r.epub_id = "0123456789ab";
  r.target_language = "German";
  r.model = "gpt-5.4";
  r.provider = "openai";
  r.phase = "starting";
  r.phase_label = "Starting…";
  r.extra = R"({"phase_label_key":"phase.starting","journey":{"glossary":false}})";
  return r;
}

TEST(StateStore, PreparesAnEmptyFileTheNativeCoreLeftAndSwitchesToWal) {
  TempDir dir;
  const auto db = dir.path() / "data" / "state.db";
  std::filesystem::create_directories(db.parent_path());
  // The native core's read-write opens create an empty file before the engine ever ran.
  (void)util::sqlite::Connection::open_readwrite(db);
  const StateStore store(db);
  ASSERT_TRUE(store.prepare());
  ASSERT_TRUE(store.prepare()) << "preparing again keeps what is there";
  // WAL mode is recorded in the database file, so a new connection sees what the store set.
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  // The batch tables are needed even if no batch was ever sent, because start-up looks in them to
  // decide which running jobs are still waited for.
  for (const char* table : {"job_state", "batch_state", "glossary_batch_state"}) {
    auto conn = util::sqlite::Connection::open_readonly(db);
    EXPECT_TRUE(util::sqlite::table_exists(*conn, table)) << table;
  }
}

// Every read fails on a file that is not a database: it goes aside whole. A database
// emptied while the store is in use (set aside by the core, say) gets its tables again
// at the next write instead of answering "no such table".
TEST(StateStore, MovesAnUnreadableFileAsideAndRemakesADatabaseEmptiedUnderIt) {
  TempDir dir;
  const auto db = dir.path() / "state.db";
  // Unlike an empty file, which SQLite accepts as a new database, these bytes have no valid
  // header.
  const std::string garbage(4096, 'x');
  testsupport::write_file(db, garbage);
  const StateStore store(db);
  ASSERT_TRUE(store.prepare());
  std::vector<std::filesystem::path> moved;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("state.db.bad-")) moved.push_back(entry.path());
  // The rest of the new name is not fixed, so the file is found by its prefix. Exactly one may
  // exist, with its bytes unchanged.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(testsupport::read_file(moved[0]), garbage);
  ASSERT_EQ(store.begin_job(row("j1")), BeginOutcome::Running);

  std::filesystem::create_directory(dir.path() / "away");
  // The -wal and -shm files belong to the database and must move with it, or the old log would lie
  // beside the new empty file. Either may be absent.
  for (const char* suffix : {"", "-wal", "-shm"})
    if (std::filesystem::exists(db.string() + suffix))
      std::filesystem::rename(db.string() + suffix, (dir.path() / "away" / "state.db").string() + suffix);
  testsupport::write_file(db, "");
  // There is no prepare in between: the same store object has to notice the missing tables while
  // it starts the job.
  ASSERT_EQ(store.begin_job(row("j2")), BeginOutcome::Running);
  EXPECT_EQ(testsupport::read_job(db, "j2")->status, "running");
}

TEST(StateStore, TheRunningRowHoldsEveryColumnInTheStorageClassTheReadersWant) {
  TempDir dir;
  const StateStore store(dir.path() / "state.db");
  ASSERT_TRUE(store.prepare());
  ASSERT_EQ(store.begin_job(row("j1")), BeginOutcome::Running);
  // The type names are joined without separators, in the order of the query: three texts, an
  // integer for cancelled, three reals for the two times and the cost, two nulls, then text. The
  // cost has to be real from the start.
  const auto types = query_text(
      dir.path() / "state.db",
      "SELECT typeof(job_id)||typeof(status)||typeof(phase)||typeof(cancelled)||typeof(submitted_at)||"
      "typeof(updated_at)||typeof(cost_usd)||typeof(current_chapter)||typeof(finished_at)||typeof(extra) "
      "FROM job_state WHERE job_id = 'j1'");
  EXPECT_EQ(types, "texttexttextintegerrealrealrealnullnulltext");

  // A second start of the same id begins afresh.
  ASSERT_TRUE(store.finish_failed("j1", "it broke", "{}"));
  // The failure left an error and an end time on this row. Setting the status alone would leave a
  // running job that looks finished, so both must be cleared.
  ASSERT_EQ(store.begin_job(row("j1")), BeginOutcome::Running);
  const auto j = testsupport::read_job(dir.path() / "state.db", "j1");
  EXPECT_EQ(j->status, "running");
  EXPECT_EQ(j->error, std::nullopt);
  EXPECT_EQ(j->finished_at, std::nullopt);
}

TEST(StateStore, ACancellationRecordedBeforeTheStartWins) {
  TempDir dir;
  testsupport::StateDbFixture db(dir);
  // The native core's cancel upsert for a job it never saw a row of.
  db.exec("INSERT INTO job_state (job_id, cancelled, updated_at) VALUES ('j1', 1, 5.0)");
  const StateStore store(db.path());
  ASSERT_TRUE(store.prepare());
  // The row already exists with cancelled set to 1, so the job must not run. It is closed as
  // cancelled with an end time, yet still takes the new job's details, such as its kind.
  ASSERT_EQ(store.begin_job(row("j1")), BeginOutcome::PreCancelled);
  const auto j = testsupport::read_job(db.path(), "j1");
  EXPECT_EQ(j->status, "cancelled");
  EXPECT_EQ(j->cancelled, 1);
  EXPECT_EQ(j->job_kind, "translate");
  EXPECT_GT(*j->updated_at, 5.0);
  EXPECT_TRUE(j->finished_at);
  // A row whose cancelled flag is 0 starts normally.
  db.exec("INSERT INTO job_state (job_id, cancelled, updated_at) VALUES ('j2', 0, 5.0)");
  EXPECT_EQ(store.begin_job(row("j2")), BeginOutcome::Running);
}

TEST(StateStore, EndsChangeOnlyRunningRows) {
  TempDir dir;
  testsupport::StateDbFixture db(dir);
  db.exec("INSERT INTO job_state (job_id, status, cancelled, updated_at) VALUES "
          "('dismissed', 'dismissed', 0, 1.0), ('done', 'complete', 0, 1.0)");
  const StateStore store(db.path());
  // All four endings are tried on each row. Each reports success although it changes nothing, so
  // an ending that comes late is no error for its caller.
  for (const char* id : {"dismissed", "done"}) {
    ASSERT_TRUE(store.finish_failed(id, "late", "{}"));
    ASSERT_TRUE(store.finish_cancelled(id, "{}"));
    ASSERT_TRUE(store.mark_interrupted(id));
    ASSERT_TRUE(store.end_preview(id));
  }
  EXPECT_EQ(testsupport::read_job(db.path(), "dismissed")->status, "dismissed");
  EXPECT_EQ(testsupport::read_job(db.path(), "done")->status, "complete");
  // The time is still the seeded 1.0, which shows that the row was not even rewritten with the
  // same status.
  EXPECT_EQ(testsupport::read_job(db.path(), "done")->updated_at, 1.0);
}

TEST(StateStore, StartUpReconcilesWhatAPreviousEngineLeftRunning) {
  TempDir dir;
  testsupport::StateDbFixture db(dir);
  // The running rows differ in what stands behind them: batch and chain have a batch still open,
  // while the batch of batch-done is already finalized. The batch row with a NULL job_id matters
  // as well: in SQL, NOT IN over a list that holds a NULL is never true, so a query built that way
  // would leave realtime running.
  db.exec(R"sql(
    INSERT INTO job_state (job_id, status, job_kind, phase, extra, cancelled, updated_at) VALUES
      ('realtime', 'running', 'translate', 'translating', '{"phase_label_key":"phase.translatingChapters","done_indices":[0,1]}', 0, 1.0),
      ('no-kind', 'running', NULL, 'starting', NULL, 0, 1.0),
      ('preview', 'running', 'preview', 'translating', '{"phase_label_key":"phase.previewChapter","phase_label_params":{"chapter":"One"},"preview_word_count":12}', 0, 1.0),
      ('polish-preview', 'running', 'polish_preview', 'polishing', 'not json', 0, 1.0),
      ('batch', 'running', 'translate', 'batch_polling', NULL, 0, 1.0),
      ('chain', 'running', 'glossary', 'glossary_batch_polling', NULL, 0, 1.0),
      ('batch-done', 'running', 'translate', 'finalizing', NULL, 0, 1.0),
      ('interrupted', 'interrupted', 'translate', NULL, NULL, 0, 1.0),
      ('dismissed', 'dismissed', 'translate', NULL, NULL, 0, 1.0),
      ('complete', 'complete', 'translate', NULL, NULL, 0, 1.0);
    INSERT INTO batch_state (epub_id, job_id, status) VALUES ('0123456789ab', 'batch', 'polling'),
      ('0123456789ab', 'batch-done', 'finalized'), ('0123456789ab', NULL, 'submitted');
    INSERT INTO glossary_batch_state (epub_id, job_id, status) VALUES ('0123456789ab', 'chain', 'ready_to_collect');
  )sql");
  const StateStore store(db.path());
  const auto r = store.reconcile_stale_rows();
  ASSERT_TRUE(r) << r.error();
  // Interrupted are realtime, no-kind and batch-done; the two previews are ended; batch and chain
  // stay running. The three rows that were not running are in none of the counts.
  EXPECT_EQ(r->interrupted, 3);
  EXPECT_EQ(r->ended_previews, 2);
  EXPECT_EQ(r->batch_backed, 2);

  struct Case {
    std::string job_id;
    std::string status;
    bool touched;
  };
  const Case cases[] = {
      {"realtime", "interrupted", true},  {"no-kind", "interrupted", true}, {"preview", "cancelled", true},
      {"polish-preview", "cancelled", true}, {"batch", "running", false}, {"chain", "running", false},
      {"batch-done", "interrupted", true}, {"interrupted", "interrupted", false}, {"dismissed", "dismissed", false},
      {"complete", "complete", false},
  };
  for (const Case& c : cases) {
    const auto j = testsupport::read_job(db.path(), c.job_id);
    EXPECT_EQ(j->status, c.status) << c.job_id;
    // Every row was seeded with the time 1.0, so a later time means that the row was written.
    EXPECT_EQ(*j->updated_at > 1.0, c.touched) << c.job_id;
  }
  // An interrupted row keeps what the engine last wrote; an ended preview loses its phase key.
  const auto realtime = testsupport::read_job(db.path(), "realtime");
  EXPECT_EQ(realtime->phase, "translating");
  EXPECT_EQ(realtime->extra, R"({"phase_label_key":"phase.translatingChapters","done_indices":[0,1]})");
  const auto preview = testsupport::read_job(db.path(), "preview");
  EXPECT_EQ(preview->phase, "cancelled");
  // Compared as parsed JSON, because spacing and key order do not matter. The label's parameters
  // go along with its key, and the word count stays.
  EXPECT_EQ(nlohmann::json::parse(*preview->extra), nlohmann::json::parse(R"({"preview_word_count":12})"));
  // An extra that is not JSON is kept as it is and does not keep the preview from being ended.
  EXPECT_EQ(testsupport::read_job(db.path(), "polish-preview")->extra, "not json");
}

TEST(StateStore, ARecoveryFindsTheKindAndModelOfTheBooksLatestBatch) {
  TempDir dir;
  testsupport::StateDbFixture db(dir);
  // For the first book, b wins with time 2.0 over 1.0 although it failed. Row c is newer still but
  // belongs to another book, so the book must be matched before the latest is chosen.
  db.exec(R"sql(INSERT INTO batch_state (epub_id, job_id, status, kind, updated_at, extra) VALUES
    ('0123456789ab', 'a', 'finalized', NULL, 1.0, '{"model":"gpt-5.4"}'),
    ('0123456789ab', 'b', 'failed', 'polish', 2.0, '{"model":"claude-opus-5"}'),
    ('ba9876543210', 'c', 'failed', NULL, 3.0, 'oops'))sql");
  const StateStore store(db.path());
  const auto latest = store.latest_batch("0123456789ab");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->kind, "polish");
  EXPECT_EQ(latest->model, "claude-opus-5");
  // An unreadable extra costs only the model; the lookup itself succeeds. A book with no batch
  // likewise gives a result with an empty kind.
  EXPECT_EQ(store.latest_batch("ba9876543210")->model, std::nullopt);
  EXPECT_EQ(store.latest_batch("ffffffffffff")->kind, std::nullopt);
}

}  // namespace

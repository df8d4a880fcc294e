/*
 * Keeps the job_state rows of the state database: it begins a job, records its progress and cost,
 * and writes how it ended. Ordinary writes open a connection of their own, run one statement and
 * close it. Progress and end writes touch only rows still marked running, so the first recorded
 * end stands. An end that cannot be written goes through write_end into a shared list of pending
 * ends, which later calls try again. prepare has to run first, since it sets up the folder, WAL
 * mode and the schema; reconcile_stale_rows then settles rows left running by an earlier engine.
 */
#include "engine/state/state_store.hpp"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/paths.hpp"
#include "common/sqlite.hpp"
#include "common/state_schema.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/state/full_disk_switch.hpp"

namespace engine::state {

namespace fs = std::filesystem;
using util::sqlite::Connection;
using util::sqlite::Statement;
using util::sqlite::Transaction;

namespace {

// These lists are pasted into SQL between the brackets of an IN, so the quotes are part of the
// text. A job with a row in one of the in-flight states is not treated as interrupted.
constexpr std::string_view kBatchInFlight = "'submitted', 'polling', 'ready_to_finalize', 'cancelling'";
constexpr std::string_view kChainInFlight = "'submitted', 'polling', 'ready_to_collect'";
constexpr std::string_view kPreviewKinds = "'preview', 'polish_preview'";
constexpr std::string_view kCancelledLabel = "Cancelled";
constexpr std::string_view kFailedLabel = "Failed";
constexpr std::string_view kDoneLabel = "Done";

using Result = std::expected<void, std::string>;

// In WAL mode, NORMAL syncs at checkpoints only: a power cut may lose the last progress
// writes but never corrupts the file. Closing the last connection would checkpoint (four
// syncs) after every progress write; the automatic checkpoint of the commits does it
// instead, so a run's many small writes stop waiting on the disk.
std::expected<Connection, std::string> connect(const fs::path& db) {
  auto conn = util::open_state_db(db);
  if (conn) {
    (void)conn->exec("PRAGMA synchronous=NORMAL");
    // Set for each connection, as it is not stored in the file.
    sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  return conn;
}

// Binds values in order from ?1; optional texts without a value bind NULL.
struct Binder {
  Statement& stmt;
  int index = 1;
  // Keeps the first failure only; later values are still bound, so a chain of calls needs one
  // check at its end.
  std::optional<std::string> error;

  template <class T>
  Binder& operator()(const T& value) {
    std::expected<void, std::string> bound;
    // An optional without a value needs a branch of its own, because binding NULL is a different
    // call from binding a text or a number.
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      bound = value ? stmt.bind(index, std::string_view(*value)) : stmt.bind(index, std::nullopt);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
      bound = value ? stmt.bind(index, *value) : stmt.bind(index, std::nullopt);
    } else if constexpr (std::is_same_v<T, std::string>) {
      bound = stmt.bind(index, std::string_view(value));
    } else {
      bound = stmt.bind(index, value);
    }
    if (!bound && !error) error = bound.error();
    // Goes up even after a failure, so each value keeps the number of its place in the argument
    // list.
    ++index;
    return *this;
  }
};

// Prepares the statement, binds the values as ?1, ?2 and so on, runs one step and returns the
// number of rows changed. The order of the arguments must match the numbers in the SQL, not the
// places where they appear: finish_failed uses ?5 before ?2 in its text, yet passes the label
// last.
template <class... Values>
std::expected<std::int64_t, std::string> run(Connection& conn, std::string_view sql, const Values&... values) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Binder binder{*stmt, 1, std::nullopt};
  (binder(values), ...);
  if (binder.error) return std::unexpected(*binder.error);
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return conn.changes();
}

// Runs a single write on a connection of its own. A statement that matches no row is a success
// too, so callers cannot tell from the result that a job was no longer running.
template <class... Values>
Result run_once(const fs::path& db, std::string_view sql, const Values&... values) {
  auto conn = connect(db);
  if (!conn) return std::unexpected(conn.error());
  auto done = run(*conn, sql, values...);
  if (!done) return std::unexpected(done.error());
  return {};
}

// A condition for statements on job_state, true when the job has neither a batch nor a glossary
// chain in flight. It refers to the outer table by name, so that table must not be given an alias.
std::string backed_clause() {
  return fmt::format(
      "NOT EXISTS (SELECT 1 FROM batch_state b WHERE b.job_id = job_state.job_id AND b.status IN ({})) "
      "AND NOT EXISTS (SELECT 1 FROM glossary_batch_state g WHERE g.job_id = job_state.job_id AND g.status IN ({}))",
      kBatchInFlight, kChainInFlight);
}

// The label key of a row's phase goes with it; SQLite's JSON functions keep the rest.
constexpr std::string_view kDropPhaseKey =
    "extra = CASE WHEN json_valid(extra) AND json_type(extra) = 'object' "
    "THEN json_remove(extra, '$.phase_label_key', '$.phase_label_params') ELSE extra END";

}  // namespace

// Errors reach this point as text, so the test looks for SQLite's message for a full disk or the
// system's one for ENOSPC anywhere inside it.
bool disk_full_error(std::string_view error) {
  return error.find(sqlite3_errstr(SQLITE_FULL)) != std::string_view::npos ||
         error.find(std::strerror(ENOSPC)) != std::string_view::npos;
}

// Ends whose rows could not be written, by job id, each as the write that would record it.
struct StateStore::PendingEnds {
  // One unwritten end: the write that can be repeated as it stands, and the error of its latest
  // try.
  struct End {
    Write write;
    std::string error;
  };
  std::mutex mutex;  // held while the ends are tried, so that a new run's row never meets an old end
  std::map<std::string, End> ends;
};

// The pending ends and the kept connection sit behind shared pointers, so copies of a store would
// share them. The connection itself is empty until prepare sets it.
StateStore::StateStore(fs::path db)
    : db_(std::move(db)),
      keeper_(std::make_shared<std::shared_ptr<Connection>>()),
      pending_(std::make_shared<PendingEnds>()) {}

// Gives the latest error of an end that is still waiting. No value means that none is waiting for
// this job, not that the job has ended.
std::optional<std::string> StateStore::unrecorded_end(const std::string& job_id) const {
  std::lock_guard<std::mutex> lock(pending_->mutex);
  const auto it = pending_->ends.find(job_id);
  if (it == pending_->ends.end()) return std::nullopt;
  return it->second.error;
}

// Tries each waiting end once and drops those that succeed. One failure does not stop the others
// from being tried.
void StateStore::retry_pending_ends() const {
  // When another thread holds the list this returns at once, so a progress write does not queue
  // behind someone else's retries.
  std::unique_lock<std::mutex> lock(pending_->mutex, std::try_to_lock);
  if (!lock) return;
  for (auto it = pending_->ends.begin(); it != pending_->ends.end();) {
    auto written = it->second.write();
    if (!written) {
      // The newer error replaces the old one, as unrecorded_end reports the current reason.
      it->second.error = written.error();
      ++it;
      continue;
    }
    log::notef("job {}: its end is recorded now", it->first);
    // erase gives the next entry, which keeps the loop valid while entries are removed.
    it = pending_->ends.erase(it);
  }
}

// Writes the end of a job, trying again after each pause in kEndRetryPauses; with three pauses,
// say, that would make up to four tries. The calling thread sleeps in between. If the last try
// fails too, the write is kept for retry_pending_ends and the error is returned.
Result StateStore::write_end(const std::string& job_id, Write write) const {
  // Older ends go first. If one for this same job gets written here, the new write finds no
  // running row and changes nothing.
  retry_pending_ends();
  auto written = write();
  for (const auto pause : kEndRetryPauses) {
    if (written) break;
    std::this_thread::sleep_for(pause);
    written = write();
  }
  // Taken only after the pauses, so that sleeping here does not keep other threads from the list.
  std::lock_guard<std::mutex> lock(pending_->mutex);
  // A success also drops an older end still waiting for this job; a failure replaces it, so there
  // is at most one for each job.
  if (written) pending_->ends.erase(job_id);
  else pending_->ends.insert_or_assign(job_id, PendingEnds::End{std::move(write), written.error()});
  return written;
}

// Gets the database ready, and has to run before the other calls. It checks the file, switches it
// to WAL, creates the schema and leaves one connection open.
Result StateStore::prepare() const {
  // Comes before anything opens the database, as a connection keeps the file layer it was opened
  // with.
  install_full_disk_switch();
  // A bare file name has an empty parent path, and then there is no folder to create.
  if (const auto folder = db_.parent_path(); !folder.empty()) {
    if (const auto ec = util::ensure_private_folder(folder))
      return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  }
  // An unreadable file is moved aside here, before the connection below is opened on the same
  // path.
  auto checked = util::check_state_db(db_);
  if (!checked) return std::unexpected(checked.error());
  if (checked->moved_to)
    log::write("{} could not be read as a database ({}); moved it aside to {}", db_.string(), checked->why,
               checked->moved_to->string());
  auto conn = connect(db_);
  if (!conn) return std::unexpected(conn.error());
  // Persistent in the file: the page's many 500 ms readers then never block a write.
  if (auto wal = conn->exec("PRAGMA journal_mode=WAL"); !wal) return wal;
  if (auto schema = util::create_state_schema(*conn); !schema) return schema;
  // One idle connection kept open: the WAL index then stays live, so the short-lived
  // connections of the writes never have to rebuild it under a lock the readers hold.
  *keeper_ = std::make_shared<Connection>(std::move(*conn));
  return {};
}

// Writes the row of a starting job and tells whether the job may run. If a cancel was recorded
// under this id beforehand, the row ends as cancelled and the caller must not run the job.
std::expected<BeginOutcome, std::string> StateStore::begin_job(const NewJobRow& row) const {
  retry_pending_ends();
  {
    // A new run under this id begins afresh: an end of its earlier run must not end it.
    std::lock_guard<std::mutex> lock(pending_->mutex);
    // The retry above may already have written that end; what is erased is one that still could
    // not be written. Left in the list, it would later find the new row running and end it.
    pending_->ends.erase(row.job_id);
  }
  auto conn = connect(db_);
  if (!conn) return std::unexpected(conn.error());
  // Reading the flag and writing the row share one transaction, so the outcome returned fits the
  // row that is committed.
  auto tx = Transaction::begin(*conn);
  if (!tx) return std::unexpected(tx.error());

  auto check = conn->prepare("SELECT cancelled FROM job_state WHERE job_id = ?1");
  if (!check) return std::unexpected(check.error());
  if (auto b = check->bind(1, std::string_view(row.job_id)); !b) return std::unexpected(b.error());
  auto found = check->step();
  if (!found) return std::unexpected(found.error());
  bool cancelled = false;
  // Without a row there was no cancel; a NULL flag counts as not cancelled too.
  if (*found) {
    auto flag = check->optional_integer(0);
    cancelled = flag && flag->value_or(0) == 1;
  }
  check = std::unexpected(std::string());  // finalize before writing

  const double now = util::unix_now_seconds();
  std::expected<std::int64_t, std::string> written;
  if (cancelled) {
    // An UPDATE is enough, since the flag was read from an existing row. All three times get the
    // same value, as the job is submitted and ended in one go.
    written = run(*conn,
                  "UPDATE job_state SET status = 'cancelled', phase = 'cancelled', phase_label = ?2, job_kind = ?3, "
                  "mode = ?4, epub_id = ?5, target_language = ?6, model = ?7, provider = ?8, glossary_mode = ?9, "
                  "cancelled = 1, submitted_at = ?10, finished_at = ?10, updated_at = ?10, cost_usd = 0.0, extra = ?11 "
                  "WHERE job_id = ?1",
                  row.job_id, std::string(kCancelledLabel), row.job_kind, row.mode, row.epub_id, row.target_language,
                  row.model, row.provider, row.glossary_mode, now, row.extra);
  } else {
    // A new id gets a fresh row. For an id that exists, the run's own fields are reset, but
    // usage_by_model and cost_usd stay, so money spent by earlier runs is not lost: a row at 0.40
    // keeps 0.40, and a NULL cost becomes 0.0. spent returns this amount for the next record to
    // start from.
    written = run(*conn,
                  "INSERT INTO job_state (job_id, status, phase, phase_label, epub_id, job_kind, target_language, "
                  "model, mode, glossary_mode, provider, provider_batch_id, cancelled, current_chapter, "
                  "total_chapters, error, output_path, submitted_at, finished_at, updated_at, usage_by_model, "
                  "glossary_cost_usd, cost_usd, extra) "
                  "VALUES (?1, 'running', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, 0, NULL, NULL, NULL, NULL, ?11, "
                  "NULL, ?11, NULL, NULL, 0.0, ?12) "
                  "ON CONFLICT(job_id) DO UPDATE SET status = 'running', phase = excluded.phase, "
                  "phase_label = excluded.phase_label, epub_id = excluded.epub_id, job_kind = excluded.job_kind, "
                  "target_language = excluded.target_language, model = excluded.model, mode = excluded.mode, "
                  "glossary_mode = excluded.glossary_mode, provider = excluded.provider, provider_batch_id = NULL, "
                  "cancelled = 0, current_chapter = NULL, total_chapters = NULL, error = NULL, output_path = NULL, "
                  "submitted_at = excluded.submitted_at, finished_at = NULL, updated_at = excluded.updated_at, "
                  "usage_by_model = job_state.usage_by_model, glossary_cost_usd = NULL, "
                  "cost_usd = coalesce(job_state.cost_usd, 0.0), extra = excluded.extra",
                  row.job_id, row.phase, row.phase_label, row.epub_id, row.job_kind, row.target_language, row.model,
                  row.mode, row.glossary_mode, row.provider, now, row.extra);
  }
  if (!written) return std::unexpected(written.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  // Reported only after the commit, so a caller that starts the job knows that its row is there.
  return cancelled ? BeginOutcome::PreCancelled : BeginOutcome::Running;
}

// A progress write that arrives after the job has ended matches no row, so it cannot bring an
// ended job back to life. The same condition guards the progress writes further down.
Result StateStore::update_progress(const std::string& job_id, const std::string& phase, const std::string& phase_label,
                                   const std::string& extra) const {
  retry_pending_ends();
  return run_once(db_,
                  "UPDATE job_state SET phase = ?2, phase_label = ?3, extra = ?4, updated_at = ?5 "
                  "WHERE job_id = ?1 AND status = 'running'",
                  job_id, phase, phase_label, extra, util::unix_now_seconds());
}

// Returns the cost and usage already on the row. No value stands for several cases: no such row, a
// cost that is NULL or not above zero, or a database that could not be read. Callers then start
// counting from nothing.
std::optional<std::pair<double, std::string>> StateStore::spent(const std::string& job_id) const {
  auto conn = connect(db_);
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT cost_usd, usage_by_model FROM job_state WHERE job_id = ?1");
  if (!stmt || !stmt->bind(1, std::string_view(job_id))) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  const auto cost = stmt->optional_number(0);
  const auto usage = stmt->optional_text(1);
  if (!cost || !*cost || **cost <= 0) return std::nullopt;
  // A cost without a usage text is paired with an empty JSON object, so the caller gets JSON to
  // read and not an empty string.
  return std::pair{**cost, usage && *usage ? **usage : std::string("{}")};
}

// Cost and usage are totals that replace the stored ones, so the caller must include what earlier
// runs spent.
Result StateStore::record_cost(const std::string& job_id, double cost_usd, const std::string& usage_by_model,
                               const std::string& extra) const {
  retry_pending_ends();
  return run_once(db_,
                  "UPDATE job_state SET cost_usd = ?2, usage_by_model = ?3, extra = ?4, updated_at = ?5 "
                  "WHERE job_id = ?1 AND status = 'running'",
                  job_id, cost_usd, usage_by_model, extra, util::unix_now_seconds());
}

Result StateStore::update_extra(const std::string& job_id, const std::string& extra) const {
  retry_pending_ends();
  return run_once(db_, "UPDATE job_state SET extra = ?2, updated_at = ?3 WHERE job_id = ?1 AND status = 'running'",
                  job_id, extra, util::unix_now_seconds());
}

// Writes phase, chapter counts and cost in one statement, so a reader never sees the new phase
// beside the old cost.
Result StateStore::update_run(const std::string& job_id, const RunProgress& p) const {
  retry_pending_ends();
  return run_once(db_,
                  "UPDATE job_state SET phase = ?2, phase_label = ?3, current_chapter = ?4, total_chapters = ?5, "
                  "cost_usd = ?6, usage_by_model = ?7, extra = ?8, updated_at = ?9 WHERE job_id = ?1 AND status = 'running'",
                  job_id, p.phase, p.phase_label, p.current_chapter, p.total_chapters, p.cost_usd, p.usage_by_model,
                  p.extra, util::unix_now_seconds());
}

Result StateStore::set_epub_id(const std::string& job_id, const std::string& epub_id) const {
  retry_pending_ends();
  return run_once(db_, "UPDATE job_state SET epub_id = ?2, updated_at = ?3 WHERE job_id = ?1 AND status = 'running'",
                  job_id, epub_id, util::unix_now_seconds());
}

// Each end keeps the time it happened, however late it is written.
Result StateStore::finish_complete(const std::string& job_id, const std::optional<std::string>& output_path,
                                   const RunProgress& p) const {
  // The write may run long after this call has returned, from the pending list, so the lambda
  // holds copies of everything it needs, the database path included. It must not capture this or
  // any reference.
  return write_end(job_id, [db = db_, job_id, output_path, p, now = util::unix_now_seconds()] {
    return run_once(db,
                    "UPDATE job_state SET status = 'complete', phase = 'complete', phase_label = ?2, output_path = ?3, "
                    "current_chapter = ?4, total_chapters = ?5, cost_usd = ?6, usage_by_model = ?7, extra = ?8, "
                    "finished_at = ?9, updated_at = ?9 WHERE job_id = ?1 AND status = 'running'",
                    job_id, std::string(kDoneLabel), output_path, p.current_chapter, p.total_chapters, p.cost_usd,
                    p.usage_by_model, p.extra, now);
  });
}

// Only status, phase, label, error, extra and the times change; the cost written before stays on
// the row.
Result StateStore::finish_failed(const std::string& job_id, const std::string& error, const std::string& extra) const {
  return write_end(job_id, [db = db_, job_id, error, extra, now = util::unix_now_seconds()] {
    return run_once(db,
                    "UPDATE job_state SET status = 'failed', phase = 'failed', phase_label = ?5, error = ?2, "
                    "extra = ?3, finished_at = ?4, updated_at = ?4 WHERE job_id = ?1 AND status = 'running'",
                    job_id, error, extra, now, std::string(kFailedLabel));
  });
}

// Also sets the cancelled flag, which begin_job reads: a later start under the same id comes out
// as PreCancelled while the flag is still set.
Result StateStore::finish_cancelled(const std::string& job_id, const std::string& extra) const {
  return write_end(job_id, [db = db_, job_id, extra, now = util::unix_now_seconds()] {
    return run_once(db,
                    "UPDATE job_state SET status = 'cancelled', phase = 'cancelled', phase_label = ?2, cancelled = 1, "
                    "extra = ?3, finished_at = ?4, updated_at = ?4 WHERE job_id = ?1 AND status = 'running'",
                    job_id, std::string(kCancelledLabel), extra, now);
  });
}

// Marks a running job as interrupted but leaves its phase and finished_at alone. When the job is
// backed by work in flight no row matches, and the call still succeeds.
Result StateStore::mark_interrupted(const std::string& job_id) const {
  // A job whose batch is still in flight goes on when the next engine polls it.
  return write_end(job_id, [db = db_, job_id, now = util::unix_now_seconds()] {
    return run_once(db,
                    fmt::format("UPDATE job_state SET status = 'interrupted', updated_at = ?2 WHERE job_id = ?1 "
                                "AND status = 'running' AND {}",
                                backed_clause()),
                    job_id, now);
  });
}

// Turns a failed row back into a running one. The phase and its label still say failed until the
// next progress write. This goes straight to run_once, so a failure here is returned and not kept
// for later.
Result StateStore::reopen_failed(const std::string& job_id) const {
  return run_once(db_,
                  "UPDATE job_state SET status = 'running', error = NULL, finished_at = NULL, updated_at = ?2 "
                  "WHERE job_id = ?1 AND status = 'failed'",
                  job_id, util::unix_now_seconds());
}

// Ends a preview as cancelled without setting the cancelled flag, so this write does not block a
// new start under the same id. The label key is taken out of extra, as it would still name the old
// phase beside the new label; an extra that is not a JSON object is kept unchanged.
Result StateStore::end_preview(const std::string& job_id) const {
  return write_end(job_id, [db = db_, job_id, now = util::unix_now_seconds()] {
    return run_once(db,
                    fmt::format("UPDATE job_state SET status = 'cancelled', phase = 'cancelled', phase_label = ?2, "
                                "finished_at = ?3, updated_at = ?3, {} WHERE job_id = ?1 AND status = 'running'",
                                kDropPhaseKey),
                    job_id, std::string(kCancelledLabel), now);
  });
}

// Settles the rows that an earlier engine left running. It takes a running row without work in
// flight for a leftover, so it must be called before this engine starts jobs of its own. Both
// updates and the count share one transaction.
std::expected<Reconciled, std::string> StateStore::reconcile_stale_rows() const {
  auto conn = connect(db_);
  if (!conn) return std::unexpected(conn.error());
  auto tx = Transaction::begin(*conn);
  if (!tx) return std::unexpected(tx.error());
  const double now = util::unix_now_seconds();
  Reconciled r;
  // The NULL test is needed because NULL NOT IN (...) is not true in SQL, and rows without a kind
  // would be passed over.
  const auto interrupted = run(
      *conn,
      fmt::format("UPDATE job_state SET status = 'interrupted', updated_at = ?1 WHERE status = 'running' "
                  "AND (job_kind IS NULL OR job_kind NOT IN ({})) AND {}",
                  kPreviewKinds, backed_clause()),
      now);
  const auto previews = run(
      *conn,
      fmt::format("UPDATE job_state SET status = 'cancelled', phase = 'cancelled', phase_label = ?2, "
                  "finished_at = ?1, updated_at = ?1, {} WHERE status = 'running' AND job_kind IN ({}) AND {}",
                  kDropPhaseKey, kPreviewKinds, backed_clause()),
      now, std::string(kCancelledLabel));
  // After the two updates, the rows still running are those with a batch or chain in flight. Of
  // five running rows, two plain ones, one preview and two with a batch give interrupted 2,
  // ended_previews 1 and batch_backed 2.
  auto waiting = conn->prepare("SELECT count(*) FROM job_state WHERE status = 'running'");
  std::optional<std::string> error;
  // The first failure is the one reported, and nothing is committed then.
  if (!interrupted) error = interrupted.error();
  else if (!previews) error = previews.error();
  else if (!waiting) error = waiting.error();
  else if (auto row = waiting->step(); !row) error = row.error();
  if (error) return std::unexpected(*error);
  r.interrupted = *interrupted;
  r.ended_previews = *previews;
  r.batch_backed = waiting->integer(0).value_or(0);
  // Finalizes the query before the commit, as a statement still stepping would hold the
  // transaction's read open.
  waiting = std::unexpected(std::string());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return r;
}

// Finds the kind and model of the book's most recently updated batch; the submission time decides
// between equal update times. A book without a batch gives a success with both fields empty, so
// callers have to check them.
std::expected<LatestBatch, std::string> StateStore::latest_batch(const std::string& epub_id) const {
  auto conn = connect(db_);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare(
      "SELECT kind, extra FROM batch_state WHERE epub_id = ?1 ORDER BY updated_at DESC, submitted_at DESC LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(epub_id)); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  LatestBatch latest;
  if (!*row) return latest;
  // A column that cannot be read is treated like NULL.
  latest.kind = stmt->optional_text(0).value_or(std::nullopt);
  if (const auto extra = stmt->optional_text(1).value_or(std::nullopt)) {
    const auto j = nlohmann::json::parse(*extra, nullptr, false);
    // The model is stored inside the JSON of extra. If that text does not parse or holds no string
    // there, the model stays empty and the kind is still returned.
    if (j.is_object() && j.contains("model") && j["model"].is_string()) latest.model = j["model"].get<std::string>();
  }
  return latest;
}

}  // namespace engine::state

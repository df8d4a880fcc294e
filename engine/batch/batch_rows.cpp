/*
 * Stores the provider batches in the SQLite table batch_state and names each job's batch in
 * job_state. Every operation opens its own connection, so the object holds only the database path.
 * Updates of a single row go through exec() and reads of full rows through rows(), while insert()
 * joins its two writes in a transaction. The id insert() returns addresses the row afterwards:
 * checked() and set_status() record its progress, and end() closes it.
 */
#include "engine/batch/batch_rows.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/sqlite.hpp"

namespace engine::batch {

namespace {

using util::sqlite::Connection;
using util::sqlite::Statement;
using Result = std::expected<void, std::string>;

// rows() reads these by position, from 0 for rowid to 10 for extra, so a change of order here
// needs the same change there.
constexpr std::string_view kColumns =
    "rowid, epub_id, job_id, status, kind, provider, provider_batch_id, output_path, total_chapters, submitted_at, extra";

std::expected<Connection, std::string> connect(const std::filesystem::path& db) {
  auto conn = Connection::open_readwrite(db);
  // The setting belongs to the connection, so it is made at each open. A failure is ignored
  // because the connection works without it.
  if (conn) (void)conn->exec("PRAGMA synchronous=NORMAL");
  return conn;
}

// Binds values to ?1, ?2 and so on through chained calls. The first error is kept and the chain
// runs on, so one test at the end is enough; the index advances after a failure too, which keeps
// later values in their places.
struct Bind {
  Statement& stmt;
  int index = 1;
  std::optional<std::string> error;
  void note(const std::expected<void, std::string>& r) {
    if (!r && !error) error = r.error();
    ++index;
  }
  Bind& operator()(std::string_view v) { note(stmt.bind(index, v)); return *this; }
  Bind& operator()(const std::string& v) { note(stmt.bind(index, std::string_view(v))); return *this; }
  // An empty optional becomes NULL, not an empty string; the coalesce in checked() depends on
  // that.
  Bind& operator()(const std::optional<std::string>& v) {
    note(v ? stmt.bind(index, std::string_view(*v)) : stmt.bind(index, std::nullopt));
    return *this;
  }
  Bind& operator()(std::int64_t v) { note(stmt.bind(index, v)); return *this; }
  Bind& operator()(double v) { note(stmt.bind(index, v)); return *this; }
};

// Runs one statement that returns no rows. The fold binds the values from left to right, so their
// order must follow the placeholder numbers; a number used twice in the SQL takes a single value.
// An UPDATE that matches no row still succeeds.
template <class... V>
Result exec(const std::filesystem::path& db, std::string_view sql, const V&... values) {
  auto conn = connect(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Bind bind{*stmt, 1, std::nullopt};
  (bind(values), ...);
  if (bind.error) return std::unexpected(*bind.error);
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return {};
}

// The argument fills ?1 when given. An error at any row gives up the whole result, so a caller
// never gets a partial list.
std::expected<std::vector<BatchRow>, std::string> rows(const std::filesystem::path& db, std::string_view sql,
                                                       const std::optional<std::string>& arg) {
  auto conn = connect(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (arg) {
    if (auto b = stmt->bind(1, std::string_view(*arg)); !b) return std::unexpected(b.error());
  }
  std::vector<BatchRow> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    util::sqlite::RowReader r(*stmt);
    BatchRow row;
    row.id = r.integer(0);
    row.epub_id = r.text(1);
    row.job_id = r.optional_text(2);
    // NULL columns turn into empty text or 0, and a NULL extra into "{}" so that it stays a JSON
    // object.
    row.status = r.optional_text(3).value_or("");
    row.kind = r.optional_text(4).value_or("");
    row.provider = r.optional_text(5).value_or("");
    row.provider_batch_id = r.optional_text(6).value_or("");
    row.output_path = r.optional_text(7);
    row.total_chapters = r.optional_integer(8).value_or(0);
    row.submitted_at = r.optional_number(9).value_or(0);
    row.extra = r.optional_text(10).value_or("{}");
    if (r.error()) return std::unexpected(*r.error());
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// The row and the job's reference to it are committed together, so a job never names a batch whose
// row was not stored. The given row's own id is ignored; the new one is returned.
std::expected<std::int64_t, std::string> BatchRows::insert(const BatchRow& row) const {
  auto conn = connect(db_);
  if (!conn) return std::unexpected(conn.error());
  auto tx = util::sqlite::Transaction::begin(*conn);
  if (!tx) return std::unexpected(tx.error());
  const double now = util::unix_now_seconds();
  {
    // ?10 fills both updated_at and next_check_at, which makes a new row due for its first check
    // at once.
    auto stmt = conn->prepare(
        "INSERT INTO batch_state (epub_id, job_id, status, kind, provider, provider_batch_id, output_path, "
        "last_check_error, last_provider_status, total_chapters, submitted_at, finalized_at, seen_at, updated_at, "
        "next_check_at, extra) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL, ?8, ?9, NULL, NULL, ?10, ?10, ?11)");
    if (!stmt) return std::unexpected(stmt.error());
    Bind bind{*stmt, 1, std::nullopt};
    bind(row.epub_id)(row.job_id)(row.status)(row.kind)(row.provider)(row.provider_batch_id)(row.output_path)(
        row.total_chapters)(row.submitted_at)(now)(row.extra);
    if (bind.error) return std::unexpected(*bind.error);
    if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  }
  // SQLite keeps this value per connection, so it must be read on the one that did the insert,
  // before any other insert.
  const std::int64_t id = sqlite3_last_insert_rowid(conn->handle());
  if (row.job_id) {
    auto stmt = conn->prepare("UPDATE job_state SET provider_batch_id = ?2, updated_at = ?3 WHERE job_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    Bind bind{*stmt, 1, std::nullopt};
    bind(*row.job_id)(row.provider_batch_id)(now);
    if (bind.error) return std::unexpected(*bind.error);
    if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return id;
}

// The two optionals act differently when empty: provider_status keeps the last known word, while
// check_error clears the old error. A failed check can thus record its error without losing the
// provider's last status.
Result BatchRows::checked(std::int64_t id, std::string_view status, const std::optional<std::string>& provider_status,
                          const std::optional<std::string>& check_error, double next_check_at,
                          const std::string& extra) const {
  return exec(db_,
              "UPDATE batch_state SET status = ?2, last_provider_status = coalesce(?3, last_provider_status), "
              "last_check_error = ?4, next_check_at = ?5, extra = ?6, updated_at = ?7 WHERE rowid = ?1",
              id, status, provider_status, check_error, next_check_at, extra, util::unix_now_seconds());
}

// No further check is due after this, and an old check error is cleared. The time in finalized_at
// is written for 'finalized' alone, a literal that must stay equal to kFinalized; "failed" or
// "cancelled" leaves it as it was.
Result BatchRows::end(std::int64_t id, std::string_view status, const std::string& extra) const {
  const double now = util::unix_now_seconds();
  return exec(db_,
              "UPDATE batch_state SET status = ?2, extra = ?3, next_check_at = NULL, last_check_error = NULL, "
              "finalized_at = CASE WHEN ?2 = 'finalized' THEN ?4 ELSE finalized_at END, updated_at = ?4 WHERE rowid = ?1",
              id, status, extra, now);
}

// Leaves the next check, the last error and extra untouched, unlike checked() and end().
Result BatchRows::set_status(std::int64_t id, std::string_view status) const {
  return exec(db_, "UPDATE batch_state SET status = ?2, updated_at = ?3 WHERE rowid = ?1", id, status,
              util::unix_now_seconds());
}

// False also covers an unknown job, a NULL flag and a database that could not be read, so it does
// not prove that the job is still wanted.
bool BatchRows::job_cancelled(const std::string& job_id) const {
  auto conn = connect(db_);
  if (!conn) return false;
  auto stmt = conn->prepare("SELECT cancelled FROM job_state WHERE job_id = ?1");
  if (!stmt || !stmt->bind(1, std::string_view(job_id))) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  const auto flag = stmt->optional_integer(0);
  // The outer layer tells whether the read worked, the inner one whether the column is NULL.
  return flag && flag->value_or(0) == 1;
}

// A new in-flight status must be added to this list as well, or its rows would not be found here.
std::expected<std::vector<BatchRow>, std::string> BatchRows::in_flight() const {
  return rows(db_,
              fmt::format("SELECT {} FROM batch_state WHERE job_id IS NOT NULL "
                          "AND status IN ('{}', '{}', '{}', '{}') ORDER BY submitted_at",
                          kColumns, kSubmitted, kPolling, kReadyToFinalize, kCancelling),
              std::nullopt);
}

// The NULL test is needed because NULL <> 'polish' is not true in SQL, and rows without a kind
// would drop out. The rowid settles ties: of two batches sent at the same time, with rowids 4 and
// 5, the one with 5 is returned.
std::expected<std::optional<BatchRow>, std::string> BatchRows::latest(const std::string& epub_id) const {
  auto found = rows(db_,
                    fmt::format("SELECT {} FROM batch_state WHERE epub_id = ?1 AND (kind IS NULL OR kind <> 'polish') "
                                "ORDER BY submitted_at DESC, rowid DESC LIMIT 1",
                                kColumns),
                    epub_id);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::optional<BatchRow>();
  return std::optional<BatchRow>(std::move(found->front()));
}

std::expected<std::optional<BatchRow>, std::string> BatchRows::latest_polish(const std::string& epub_id) const {
  auto found = rows(db_,
                    fmt::format("SELECT {} FROM batch_state WHERE epub_id = ?1 AND kind = 'polish' "
                                "ORDER BY submitted_at DESC, rowid DESC LIMIT 1",
                                kColumns),
                    epub_id);
  if (!found) return std::unexpected(found.error());
  // Having no polish batch is a normal result, an empty optional, and not an error.
  if (found->empty()) return std::optional<BatchRow>();
  return std::optional<BatchRow>(std::move(found->front()));
}

}  // namespace engine::batch

/*
 * Opens SQLite databases, runs statements on them and returns failures as text in a std::expected.
 * A Connection prepares a Statement; the caller binds its parameters, calls step until it gives
 * false, and reads the columns of the current row in between. The strict column reads look at the
 * storage class before they fetch, because SQLite would otherwise convert the value silently.
 * Error texts come from the connection's latest error, so they are taken before another call can
 * replace it. A Transaction points at its Connection, which must neither move nor end before it.
 */
#include "common/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

namespace util::sqlite {
namespace fs = std::filesystem;

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string invalid_sequence(std::size_t len, std::size_t at) {
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, at);
}

}  // namespace

// Takes one sequence at a time. An error gives the index of the lead byte and the number of bytes
// that were still acceptable: E2 82 41 fails at its third byte and reports 2 bytes from index 0.
std::optional<std::string> utf8_error(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Continuation count and the allowed range of the first continuation byte, which
    // rules out overlong forms, surrogates and values past U+10FFFF.
    std::size_t follow = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      // E0 A0 80 is U+0800, the first value that needs three bytes, and ED 9F BF is U+D7FF, the
      // last one before the surrogates.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      // Reached by a stray continuation byte (80 to BF), by C0 and C1, which could only begin
      // overlong forms, and by F5 and above.
      return invalid_sequence(1, i);
    }
    for (std::size_t k = 1; k <= follow; ++k) {
      // Earlier rounds have checked the bytes before the cut, so E2 82 at the end is incomplete
      // while E2 41 is invalid.
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return invalid_sequence(k, i);
    }
    i += follow + 1;
  }
  return std::nullopt;
}

// --- Connection ---

void Connection::Closer::operator()(sqlite3* db) const {
  // close_v2 defers the close until statements still alive are finalized.
  sqlite3_close_v2(db);
}

std::expected<Connection, std::string> Connection::open(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned before rc is looked at: SQLite usually hands back a handle even when opening fails, and
  // that one must be closed too.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    // The handle is null only when SQLite could not allocate it; then the result code is the sole
    // source of a message. The text is copied before conn closes the handle.
    const std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(fmt::format("{}: {}", msg, path.string()));
  }
  // A statement that meets another connection's lock retries for up to 5000 ms before it fails as
  // busy.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

std::expected<Connection, std::string> Connection::open_readonly(const fs::path& path) {
  // Each connection lives on one thread, so SQLite's own locking is only overhead.
  return open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

std::expected<Connection, std::string> Connection::open_readwrite(const fs::path& path) {
  // The header gives the flags as a plain number and does not include sqlite3.h; this stops the
  // build if the two ever differ.
  static_assert(kReadWriteFlags ==
                (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  // SQLite would create a new database 0644, and its -wal and -shm take the database's
  // mode: made empty and 0600 first, all three stay private. An existing file is left.
  if (const std::string& name = path.native(); !name.empty() && name != ":memory:" && !name.starts_with("file:")) {
    // A failure here is not reported, since an existing file is the normal case; for other causes
    // the open below gives SQLite's own message.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return open(path, kReadWriteFlags);
}

// Stops at the first statement that fails. Those before it keep their effect unless a transaction
// encloses them all.
std::expected<void, std::string> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise.
  const std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_.get());
    sqlite3_free(err);
    return std::unexpected(std::move(msg));
  }
  return {};
}

// Compiles only the first statement of the text; what follows it is ignored. The length is passed
// along, so the view needs no terminator.
std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(std::string(sqlite3_errmsg(db_.get())));
  }
  // Empty text or a lone comment compiles without error but yields no statement; a Statement must
  // not hold null.
  if (!raw) return std::unexpected(std::string("not an SQL statement"));
  return Statement(raw);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

// --- Statement ---

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

std::string Statement::error() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_.get())); }

std::string Statement::invalid_type(int col) const {
  const char* name = sqlite3_column_name(stmt_.get(), col);
  return fmt::format(fmt::runtime(kInvalidColumnType), storage_class_name(sqlite3_column_type(stmt_.get(), col)), col,
                     name ? name : "");
}

namespace {
std::expected<void, std::string> bound(int rc, sqlite3_stmt* stmt) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(std::string(sqlite3_errmsg(sqlite3_db_handle(stmt))));
}
}  // namespace

std::expected<void, std::string> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go away before
  // step. A view whose data pointer is null binds NULL, not an empty string.
  return bound(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
               stmt_.get());
}

std::expected<void, std::string> Statement::bind(int index, std::int64_t value) {
  return bound(sqlite3_bind_int64(stmt_.get(), index, value), stmt_.get());
}

std::expected<void, std::string> Statement::bind(int index, double value) {
  return bound(sqlite3_bind_double(stmt_.get(), index, value), stmt_.get());
}

std::expected<void, std::string> Statement::bind(int index, std::nullopt_t) {
  return bound(sqlite3_bind_null(stmt_.get(), index), stmt_.get());
}

// An INSERT or UPDATE also does its work here, so it needs a step although it gives no row.
std::expected<bool, std::string> Statement::step() {
  switch (sqlite3_step(stmt_.get())) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return std::unexpected(error());
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::expected<std::optional<std::string>, std::string> Statement::optional_text(int col) const {
  sqlite3_stmt* s = stmt_.get();
  const int type = sqlite3_column_type(s, col);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) return std::unexpected(invalid_type(col));
  // Fetched before the byte count, because this call may convert the text to UTF-8 and so change
  // its length.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
  // SQLite stores TEXT without checking its encoding, so bad bytes can turn up in any row.
  if (auto bad = utf8_error(value))
    return std::unexpected(fmt::format(fmt::runtime(kConversionError), storage_class_name(type), col, *bad));
  return value;
}

// Spares the copy and the UTF-8 check of optional_text. An empty text and a column of another
// class look alike here; type() tells them apart.
std::string_view Statement::text_bytes(int col) const {
  sqlite3_stmt* s = stmt_.get();
  if (sqlite3_column_type(s, col) != SQLITE_TEXT) return {};
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string_view();
}

int Statement::type(int col) const { return sqlite3_column_type(stmt_.get(), col); }

// Here NULL is an error too, reported as type Null with the column's index and name. integer and
// number treat it the same way.
std::expected<std::string, std::string> Statement::text(int col) const {
  auto value = optional_text(col);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(invalid_type(col));
  return std::move(**value);
}

std::expected<std::optional<std::int64_t>, std::string> Statement::optional_integer(int col) const {
  const int type = sqlite3_column_type(stmt_.get(), col);
  if (type == SQLITE_NULL) return std::nullopt;
  // A REAL is refused even when it is whole: 3.0 is an error, not 3.
  if (type != SQLITE_INTEGER) return std::unexpected(invalid_type(col));
  return sqlite3_column_int64(stmt_.get(), col);
}

std::expected<std::int64_t, std::string> Statement::integer(int col) const {
  auto value = optional_integer(col);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(invalid_type(col));
  return **value;
}

std::expected<std::optional<double>, std::string> Statement::optional_number(int col) const {
  switch (sqlite3_column_type(stmt_.get(), col)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_.get(), col);
    // Whole numbers may be stored as INTEGER. Beyond 2^53 the double can be rounded:
    // 9007199254740993 becomes 9007199254740992.
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt_.get(), col));
    default: return std::unexpected(invalid_type(col));
  }
}

std::expected<double, std::string> Statement::number(int col) const {
  auto value = optional_number(col);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(invalid_type(col));
  return **value;
}

// --- transaction ---

std::expected<Transaction, std::string> Transaction::begin(Connection& conn) {
  // SQLite does not nest transactions, so this fails when conn is already inside one. No
  // Transaction exists then, and the outer one is not rolled back.
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return Transaction(conn);
}

Transaction::~Transaction() {
  // conn_ is null after a successful commit or a move, so only the current owner rolls back. A
  // destructor cannot return the result, hence it is dropped.
  if (conn_) (void)conn_->exec("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit() {
  if (!conn_) return {};
  auto committed = conn_->exec("COMMIT");
  // Cleared only on success: after a failure the caller may try to commit again, or leave the
  // rollback to the destructor.
  if (committed) conn_ = nullptr;
  return committed;
}

// --- table test ---

bool table_exists(Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt || !stmt->bind(1, table)) return false;
  auto row = stmt->step();
  return row && *row;
}

std::expected<bool, std::string> table_exists_literal(Connection& conn, std::string_view table) {
  std::string quoted;
  // Doubles each single quote, as an SQL literal requires: a'b becomes a''b.
  for (char c : table) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  auto stmt = conn.prepare(fmt::format("SELECT 1 FROM sqlite_master WHERE type='table' AND name='{}'", quoted));
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->step();
}

}  // namespace util::sqlite

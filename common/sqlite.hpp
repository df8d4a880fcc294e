#pragma once
// Thin owners of SQLite handles with strict storage-class reads. Every failure
// carries SQLite's own message; nothing here throws for an expected failure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace util::sqlite {

inline constexpr int kBusyTimeoutMs = 5000;
// READWRITE | CREATE | URI | NOMUTEX
inline constexpr int kReadWriteFlags = 0x8046;

// Templates of the read errors; the storage class is one of Null, Integer, Real, Text, Blob.
inline constexpr std::string_view kInvalidColumnType = "Invalid column type {} at index: {}, name: {}";
inline constexpr std::string_view kConversionError = "Conversion error from type {} at index: {}, {}";

// Why `bytes` is not valid UTF-8 ("invalid utf-8 sequence of 1 bytes from index 3",
// "incomplete utf-8 byte sequence from index 5"), or none when it is.
std::optional<std::string> utf8_error(std::string_view bytes);

class Statement;

class Connection {
 public:
  // Never creates the file; fails with "<SQLite's message>: <path>".
  static std::expected<Connection, std::string> open_readonly(const std::filesystem::path& path);
  // Creates an empty database where none exists.
  static std::expected<Connection, std::string> open_readwrite(const std::filesystem::path& path);

  // Runs one or more statements that return no rows of interest.
  std::expected<void, std::string> exec(std::string_view sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  static std::expected<Connection, std::string> open(const std::filesystem::path& path, int flags);
  std::unique_ptr<sqlite3, Closer> db_;
};

class Statement {
 public:
  // Parameters are 1-based, as in SQL (?1).
  std::expected<void, std::string> bind(int index, std::string_view text);
  std::expected<void, std::string> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  std::expected<void, std::string> bind(int index, std::int64_t value);
  std::expected<void, std::string> bind(int index, std::integral auto value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  std::expected<void, std::string> bind(int index, double value);
  std::expected<void, std::string> bind(int index, std::nullopt_t);

  // True while a row is available, false once the statement is done.
  std::expected<bool, std::string> step();

  // Column reads (0-based) of the current row, strict by storage class.
  std::expected<std::string, std::string> text(int col) const;
  std::expected<std::optional<std::string>, std::string> optional_text(int col) const;
  std::expected<std::int64_t, std::string> integer(int col) const;
  std::expected<std::optional<std::int64_t>, std::string> optional_integer(int col) const;
  // REAL, or INTEGER converted to a double.
  std::expected<double, std::string> number(int col) const;
  std::expected<std::optional<double>, std::string> optional_number(int col) const;

  // The column's bytes as SQLite holds them for TEXT (nothing checked, valid until the
  // next step); empty for any other storage class.
  std::string_view text_bytes(int col) const;
  // The column's storage class (SQLITE_TEXT, SQLITE_INTEGER, ...).
  int type(int col) const;

  int column_count() const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::string error() const;
  std::string invalid_type(int col) const;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Reads a record field by field and keeps the first failure, so that the caller
// checks once per row.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}
  std::string text(int col) { return take(stmt_.text(col)); }
  std::optional<std::string> optional_text(int col) { return take(stmt_.optional_text(col)); }
  std::int64_t integer(int col) { return take(stmt_.integer(col)); }
  std::optional<std::int64_t> optional_integer(int col) { return take(stmt_.optional_integer(col)); }
  double number(int col) { return take(stmt_.number(col)); }
  std::optional<double> optional_number(int col) { return take(stmt_.optional_number(col)); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class T>
  T take(std::expected<T, std::string> value) {
    if (value) return std::move(*value);
    if (!error_) error_ = std::move(value.error());
    return T{};
  }
  const Statement& stmt_;
  std::optional<std::string> error_;
};

// BEGIN IMMEDIATE (the write lock taken at once) and, when the owner goes out of scope
// without a successful commit, ROLLBACK. Statements of the transaction must be finalized
// before it ends: declare them after it.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // A failed commit leaves the transaction to be rolled back.
  std::expected<void, std::string> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// Parameter form: any error of the test counts as absent.
bool table_exists(Connection& conn, std::string_view table);
// Name written into the query text (a constant of ours); an error is passed on.
std::expected<bool, std::string> table_exists_literal(Connection& conn, std::string_view table);

}  // namespace util::sqlite

#include "common/state_schema.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>

#include <cerrno>

#include "common/errors.hpp"
#include "common/json_store.hpp"
#include "common/sqlite.hpp"

namespace util {

namespace {
// job_id is the conflict target of the cancel upsert, which inserts a row naming only
// job_id, cancelled and updated_at: every other column takes NULL or its default.
// Times are REAL Unix seconds. The other required fields stay nullable: the engine
// always sets them, and the readers' strict reads report a row where it did not.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS job_state (
  job_id TEXT NOT NULL UNIQUE,
  status TEXT,
  phase TEXT,
  phase_label TEXT,
  epub_id TEXT,
  job_kind TEXT,
  target_language TEXT,
  model TEXT,
  mode TEXT,
  glossary_mode TEXT,
  provider TEXT,
  provider_batch_id TEXT,
  cancelled INTEGER DEFAULT 0,
  current_chapter INTEGER,
  total_chapters INTEGER,
  error TEXT,
  output_path TEXT,
  submitted_at REAL,
  finished_at REAL,
  updated_at REAL,
  usage_by_model TEXT,
  glossary_cost_usd REAL,
  cost_usd REAL,
  extra TEXT
);
CREATE TABLE IF NOT EXISTS batch_state (
  epub_id TEXT,
  job_id TEXT,
  status TEXT,
  kind TEXT,
  provider TEXT,
  provider_batch_id TEXT,
  output_path TEXT,
  last_check_error TEXT,
  last_provider_status TEXT,
  total_chapters INTEGER,
  submitted_at REAL,
  finalized_at REAL,
  seen_at REAL,
  updated_at REAL,
  next_check_at REAL,
  extra TEXT
);
CREATE TABLE IF NOT EXISTS glossary_batch_state (
  epub_id TEXT,
  job_id TEXT,
  status TEXT,
  stage TEXT,
  stage_index INTEGER,
  stage_total INTEGER,
  provider TEXT,
  model TEXT,
  request_count INTEGER,
  submitted_at REAL,
  next_check_at REAL,
  last_provider_status TEXT,
  last_check_error TEXT,
  updated_at REAL,
  extra TEXT
);
CREATE INDEX IF NOT EXISTS job_state_status ON job_state (status);
CREATE INDEX IF NOT EXISTS job_state_updated ON job_state (updated_at);
CREATE INDEX IF NOT EXISTS batch_state_job ON batch_state (job_id);
CREATE INDEX IF NOT EXISTS batch_state_status ON batch_state (status);
CREATE INDEX IF NOT EXISTS batch_state_epub ON batch_state (epub_id);
CREATE INDEX IF NOT EXISTS glossary_batch_state_job ON glossary_batch_state (job_id);
CREATE INDEX IF NOT EXISTS glossary_batch_state_status ON glossary_batch_state (status);
)sql";
}  // namespace

std::expected<void, std::string> create_state_schema(sqlite::Connection& conn) {
  // One transaction: all tables or none, and one sync instead of one per statement.
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto made = conn.exec(kSchema); !made) return made;
  return tx->commit();
}

namespace {

// A database that exists only as a file name: no page in the file nor in its WAL.
std::expected<bool, std::string> has_no_pages(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA page_count");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  auto pages = stmt->integer(0);
  if (!pages) return std::unexpected(pages.error());
  return *pages == 0;
}

std::expected<void, std::string> set_up(sqlite::Connection& conn) {
  if (auto wal = conn.exec("PRAGMA journal_mode=WAL"); !wal) return wal;
  return create_state_schema(conn);
}

// Only these two say that the bytes are not a database; a lock, a missing permission or
// an I/O error says nothing about the file and leaves it where it is.
bool unreadable_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::filesystem::path with_suffix(std::filesystem::path path, std::string_view suffix) {
  path += suffix;
  return path;
}

}  // namespace

std::expected<sqlite::Connection, std::string> open_state_db(const std::filesystem::path& db) {
  auto conn = sqlite::Connection::open_readwrite(db);
  if (!conn) return conn;
  auto empty = has_no_pages(*conn);
  if (!empty) return std::unexpected(empty.error());
  if (*empty) {
    if (auto made = set_up(*conn); !made) return std::unexpected(made.error());
  }
  return conn;
}

std::expected<StateDbCheck, std::string> check_state_db(const std::filesystem::path& db) {
  StateDbCheck check;
  std::error_code ec;
  const auto status = std::filesystem::status(db, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  if (!std::filesystem::exists(status)) return check;
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(std::string("not a file"));
  {
    auto conn = sqlite::Connection::open_readonly(db);
    if (!conn) return std::unexpected(conn.error());
    // SQLite reads the header and the schema page on the first statement: a file that is
    // not a database, or that is shorter than its header says, shows here.
    auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master");
    std::optional<std::string> failed;
    if (!stmt) failed = stmt.error();
    else if (auto row = stmt->step(); !row) failed = row.error();
    if (failed && !unreadable_code(sqlite3_errcode(conn->handle()))) return std::unexpected(*failed);
    if (failed) check.why = *failed;
  }
  if (!check.why.empty()) {
    auto bad = set_aside_damaged(db);
    if (!bad) return std::unexpected(os_error_text(bad.error()));
    if (bad->empty()) return check;  // someone else moved it meanwhile
    for (const char* companion : {"-wal", "-shm"}) {
      const auto from = with_suffix(db, companion), to = with_suffix(*bad, companion);
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0 && errno != ENOENT)
        return std::unexpected(os_error_text(errno));
    }
    check.moved_to = std::move(*bad);
    return check;
  }
  auto conn = sqlite::Connection::open_readwrite(db);
  if (!conn) return std::unexpected(conn.error());
  auto empty = has_no_pages(*conn);
  if (!empty) return std::unexpected(empty.error());
  if (*empty) {
    if (auto made = set_up(*conn); !made) return std::unexpected(made.error());
    check.schema_created = true;
  }
  return check;
}

}  // namespace util

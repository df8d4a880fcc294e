#include "support/state_db_fixture.hpp"

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "common/sqlite.hpp"
#include "common/state_schema.hpp"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> first_column(util::sqlite::Connection& conn, std::string_view sql) {
  // Raw reads: SQLite renders every storage class as text.
  std::vector<std::string> out;
  sqlite3_stmt* raw = nullptr;
  const std::string text(sql);
  if (sqlite3_prepare_v2(conn.handle(), text.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    throw std::runtime_error(std::string(sqlite3_errmsg(conn.handle())) + " in: " + text);
  }
  while (sqlite3_step(raw) == SQLITE_ROW) {
    const auto* v = sqlite3_column_text(raw, 0);
    out.emplace_back(v ? reinterpret_cast<const char*>(v) : "NULL");
  }
  sqlite3_finalize(raw);
  return out;
}

void loosen(util::sqlite::Connection& conn, const std::string& table) {
  std::string columns;
  for (const std::string& name : first_column(conn, "SELECT name FROM pragma_table_info('" + table + "')")) {
    if (!columns.empty()) columns += ", ";
    columns += name;
    // The cancel upsert needs job_id unique.
    if (table == "job_state" && name == "job_id") columns += " UNIQUE";
  }
  auto done = conn.exec("DROP TABLE " + table + "; CREATE TABLE " + table + " (" + columns + ")");
  if (!done) throw std::runtime_error(done.error());
}

}  // namespace

StateDbFixture::StateDbFixture(const fs::path& dir, Columns columns) : path_(dir / "state.db") {
  auto conn = util::sqlite::Connection::open_readwrite(path_);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto made = util::create_state_schema(*conn); !made) throw std::runtime_error(made.error());
  if (columns == Columns::Loose)
    for (const char* table : {"job_state", "batch_state", "glossary_batch_state"}) loosen(*conn, table);
}

void StateDbFixture::exec(std::string_view sql) const {
  auto conn = util::sqlite::Connection::open_readwrite(path_);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto done = conn->exec(sql); !done) throw std::runtime_error(done.error() + " in: " + std::string(sql));
}

std::vector<std::string> StateDbFixture::column(std::string_view sql) const {
  auto conn = util::sqlite::Connection::open_readonly(path_);
  if (!conn) throw std::runtime_error(conn.error());
  return first_column(*conn, sql);
}

void StateDbFixture::write_meta(std::string_view epub_id, std::string_view text) const {
  const fs::path book = folder() / epub_id;
  fs::create_directories(book);
  std::ofstream(book / "meta.json", std::ios::binary) << text;
}

}  // namespace testsupport

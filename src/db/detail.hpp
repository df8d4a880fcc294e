#pragma once
// Helpers shared by the readers in src/db; included by their .cpp files only.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sqlite.hpp"

namespace db::detail {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

template <class Read>
using RowOf = decltype(std::declval<Read&>()(std::declval<util::sqlite::RowReader&>()));

// Steps `stmt` once and reads its first row with `read`; none when there is no row.
template <class Read>
std::expected<std::optional<RowOf<Read>>, std::string> first_row(util::sqlite::Statement& stmt, Read read) {
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  util::sqlite::RowReader r(stmt);
  auto value = read(r);
  if (r.error()) return std::unexpected(*r.error());
  return value;
}

// Calls `take` with each row in turn; the first row that cannot be read fails the whole
// read (what `take` kept of it is then of no use).
template <class Take>
std::expected<void, std::string> each_row(util::sqlite::Statement& stmt, Take take) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    util::sqlite::RowReader r(stmt);
    take(r);
    if (r.error()) return std::unexpected(*r.error());
  }
}

// Reads every row; the first failing row fails the whole read.
template <class Read>
std::expected<std::vector<RowOf<Read>>, std::string> all_rows(util::sqlite::Statement& stmt, Read read) {
  std::vector<RowOf<Read>> out;
  if (auto all = each_row(stmt, [&](util::sqlite::RowReader& r) { out.push_back(read(r)); }); !all)
    return std::unexpected(all.error());
  return out;
}

// Fills `map` (an out-parameter: g++ 12 warns falsely on an expected holding a map) with
// each row's value under the text of its first column; a row `read` answers none for is
// left out. The first failing row fails the whole read.
template <class Map, class Read>
std::expected<void, std::string> rows_by_key(util::sqlite::Statement& stmt, Map& map, Read read) {
  return each_row(stmt, [&](util::sqlite::RowReader& r) {
    std::string key = r.text(0);
    std::optional<typename Map::mapped_type> value = read(r);
    if (value) map.insert_or_assign(std::move(key), std::move(*value));
  });
}

// Opens the database read-only and checks for `table` (a name of ours): none when the
// database or the table is not there yet.
inline std::expected<std::optional<util::sqlite::Connection>, std::string> open_with_table(
    const std::filesystem::path& state_db, std::string_view table) {
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;
  auto present = util::sqlite::table_exists_literal(*conn, table);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  return std::move(*conn);
}

// Prepares `sql` and binds `text` to ?1.
inline std::expected<util::sqlite::Statement, std::string> prepare_with(util::sqlite::Connection& conn,
                                                                        std::string_view sql, std::string_view text) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, text); !b) return std::unexpected(b.error());
  return stmt;
}

}  // namespace db::detail

namespace db {
// The names the readers of this folder use unqualified (this header is included by
// their .cpp files only).
namespace fs = std::filesystem;
using detail::or_null;
using nlohmann::json;
using util::sqlite::Connection;
using util::sqlite::RowReader;
}  // namespace db

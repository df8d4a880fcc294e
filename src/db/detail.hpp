#pragma once
// Helpers shared by the readers in src/db; included by their .cpp files only.

#include <expected>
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

// Reads every row; the first failing row fails the whole read.
template <class Read>
std::expected<std::vector<RowOf<Read>>, std::string> all_rows(util::sqlite::Statement& stmt, Read read) {
  std::vector<RowOf<Read>> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    util::sqlite::RowReader r(stmt);
    auto value = read(r);
    if (r.error()) return std::unexpected(*r.error());
    out.push_back(std::move(value));
  }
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

#pragma once
// A state database with the engine's tables in a test's temp folder; rows are
// added with plain SQL, book files beside it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace testsupport {

class StateDbFixture {
 public:
  // Typed: the engine's schema. Loose: the same columns without declared types, so
  // that a value keeps the storage class it is written with (an INTEGER in a REAL
  // column, NULL where the engine never writes one).
  enum class Columns { Typed, Loose };

  // Creates <dir>/state.db with the three tables.
  explicit StateDbFixture(const std::filesystem::path& dir, Columns columns = Columns::Typed);
  explicit StateDbFixture(const TempDir& dir, Columns columns = Columns::Typed)
      : StateDbFixture(dir.path(), columns) {}

  const std::filesystem::path& path() const { return path_; }
  // The data folder: the folder that holds state.db.
  std::filesystem::path folder() const { return path_.parent_path(); }

  // Runs SQL on a fresh connection; throws std::runtime_error with SQLite's message.
  void exec(std::string_view sql) const;
  // The first column of every row of a query, as SQLite renders it as text; "NULL" for NULL.
  std::vector<std::string> column(std::string_view sql) const;
  // Writes <folder>/<epub_id>/meta.json.
  void write_meta(std::string_view epub_id, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport

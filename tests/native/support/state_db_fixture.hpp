#pragma once
// A state database with the engine's schema in a test's temp folder; rows are
// added with plain SQL.

#include <filesystem>
#include <string_view>

#include "support/test_support.hpp"

namespace testsupport {

class StateDbFixture {
 public:
  // Creates <dir>/state.db with the three tables.
  explicit StateDbFixture(const std::filesystem::path& dir);
  explicit StateDbFixture(const TempDir& dir) : StateDbFixture(dir.path()) {}

  const std::filesystem::path& path() const { return path_; }
  // Runs SQL on a fresh connection; throws std::runtime_error with SQLite's message.
  void exec(std::string_view sql) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport

/*
 * Resolves the state database path and probes whether an existing file can be used, without
 * changing it.
 */
#include "db/state_db.hpp"
#include <fmt/format.h>

#include "common/sqlite.hpp"
#include "lib/panic_log.hpp"

namespace db {
namespace fs = std::filesystem;

// For callers that cannot go on without a path: failure to resolve it ends in lib::panic instead
// of an error value.
fs::path state_db_path() {
  auto path = util::state_db_path();
  if (!path) lib::panic(path.error());
  return *path;
}

std::optional<std::string> state_db_problem(const fs::path& state_db) {
  std::error_code ec;
  const auto status = fs::status(state_db, ec);
  // A file that is not there yet is no problem and returns none below; other status errors, such
  // as denied access, are reported at once.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fmt::format(kStateDbUnusable, state_db.string(), ec.message());
  if (!fs::exists(status)) return std::nullopt;
  const auto problem = [&](const std::string& why) { return fmt::format(kStateDbUnusable, state_db.string(), why); };
  if (!fs::is_regular_file(status)) return problem("not a file");
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return problem(conn.error());
  // SQLite reads the header only on the first statement: garbage shows here.
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master");
  if (!stmt) return problem(stmt.error());
  if (auto row = stmt->step(); !row) return problem(row.error());
  return std::nullopt;
}

std::optional<fs::path> data_folder(const fs::path& state_db) { return util::data_folder(state_db); }

}  // namespace db

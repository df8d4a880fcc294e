#include <fmt/format.h>

#include "common/sqlite.hpp"
#include "db/state_db.hpp"

namespace db {
namespace fs = std::filesystem;

std::optional<std::string> state_db_problem(const fs::path& state_db) {
  const auto problem = [&](const std::string& why) { return fmt::format(kStateDbUnusable, state_db.string(), why); };
  std::error_code ec;
  const auto status = fs::status(state_db, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return problem(ec.message());
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) return problem("not a file");
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return problem(conn.error());
  // SQLite reads the header only on the first statement: garbage shows here.
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master");
  if (!stmt) return problem(stmt.error());
  if (auto row = stmt->step(); !row) return problem(row.error());
  return std::nullopt;
}

}  // namespace db

#include "db/state_db.hpp"
#include "lib/panic_log.hpp"

namespace db {
namespace fs = std::filesystem;

fs::path state_db_path() {
  auto path = util::state_db_path();
  if (!path) lib::panic(path.error());
  return *path;
}

std::optional<fs::path> data_folder(const fs::path& state_db) { return util::data_folder(state_db); }

}  // namespace db

#include <cstdio>
#include <cstdlib>

#include "db/state_db.hpp"
#include "lib/panic_log.hpp"
#include "util/paths.hpp"
#include "util/sqlite.hpp"

namespace db {
namespace fs = std::filesystem;

namespace {
// A value that is not valid UTF-8 counts as unset.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return (v && !util::sqlite::utf8_error(v)) ? v : nullptr;
}
}  // namespace

fs::path state_db_path() {
  // Resolved on every call so that a changed environment takes effect at once.
  if (const char* v = env_text("TARNO_STATE_DB")) return fs::path(v);
  if (const char* v = env_text("MORV_STATE_DB")) {
    std::fwrite(kMorvStateDbWarning.data(), 1, kMorvStateDbWarning.size(), stderr);
    return fs::path(v);
  }
  auto folder = util::app_folder();
  if (!folder) lib::panic(util::kCannotResolveBaseDirs);
  return *folder / "state.db";
}

std::optional<fs::path> data_folder(const fs::path& state_db) {
  if (state_db.empty() || state_db == state_db.root_path()) return std::nullopt;
  return state_db.parent_path();
}

}  // namespace db

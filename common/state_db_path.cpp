/*
 * Picks the state database path from the environment or else the application folder, and derives
 * the data folder from such a path without touching the disk.
 */
#include "common/state_db_path.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/contract/folder_names.hpp"
#include "common/paths.hpp"
#include "common/sqlite.hpp"

namespace util {
namespace fs = std::filesystem;

namespace {
// The result points into the environment, so callers copy it into a path at once.
const char* env_utf8(const char* name) {
  const char* v = std::getenv(name);
  return (v && !sqlite::utf8_error(v)) ? v : nullptr;
}
}  // namespace

std::expected<fs::path, std::string> state_db_path() {
  // Nothing is cached: a changed environment takes effect at the next call.
  if (const char* v = env_utf8("TARNO_STATE_DB")) return fs::path(v);
  if (const char* v = env_utf8("MORV_STATE_DB")) {
    std::fwrite(kMorvStateDbWarning.data(), 1, kMorvStateDbWarning.size(), stderr);
    return fs::path(v);
  }
  auto folder = app_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / contract::data_files::kStateDb;
}

std::optional<fs::path> data_folder(const fs::path& state_db) {
  // A root is its own parent, so without this test "/" would pass for its own data folder.
  if (state_db.empty() || state_db == state_db.root_path()) return std::nullopt;
  return state_db.parent_path();
}

}  // namespace util

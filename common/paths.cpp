/*
 * Works out the folders for lasting and temporary data, taking environment variables before system
 * defaults. app_folder only names its folder, and ensure_private_folder is what creates a path
 * like that. private_temp_folder creates its folder itself and hands it out only after checking
 * type, owner and mode.
 */
#include "common/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace util {
namespace fs = std::filesystem;

namespace {
// A variable set to nothing counts as unset, so callers move on to their fallback.
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}
}  // namespace

std::expected<fs::path, std::string> home_folder() {
  if (const char* h = env_nonempty("HOME")) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::unexpected(std::string(kCannotResolveBaseDirs));
}

std::expected<fs::path, std::string> app_folder() {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const char* x = env_nonempty("XDG_DATA_HOME"); x && x[0] == '/') return fs::path(x) / "Tarno";
  auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share" / "Tarno";
}

// Missing parents are made first by recursion, which ends at an existing folder or at the root,
// its own parent. Folders that already exist keep their mode.
std::error_code ensure_private_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto e = ensure_private_folder(dir.parent_path())) return e;
  }
  // Another process may make the folder between the check and this call, so EEXIST is no failure.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

std::expected<fs::path, std::string> private_temp_folder() {
  fs::path dir;
  if (const char* r = env_nonempty("XDG_RUNTIME_DIR"); r && r[0] == '/') {
    dir = fs::path(r) / "tarno";
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    dir = tmp / fmt::format("tarno-{}", getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // Refuse a folder someone else made in a shared temp folder, or a symlink to one.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
  // Any group or other bit triggers the change: 0755 leaves 0055 under the mask, 0700 leaves
  // nothing. The owner was checked above, so the mode changed is that of the user's own folder.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("cannot make {} private: {}", dir.string(), std::strerror(errno)));
  return dir;
}

}  // namespace util

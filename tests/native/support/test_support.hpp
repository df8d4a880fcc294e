#pragma once
// Shared fixtures of the native tests: a private temp folder per test and
// environment variables set for one scope.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file as bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to `path`, creating its folder.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Sets (or unsets, with nullopt) one environment variable until the scope ends.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh application folder (not yet created) under a temporary XDG_DATA_HOME, and
// the path of one store file in it.
struct AppFolder {
  explicit AppFolder(std::string_view file_name) : file(folder / file_name) {}
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  std::filesystem::path folder = dir.path() / "data" / "Tarno";
  std::filesystem::path file;
};

// The contents of the damaged copies a JSON store set aside ("<file name>.bad-..."),
// oldest first.
std::vector<std::string> damaged_copies(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace testsupport

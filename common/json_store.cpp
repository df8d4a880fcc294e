/*
 * Keeps a map of names to numbers or flags in one JSON file that each operation reads afresh.
 * Changes go through update, which loads the map, lets the callback edit it and, if told to, saves
 * it, all under one lock. load sorts what it finds into missing, store or damaged, and the last
 * verdict makes save move the old file aside before the new one is committed. The mutex belongs to
 * one JsonStore object, so a file should be served by a single object.
 */
#include "common/json_store.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/atomic_write.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"

namespace util {
namespace fs = std::filesystem;

namespace {

enum class Found { missing, store, damaged };

// The overload for V decides which JSON values a store accepts. Integers pass here too, so a
// stored 3 reads as 3.0, while true is refused.
bool take(const nlohmann::json& value, double& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

bool take(const nlohmann::json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// `out` is assigned only when the whole file is good. One value of the wrong kind condemns all of
// it: {"a": 1, "b": "x"} is damaged for a store of numbers, and "a" is not kept.
template <class V>
Found load(const fs::path& path, std::map<std::string, V>& out) {
  auto text = read_whole_file(path);
  // ENOTDIR means a parent is not a folder, so the file cannot exist either. Other failures, such
  // as a file without read permission, count as damaged, so the next save sets that file aside
  // instead of replacing it.
  if (!text) return (text.error() == ENOENT || text.error() == ENOTDIR) ? Found::missing : Found::damaged;
  // The strict parser refuses trailing content, invalid UTF-8 and numbers beyond
  // the float range; of duplicate names the later one wins.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  // With exceptions off, a failed parse yields a discarded value, which is no object, so this one
  // test catches bad syntax as well as arrays and bare values.
  if (!doc.is_object()) return Found::damaged;
  std::map<std::string, V> map;
  for (const auto& [name, value] : doc.items()) {
    V v{};
    if (!take(value, v)) return Found::damaged;
    map.emplace(name, v);
  }
  out = std::move(map);
  return Found::store;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path p = path;
  p += suffix;
  return p;
}

template <class V>
std::expected<void, std::string> save(const fs::path& path, const std::map<std::string, V>& map, bool set_aside) {
  // A bare file name, which path() gives when no home folder is known, has no parent to create.
  if (path.has_parent_path()) {
    if (const std::error_code ec = ensure_private_folder(path.parent_path()))
      return std::unexpected(os_error_text(ec.value()));
  }
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [name, value] : map) doc[name] = value;
  std::string bytes;
  try {
    // The text is made before the new file is created, so a name that cannot be written leaves the
    // stored file untouched.
    bytes = doc.dump(2);
  } catch (const nlohmann::json::exception& e) {  // a name that is not UTF-8
    return std::unexpected(std::string(e.what()));
  }

  // The store's mutex makes this the file's only writer.
  auto file = AtomicFile::create(path, {.mode = 0600, .exact_mode = true, .sole_writer = true});
  if (!file) return std::unexpected(os_error_text(file.error()));
  if (auto written = file->write(bytes); !written) return std::unexpected(os_error_text(written.error()));
  // Only once the new store is written does the damaged one leave its place.
  if (set_aside) {
    auto bad = set_aside_damaged(path);
    if (!bad) return std::unexpected(os_error_text(bad.error()));
    if (!bad->empty())
      fmt::print(stderr, "[{}] {} held no valid store; moved it aside to {}\n", path.stem().string(), path.string(),
                 bad->string());
  }
  if (auto committed = file->commit(); !committed) return std::unexpected(os_error_text(committed.error()));
  return {};
}

}  // namespace

std::expected<fs::path, int> set_aside_damaged(const fs::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // `n` is both the attempt and the suffix. A taken name answers EEXIST and leads to the next one;
  // at attempt 1000 that EEXIST is returned to the caller.
  for (int n = 1;; ++n) {
    const fs::path bad = with_suffix(path, n == 1 ? fmt::format(".bad-{}", stamp) : fmt::format(".bad-{}-{}", stamp, n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) return bad;
    if (errno == ENOENT) return fs::path();
    if (errno != EEXIST || n >= 1000) return std::unexpected(errno);
  }
}

template <class V>
fs::path JsonStore<V>::path() const {
  auto folder = app_folder();
  return folder ? *folder / file_name_ : fs::path(file_name_);
}

// load's verdict is dropped because missing and damaged both leave the map empty. A damaged file
// stays where it is until a save.
template <class V>
typename JsonStore<V>::Map JsonStore<V>::read_all() {
  std::lock_guard lock(mutex_);
  Map map;
  load(path(), map);
  return map;
}

// Goes through update so that the old file is still examined and set aside if damaged. It takes no
// lock itself, since update locks the same non-recursive mutex.
template <class V>
std::expected<void, std::string> JsonStore<V>::write_all(const Map& map) {
  return update([&map](Map& stored) {
    stored = map;
    return true;
  });
}

// `change` runs with the mutex held, so it must not call back into this store. When it answers
// false nothing is written, and a damaged file is not moved either.
template <class V>
std::expected<void, std::string> JsonStore<V>::update(const std::function<bool(Map&)>& change) {
  std::lock_guard lock(mutex_);
  const fs::path file = path();
  Map map;
  const Found found = load(file, map);
  if (!change(map)) return {};
  return save(file, map, found == Found::damaged);
}

// The members are defined in this file, so another value type needs an instantiation here and its
// own take overload.
template class JsonStore<double>;
template class JsonStore<bool>;

}  // namespace util

#pragma once
// A small durable map of names to values of one kind (numbers or flags), kept
// whole as one pretty JSON object in a file of the application folder.
//
// Every operation reads the file anew; every change rewrites it through
// `<file>.tmp` and a rename. One mutex per store serialises read-change-write,
// so overlapping callers lose no update. A file that exists but holds no valid
// store reads as empty and is moved aside to `<file>.bad-<UTC time>` before the next
// write (each damaged copy kept), so one damaged member never silently wipes
// everything else.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace util {

template <class V>
class JsonStore {
 public:
  using Map = std::map<std::string, V>;

  // `file_name` such as "ui_flags.json"; its stem tags the store's diagnostics.
  explicit JsonStore(std::string file_name) : file_name_(std::move(file_name)) {}
  JsonStore(const JsonStore&) = delete;
  JsonStore& operator=(const JsonStore&) = delete;

  // <application folder>/<file name>, worked out anew on each call; the bare file
  // name (the working folder) when no home folder is known.
  std::filesystem::path path() const;

  // The stored map; empty when the file is missing or damaged. Creates nothing.
  Map read_all();

  // Replaces the whole store.
  std::expected<void, std::string> write_all(const Map& map);

  // Reads the map, lets `change` edit it and writes it back when `change` answers
  // true, all under the store's mutex. Errors are the system's text of the failure.
  std::expected<void, std::string> update(const std::function<bool(Map&)>& change);

 private:
  std::string file_name_;
  std::mutex mutex_;
};

// Moves a damaged store file to "<file>.bad-<UTC time>" (then "-2", "-3"... within one
// second), never over an earlier damaged copy. The new name, or empty when the file is gone.
std::expected<std::filesystem::path, int> set_aside_damaged(const std::filesystem::path& path);

extern template class JsonStore<double>;
extern template class JsonStore<bool>;

}  // namespace util

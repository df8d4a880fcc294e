#pragma once
// Whole-file reads and complete writes on plain descriptors, retrying interrupted and
// short calls. Failures are the errno, so each caller words its own error text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace util {

// One open descriptor, closed with the object.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  int get() const { return fd_; }
  // Hands the descriptor to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens a regular file for reading. Never waits: a pipe or device opens without
// blocking and is then refused (kNotRegularFile, a folder EISDIR), judged on the opened
// descriptor so nothing can be swapped in between. `no_follow` refuses a final link; a
// path with a NUL inside is refused (EINVAL).
std::expected<OwnedFd, int> open_regular_file(const std::filesystem::path& path, bool no_follow = false);

// The whole regular file (opened as above).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// The whole regular file at `path`, which must lie inside `root` once every link is
// resolved (kLeavesDataFolder otherwise); a final link is never followed.
std::expected<std::string, int> read_file_inside(const std::filesystem::path& root,
                                                 const std::filesystem::path& path);

// Whether `path`, links resolved, lies inside `root` (both resolved the same way).
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Every byte of `bytes`, or the errno (EIO when the system writes nothing).
std::expected<void, int> write_fully(int fd, std::string_view bytes);

}  // namespace util

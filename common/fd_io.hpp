#pragma once
// Plain descriptors: their owner, whole-file reads and complete writes that retry
// interrupted and short calls. Failures are the errno, so each caller words its own
// error text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// Owns one open descriptor and closes it when it goes; -1 is none. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over; the owner holds none after.
  int release() noexcept;
  // Closes the one held (a failure ignored) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and reports close's errno: a writer's last data can fail only here.
  std::expected<void, int> close() noexcept;

 private:
  int fd_ = -1;
};

// Opens a regular file for reading. Never waits: a pipe or device opens without
// blocking and is then refused (kNotRegularFile, a folder EISDIR), judged on the opened
// descriptor so nothing can be swapped in between. `no_follow` refuses a final link; a
// path with a NUL inside is refused (EINVAL).
std::expected<UniqueFd, int> open_regular_file(const std::filesystem::path& path, bool no_follow = false);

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

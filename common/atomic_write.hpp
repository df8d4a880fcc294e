#pragma once
// Replacing a file whole, so that a reader, or the next start after a crash, finds the
// old content or the new one and never a part: the bytes go to a temporary file beside
// the target, reach the disk, and only then does the temporary take the target's name.
// Failures are the errno, so each caller words its own error text.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

namespace util {

struct AtomicWriteOptions {
  // Permission bits of the new file, less the umask as for any file created.
  mode_t mode = 0644;
  // Sets `mode` as given whatever the umask.
  bool exact_mode = false;
  // The caller is the only writer of the target (it holds the target's lock): the
  // temporary is "<target>.tmp" and whatever a crash left under that name is cleared
  // first. Otherwise each write takes a name of its own, "<target>.<pid>.<n>.tmp", so
  // that writers of one target never meet.
  bool sole_writer = false;
};

// The temporary file of one replacement. Dropped without commit(), it is removed and
// the target stays as it was.
class AtomicFile {
 public:
  // Created exclusive in the target's folder: never an existing file, never through a link.
  static std::expected<AtomicFile, int> create(const std::filesystem::path& target,
                                               const AtomicWriteOptions& options = {});
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }

  // Every byte, or the errno.
  std::expected<void, int> write(std::string_view bytes);

  // Flushed to disk, closed and renamed over the target. On failure the temporary file
  // is removed and the target left untouched.
  std::expected<void, int> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// `bytes` in place of `target`, through an AtomicFile.
std::expected<void, int> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                           const AtomicWriteOptions& options = {});

}  // namespace util

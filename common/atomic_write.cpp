#include "common/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "common/fd_io.hpp"

namespace util {

namespace fs = std::filesystem;

namespace {

// A name a stale file (or a link someone placed) already holds is skipped, not
// followed; this many tries find a free one unless the folder is under attack.
constexpr int kNameTries = 64;

int open_exclusive(const fs::path& path, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

AtomicFile::AtomicFile(fs::path target, fs::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), fd_(std::exchange(other.fd_, -1)) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::expected<AtomicFile, int> AtomicFile::create(const fs::path& target, const AtomicWriteOptions& options) {
  const auto created = [&](const fs::path& temp, int fd) -> std::expected<AtomicFile, int> {
    AtomicFile file(target, temp, fd);
    if (options.exact_mode && ::fchmod(fd, options.mode) != 0) return std::unexpected(errno);
    return file;
  };
  if (options.sole_writer) {
    fs::path temp = target;
    temp += ".tmp";
    // Removes a leftover, or a link, itself: unlink never follows one.
    ::unlink(temp.c_str());
    const int fd = open_exclusive(temp, options.mode);
    if (fd < 0) return std::unexpected(errno);
    return created(temp, fd);
  }
  static std::atomic<unsigned> counter{0};
  for (int tries = 0;; ++tries) {
    fs::path temp = target;
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
    const int fd = open_exclusive(temp, options.mode);
    if (fd >= 0) return created(temp, fd);
    if (errno != EEXIST || tries + 1 >= kNameTries) return std::unexpected(errno);
  }
}

std::expected<void, int> AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(EBADF);
  return write_fully(fd_, bytes);
}

std::expected<void, int> AtomicFile::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
  int error = 0;
  // On disk before the rename, so that a crash never leaves an empty or partial target.
  if (::fsync(fd_) != 0) error = errno;
  if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    discard();
    return std::unexpected(error);
  }
  temp_.clear();
  return {};
}

std::expected<void, int> write_file_atomic(const fs::path& target, std::string_view bytes,
                                           const AtomicWriteOptions& options) {
  auto file = AtomicFile::create(target, options);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace util

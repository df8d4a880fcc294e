/*
 * Reads and writes files through raw descriptors, handing each failure back as an int, mostly the
 * errno. Both whole-file readers go through open_regular_file, which judges the descriptor it has
 * opened, and then drain it with read_all. read_file_inside puts a containment test between the
 * two, made on what was opened rather than on the path asked for. UniqueFd closes the descriptor
 * on every early return.
 */
#include "common/fd_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/errors.hpp"

namespace util {

namespace fs = std::filesystem;

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

// `fd` must not be the number already held, which would be closed and then kept. Moving an owner
// onto itself is harmless, because release has set fd_ to -1 before this runs.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// On an owner that holds none, this passes -1 to the system and reports EBADF.
std::expected<void, int> UniqueFd::close() noexcept {
  // The descriptor is gone whatever close answers: retrying could close another one.
  if (::close(release()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<UniqueFd, int> open_regular_file(const fs::path& path, bool no_follow) {
  // The system would stop at a NUL and open another file than the one named.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  // Reads of a regular file never wait anyway; later readers expect blocking semantics.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

namespace {

// Reads until the system answers 0 instead of relying on a size taken beforehand. An error drops
// whatever was read so far.
std::expected<std::string, int> read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<fs::path> resolved(const fs::path& path) {
  // realpath allocates its answer with malloc when given no buffer, hence free as the deleter. It
  // fails for a path that does not exist.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

// Compares whole components, so /data/books is not inside /data/book, while a folder counts as
// inside itself. Both paths must be resolved first, since ".." is compared as an ordinary name.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, int> read_whole_file(const fs::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  return read_all(fd->get());
}

bool resolves_inside(const fs::path& root, const fs::path& path) {
  const auto r = resolved(root);
  const auto p = resolved(path);
  return r && p && lies_within(*p, *r);
}

std::expected<std::string, int> read_file_inside(const fs::path& root, const fs::path& path) {
  auto fd = open_regular_file(path, true);
  // A final link fails the open with ELOOP, so it is reported as leaving the folder even when its
  // target lies inside.
  if (!fd) return std::unexpected(fd.error() == ELOOP ? kLeavesDataFolder : fd.error());
  // The file actually opened, wherever the folders on the way led.
  const auto opened = resolved(fs::path("/proc/self/fd") / std::to_string(fd->get()));
  const auto r = resolved(root);
  if (!opened || !r || !lies_within(*opened, *r)) return std::unexpected(kLeavesDataFolder);
  return read_all(fd->get());
}

std::expected<void, int> write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // Without this a write that takes nothing would repeat forever.
    if (n == 0) return std::unexpected(EIO);
    // After a short write only the rest is sent: 4 of 10 bytes taken leaves 6 for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace util

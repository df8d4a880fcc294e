#include "common/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace util {

namespace {

// Hands each piece of the file to `take`; stops at the first error of either.
template <class Take>
std::expected<void, int> read_pieces(const std::filesystem::path& path, Take&& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::expected<void, int> result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = std::unexpected(errno);
      break;
    }
    result = take(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!result) break;
  }
  ::close(fd);
  return result;
}

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  std::string text;
  auto read = read_pieces(path, [&text](std::string_view piece) -> std::expected<void, int> {
    text.append(piece);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return text;
}

std::expected<void, int> copy_whole_file(const std::filesystem::path& from, int fd) {
  return read_pieces(from, [fd](std::string_view piece) { return write_fully(fd, piece); });
}

std::expected<void, int> write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace util

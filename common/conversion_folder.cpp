#include "common/conversion_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace util {

namespace fs = std::filesystem;

std::expected<ConversionMark, int> ConversionMark::take(const fs::path& folder) {
  fs::path marker = folder / kConvertingMarker;
  // Locked before it shows under its name, so that no sweep ever finds it unheld.
  const fs::path unnamed = folder / (std::string(kConvertingMarker) + ".new");
  UniqueFd fd(::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::rename(unnamed.c_str(), marker.c_str()) != 0) {
    const int error = errno;
    ::unlink(unnamed.c_str());
    return std::unexpected(error);
  }
  return ConversionMark(std::move(marker), std::move(fd));
}

void ConversionMark::finish() {
  // Unlinked while still locked: a sweep that opened the marker before finds it gone.
  if (fd_) ::unlink(marker_.c_str());
  fd_.reset();
}

namespace {

// Whether the run that marked `folder` has gone without finishing.
bool abandoned(const fs::path& folder) {
  const fs::path marker = folder / kConvertingMarker;
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;  // finished, or not marked yet
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its run lives
  // A run that finished between the open and the lock has unlinked the marker.
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0;
}

}  // namespace

std::size_t remove_abandoned_conversions(const fs::path& parent, std::string_view prefix) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& folder = it->path();
    if (!folder.filename().string().starts_with(prefix) || it->is_symlink(ec) || !it->is_directory(ec)) continue;
    if (!abandoned(folder)) continue;
    std::error_code gone;
    fs::remove_all(folder, gone);
    if (!gone) ++removed;
  }
  return removed;
}

}  // namespace util

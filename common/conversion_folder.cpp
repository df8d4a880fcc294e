#include "common/conversion_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/contract/folder_names.hpp"
#include "common/paths.hpp"
#include "common/state_db_path.hpp"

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

namespace {

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Strictly below `folder`, component by component.
bool below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

bool is_editable_root(const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(folder / kConvertedBook, ec))) return false;
  const fs::path root = canonical_or_same(folder);
  if (const auto temp = private_temp_folder(); temp && below(root, canonical_or_same(*temp))) return true;
  const auto db = state_db_path();
  const auto data = db ? data_folder(*db) : std::nullopt;
  if (!data) return false;
  for (const std::string_view name : {contract::data_files::kClippings, contract::data_files::kBound}) {
    if (root.parent_path() == canonical_or_same(*data / name)) return true;
  }
  return false;
}

}  // namespace util

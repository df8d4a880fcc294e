/*
 * Opens a private, append-only log file and writes whole lines to it from one or more threads.
 * CaptureLog::open prepares the folder and then the file, and append_line takes turns on the
 * mutex. The two free functions only build text and add no line feed, since append_line supplies
 * it.
 */
#include "sidecar/capture_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>

#include "sidecar/sidecar.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace sidecar {
namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with `mode` for every folder made; an existing non-folder is an error.
int make_folders(const fs::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  int err = errno;
  // Climbs only when a parent is missing; the comparison with the parent ends the recursion at the
  // root.
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (const int parent = make_folders(dir.parent_path(), mode)) return parent;
    if (::mkdir(dir.c_str(), mode) == 0) return 0;
    err = errno;
  }
  // Also covers a folder that something else made in the meantime.
  if (err == EEXIST && is_folder(dir)) return 0;
  return err;
}

std::string some_or_none(std::optional<std::int64_t> v) { return v ? fmt::format("Some({})", *v) : "None"; }

}  // namespace

std::expected<std::shared_ptr<CaptureLog>, std::string> CaptureLog::open(const fs::path& folder) {
  if (const int err = make_folders(folder, 0700))
    return std::unexpected(fmt::format(kCannotCreateLogDir, util::debug_quoted(folder.string()), util::os_error_text(err)));
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Two starts within the same second share one file, and O_APPEND keeps the earlier lines.
  const fs::path file = folder / fmt::format("sidecar-{}.log", secs < 0 ? 0 : secs);
  util::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd)
    return std::unexpected(fmt::format(kCannotOpenLog, util::debug_quoted(file.string()), util::os_error_text(errno)));
  // The constructor is private, so make_shared could not reach it.
  return std::shared_ptr<CaptureLog>(new CaptureLog(std::move(fd)));
}

void CaptureLog::append_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  (void)util::write_fully(fd_.get(), whole);
}

std::string output_line(std::string_view tag, std::string_view bytes) {
  return fmt::format("[{}] {}", tag, util::utf8_lossy(bytes));
}

std::string terminated_line(std::optional<int> code, std::optional<int> signal,
                            std::optional<std::optional<std::int64_t>> reconciled) {
  // Keeps the two empty cases apart: absent gives None, present but empty gives Some(None), and 3
  // gives Some(Some(3)).
  const std::string rec = reconciled ? fmt::format("Some({})", some_or_none(*reconciled)) : "None";
  return fmt::format("[terminated] code={} signal={} reconciled={}", some_or_none(code), some_or_none(signal), rec);
}

}  // namespace sidecar

/*
 * Writes log entries to stderr and to an optional sidecar.log, through one process-wide State
 * behind a mutex. line and note both end in emit, which flattens the text to one line, masks
 * registered secrets, rotates the file when due and writes. open and add_secrets fill the State,
 * so they have to run before the entries that depend on them. rotate_if_due expects the mutex to
 * be held already, while redact takes it itself.
 */
#include "engine/log/engine_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace engine::log {

namespace fs = std::filesystem;

namespace {

struct State {
  std::mutex mutex;
  std::optional<fs::path> file;
  util::UniqueFd fd;
  std::uintmax_t rotate_bytes = kRotateBytes;
  std::vector<std::string> secrets;
};

State& state() {
  static State s;
  return s;
}

util::UniqueFd open_append(const fs::path& file) {
  // O_APPEND puts each write at the current end, so processes sharing the file do not overwrite
  // one another. O_NOFOLLOW makes the open fail when the name is a symbolic link.
  return util::UniqueFd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// A full disk must not stop the engine: a failed write is dropped.
void write_all(int fd, std::string_view bytes) { (void)util::write_fully(fd, bytes); }

// Another engine process (a one-shot run) may rotate the same file: follow the name.
void rotate_if_due(State& s) {
  if (!s.file) return;
  struct stat by_fd {}, by_name {};
  // Inode and device tell whether the name still leads to the open file. If it was renamed or
  // deleted, there is nothing to rotate here and the name is just opened anew.
  const bool same = s.fd && ::fstat(s.fd.get(), &by_fd) == 0 && ::stat(s.file->c_str(), &by_name) == 0 &&
                    by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev;
  if (same && static_cast<std::uintmax_t>(by_fd.st_size) < s.rotate_bytes) return;
  if (same) {
    // One rotation per generation even when several processes see the size at once.
    if (::flock(s.fd.get(), LOCK_EX) == 0) {
      // Looked up again under the lock: a process that waited here may find the name gone or on a
      // new inode, and must not rotate a second time.
      struct stat again {};
      if (::stat(s.file->c_str(), &again) == 0 && again.st_ino == by_fd.st_ino &&
          static_cast<std::uintmax_t>(again.st_size) >= s.rotate_bytes)
        rotate(*s.file);
      ::flock(s.fd.get(), LOCK_UN);
    }
  }
  s.fd = open_append(*s.file);
}

}  // namespace

void rotate(const fs::path& log_file) {
  std::error_code ec;
  // Oldest first, so that each rename fills a name already moved away: .2 to .3, .1 to .2, then
  // the log to .1. The other way round, each step would overwrite a generation still to be moved.
  for (int g = kOlderGenerations; g >= 1; --g) {
    const fs::path older = fs::path(log_file.string() + "." + std::to_string(g));
    const fs::path newer = g == 1 ? log_file : fs::path(log_file.string() + "." + std::to_string(g - 1));
    if (fs::exists(newer, ec)) fs::rename(newer, older, ec);
  }
}

void open(std::optional<fs::path> data_folder, std::uintmax_t rotate_bytes) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fd.reset();
  s.rotate_bytes = rotate_bytes;
  s.file = data_folder ? std::optional<fs::path>(*data_folder / "sidecar.log") : std::nullopt;
  if (s.file) s.fd = open_append(*s.file);
}

void add_secrets(const std::vector<std::string>& secrets) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& secret : secrets) {
    if (secret.size() >= 6) s.secrets.push_back(secret);
  }
}

std::string redact(std::string text) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& secret : s.secrets) {
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

namespace {

void emit(std::string_view text, bool to_stderr) {
  // One line each: a newline inside the text must not forge another entry.
  std::string clean = util::utf8_lossy(text);
  for (char& c : clean) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // redact locks the State's mutex, which one thread cannot take twice, so this has to come before
  // the lock below.
  clean = redact(std::move(clean));
  const std::string out = fmt::format("[engine] {}\n", clean);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (to_stderr) write_all(STDERR_FILENO, out);
  if (!s.file) return;
  rotate_if_due(s);
  if (s.fd) write_all(s.fd.get(), fmt::format("{} pid {} {}", timestamp(), ::getpid(), out));
}

}  // namespace

void line(std::string_view text) { emit(text, true); }
void note(std::string_view text) { emit(text, false); }

}  // namespace engine::log

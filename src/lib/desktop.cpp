/*
 * Carries out desktop actions through the platform shell and turns their outcomes into command
 * answers. Failures of dock progress, notifications and attention requests go to stderr and the
 * answer is still null; only revealing a path can answer with an error. Dock progress answers by
 * return value, the other actions through the done callback. notify_job_done keeps a reference to
 * the shell in its callbacks, so the shell must live until done has been called.
 */
#include "lib/desktop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"

namespace lib {

namespace {

void write_stderr(const std::string& line) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

DesktopResult null_answer() { return nlohmann::ordered_json(nullptr); }

}  // namespace

platform::LauncherProgress dock_progress_for(bool running, std::optional<double> percent) {
  using platform::LauncherStatus;
  if (!running) return {LauncherStatus::none, 0};
  // A missing percentage shows as indeterminate, and so does NaN or infinity, which could not be
  // converted to an int meaningfully.
  if (!percent || !std::isfinite(*percent)) return {LauncherStatus::indeterminate, 0};
  // Rounding before clamping: 99.5 fills the bar, -0.4 leaves it empty.
  const double rounded = std::round(*percent);
  const double clamped = rounded < 0 ? 0 : rounded > 100 ? 100 : rounded;
  return {LauncherStatus::normal, static_cast<int>(clamped)};
}

DesktopResult set_dock_progress(platform::Shell& shell, bool running, std::optional<double> percent) {
  if (!shell.has_main_window()) return null_answer();
  if (auto set = shell.set_launcher_progress(dock_progress_for(running, percent)); !set)
    write_stderr(fmt::format(kDockFailedLine, set.error()));
  return null_answer();
}

void notify_job_done(platform::Shell& shell, std::string title, std::string body,
                     platform::Done<DesktopResult> done) {
  // The attention request follows the notification whatever became of it.
  shell.notify(std::move(title), std::move(body), [&shell, done = std::move(done)](platform::Outcome shown) {
    if (!shown) write_stderr(fmt::format(kNotifyFailedLine, shown.error()));
    // Checked only now, since the window may have closed while the notification was pending.
    if (!shell.has_main_window()) return done(null_answer());
    shell.request_attention([done](platform::Outcome requested) {
      if (!requested) write_stderr(fmt::format(kAttentionFailedLine, requested.error()));
      done(null_answer());
    });
  });
}

void reveal_in_finder(platform::Shell& shell, const std::string& path, platform::Done<DesktopResult> done) {
  struct stat info {};
  // Any stat failure gets the missing-path answer, including a directory that may not be searched.
  if (::stat(path.c_str(), &info) != 0) return done(std::unexpected(fmt::format(kRevealMissing, path)));
  // realpath allocates the result with malloc, hence free as the deleter. It can still fail after
  // stat succeeded, for instance if the file has just been removed.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return done(std::unexpected(util::os_error_text(errno)));
  shell.reveal(resolved.get(), [done = std::move(done)](platform::Outcome revealed) {
    if (!revealed) return done(std::unexpected(std::move(revealed.error())));
    done(null_answer());
  });
}

void toggle_devtools(platform::Shell& shell, platform::Done<DesktopResult> done) {
  shell.toggle_inspector([done = std::move(done)] { done(null_answer()); });
}

}  // namespace lib

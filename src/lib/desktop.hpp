#pragma once
// The commands that connect the page to the desktop around the window: launcher
// progress, the job-done notification with its attention request, reveal in the file
// manager, and the web inspector. Only reveal answers an error; the others log their
// failures on stderr and answer null.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/shell.hpp"

namespace lib {

inline constexpr std::string_view kDockFailedLine = "[dock] could not set progress bar: {}\n";
inline constexpr std::string_view kNotifyFailedLine = "[notify] could not show notification: {}\n";
inline constexpr std::string_view kAttentionFailedLine = "[notify] could not request user attention: {}\n";
// A marker the page replaces by its own words; the path follows exactly as sent.
inline constexpr std::string_view kRevealMissing = "reveal:missing: {}";

using DesktopResult = std::expected<nlohmann::ordered_json, std::string>;

// Not running: no bar. Running with a finite percent: rounded half away from zero,
// then clamped to 0..100. Running without one: a bar without a value.
platform::LauncherProgress dock_progress_for(bool running, std::optional<double> percent);

// set_dock_progress(running, percent): always null.
DesktopResult set_dock_progress(platform::Shell& shell, bool running, std::optional<double> percent);

// notify_job_done(title, body): the notification, then the attention request when the
// window exists; `done` gets null in every case.
void notify_job_done(platform::Shell& shell, std::string title, std::string body,
                     platform::Done<DesktopResult> done);

// reveal_in_finder(path): the item must exist (links followed); its canonical path is
// shown selected. Errors: the missing marker, the resolution's or the opener's text.
void reveal_in_finder(platform::Shell& shell, const std::string& path, platform::Done<DesktopResult> done);

// toggle_devtools(): opens the inspector, or closes it when open; null.
void toggle_devtools(platform::Shell& shell, platform::Done<DesktopResult> done);

}  // namespace lib

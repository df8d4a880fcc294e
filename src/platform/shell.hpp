#pragma once
// What command bodies may ask of the window shell. The GTK window implements it;
// tests and the development host use a scripted one. Every member may be called
// from any thread; every `done` runs exactly once, on any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Channel;

template <class T>
using Done = std::function<void(T)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  bool with_cancel = false;  // OK and Cancel instead of OK alone
  std::string ok_label;      // empty: the toolkit's own label
  std::string cancel_label;
  bool detached = false;     // not tied to the main window (shown even while it is hidden)
};

enum class UserFolder { download, home };

// Actions on the window "main".
enum class WindowAction { hide, show, unminimize, focus };

// The launcher's progress bar: hidden, filled to `value` (0 to 100), or without a value.
enum class LauncherStatus { none, normal, indeterminate };
struct LauncherProgress {
  LauncherStatus status = LauncherStatus::none;
  int value = 0;  // only for normal

  bool operator==(const LauncherProgress&) const = default;
};

using Outcome = std::expected<void, std::string>;

// The page's window events that a page Channel can listen to.
inline constexpr std::string_view kDragDropEvent = "drag-drop";

class Shell {
 public:
  virtual ~Shell() = default;

  // The chosen paths; empty when cancelled.
  virtual void open_dialog(OpenDialogOptions options, Done<std::vector<std::string>> done) = 0;
  virtual void save_dialog(SaveDialogOptions options, Done<std::optional<std::string>> done) = 0;
  // True when the user chose OK.
  virtual void message_dialog(MessageDialogOptions options, Done<bool> done) = 0;

  // Hands a URL that the caller has already vetted to the system's handler.
  virtual void open_url(std::string url, Done<std::expected<void, std::string>> done) = 0;
  virtual void set_zoom(double factor, Done<std::expected<void, std::string>> done) = 0;
  virtual std::expected<std::string, std::string> user_folder(UserFolder folder) = 0;

  // Channel traffic to the page that was shown as `page` when the call was made;
  // a page that has since been replaced receives nothing.
  virtual void channel_message(std::uint64_t page, std::uint64_t channel, std::uint64_t index, std::string json) = 0;
  virtual void channel_end(std::uint64_t page, std::uint64_t channel, std::uint64_t count) = 0;

  // Sends every later window event named `event` (kDragDropEvent) on `channel`.
  virtual void listen(std::string event, Channel channel) = 0;

  // Runs `task` on the thread of the window event loop.
  virtual void on_main_thread(std::move_only_function<void()> task) = 0;
  // Whether the window "main" exists.
  virtual bool has_main_window() = 0;
  // Sent to the window "main"; an action that cannot be delivered is dropped.
  virtual void window_action(WindowAction action) = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;

  virtual Outcome set_launcher_progress(LauncherProgress progress) = 0;
  // A desktop notification with the application's icon and no sound.
  virtual void notify(std::string title, std::string body, Done<Outcome> done) = 0;
  // Marks the window "main" as wanting the user until it is active again.
  virtual void request_attention(Done<Outcome> done) = 0;
  // Shows `path` (canonical, existing) selected in the file manager.
  virtual void reveal(std::string path, Done<Outcome> done) = 0;
  // Opens the main view's web inspector, or closes it when it is open.
  virtual void toggle_inspector(std::function<void()> done) = 0;
};

}  // namespace platform

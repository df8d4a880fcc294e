#pragma once
// The window shell on GTK and WebKitGTK: dialogs, the system opener, zoom, folders,
// channel delivery into the main view and its window events, window actions, and the
// desktop facilities (desktop.cpp).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/channel.hpp"
#include "platform/shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace platform {

class GtkShell final : public Shell {
 public:
  // Main thread: the main window and its view, once they exist and until they go.
  void attach(GtkWidget* window, WebKitWebView* view);
  void detach();
  WebKitWebView* main_view() const { return view_; }
  // Main thread: the main view committed a new document, so channels and listeners of
  // the previous one are dropped.
  void page_committed();
  // The current page generation; any thread.
  std::uint64_t page() const { return page_.load(); }
  // Sends `json` to every listener of `event` on the current page.
  void emit(std::string_view event, const std::string& json);

  void open_dialog(OpenDialogOptions options, Done<std::vector<std::string>> done) override;
  void save_dialog(SaveDialogOptions options, Done<std::optional<std::string>> done) override;
  void message_dialog(MessageDialogOptions options, Done<bool> done) override;
  void open_url(std::string url, Done<std::expected<void, std::string>> done) override;
  void set_zoom(double factor, Done<std::expected<void, std::string>> done) override;
  std::expected<std::string, std::string> user_folder(UserFolder folder) override;
  void channel_message(std::uint64_t page, std::uint64_t channel, std::uint64_t index, std::string json) override;
  void channel_end(std::uint64_t page, std::uint64_t channel, std::uint64_t count) override;
  void listen(std::string event, Channel channel) override;
  void on_main_thread(std::move_only_function<void()> task) override;
  bool has_main_window() override { return has_window_.load(); }
  void window_action(WindowAction action) override;
  void exit(int code) override;
  Outcome set_launcher_progress(LauncherProgress progress) override;
  void notify(std::string title, std::string body, Done<Outcome> done) override;
  void request_attention(Done<Outcome> done) override;
  void reveal(std::string path, Done<Outcome> done) override;
  void toggle_inspector(std::function<void()> done) override;

  // The code asked for by exit(), if any.
  std::optional<int> exit_code() const;

 private:
  void evaluate(std::uint64_t page, std::string script);

  GtkWidget* window_ = nullptr;     // main thread only
  WebKitWebView* view_ = nullptr;   // main thread only
  std::atomic<bool> has_window_ = false;
  std::atomic<int> exit_code_ = -1;
  std::atomic<std::uint64_t> page_ = 1;
  std::mutex listeners_mutex_;
  std::vector<std::pair<std::string, Channel>> listeners_;
};

}  // namespace platform

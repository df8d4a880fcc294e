#pragma once
// A window shell without a window, for tests and the development host: dialogs take
// their answers from a script, URLs, zoom steps, window actions and the desktop
// facilities (launcher, notifications, reveal) are recorded, channel traffic goes to a
// sink, and window events are emitted by hand. Work "on the main thread" runs inline.

#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "platform/channel.hpp"
#include "platform/shell.hpp"

namespace platform {

struct ChannelEvent {
  std::uint64_t page = 0;
  std::uint64_t channel = 0;
  std::uint64_t index = 0;  // for an end: the number of messages sent
  std::string json;
  bool end = false;
};

// One scripted dialog answer: paths for file dialogs (none: cancelled), `confirmed`
// for message dialogs.
struct DialogAnswer {
  std::vector<std::string> paths;
  bool confirmed = false;
};

struct ShellRecord {
  std::vector<std::string> dialogs;  // "open: <title>", "save: <title>", "message: <message>"
  std::vector<MessageDialogOptions> message_dialogs;
  std::vector<SaveDialogOptions> save_dialogs;
  std::vector<std::string> opened_urls;
  std::vector<double> zooms;
  std::vector<WindowAction> window_actions;
  std::vector<int> exits;
  std::vector<LauncherProgress> launcher;  // the recording launcher sink
  std::vector<std::pair<std::string, std::string>> notifications;  // title, body
  int attention_requests = 0;
  std::vector<std::string> revealed;
  int inspector_toggles = 0;
};

// Failures the scripted desktop facilities report; empty: they succeed.
struct DesktopFaults {
  std::string launcher;
  std::string notify;
  std::string attention;
  std::string reveal;
};

class ScriptedShell final : public Shell {
 public:
  ScriptedShell();

  // Answers for the next dialogs, first in first out; a dialog with none is cancelled.
  void push_dialog_answer(DialogAnswer answer);
  void set_user_folder(UserFolder folder, std::string path);
  void set_open_url_error(std::string error);  // empty: opening succeeds
  void set_channel_sink(std::function<void(ChannelEvent)> sink);
  // While holding, message dialogs stay open until answer_held_dialog.
  void hold_message_dialogs(bool hold);
  // Answers the oldest open message dialog; false when none is open.
  bool answer_held_dialog(bool confirmed);
  void set_has_main_window(bool has);
  void set_desktop_faults(DesktopFaults faults);
  // Sends `json` to every channel listening to `event`.
  void emit(const std::string& event, const std::string& json);
  ShellRecord record() const;
  void clear_record();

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
  bool has_main_window() override;
  void window_action(WindowAction action) override;
  void exit(int code) override;
  Outcome set_launcher_progress(LauncherProgress progress) override;
  void notify(std::string title, std::string body, Done<Outcome> done) override;
  void request_attention(Done<Outcome> done) override;
  void reveal(std::string path, Done<Outcome> done) override;
  void toggle_inspector(std::function<void()> done) override;

 private:
  DialogAnswer next_answer(std::string what);
  void deliver(ChannelEvent event);

  mutable std::mutex mutex_;
  std::deque<DialogAnswer> answers_;
  std::map<UserFolder, std::string> folders_;
  std::string open_url_error_;
  std::function<void(ChannelEvent)> sink_;
  std::multimap<std::string, Channel> listeners_;
  ShellRecord record_;
  bool has_main_window_ = true;
  bool hold_dialogs_ = false;
  std::deque<Done<bool>> held_;
  DesktopFaults faults_;
};

}  // namespace platform

/*
 * Stands in for the window shell by writing each request into a record and answering it from
 * values set beforehand. One mutex guards the script, the record and the listeners. It is not
 * recursive, so methods copy or move what they need under the lock and call callbacks, sinks and
 * channels after releasing it; these may then call the shell again. Callbacks run on the caller's
 * thread before the method returns, except for message dialogs on hold, which wait for
 * answer_held_dialog.
 */
#include "platform/scripted_shell.hpp"

#include <cstdlib>
#include <utility>

namespace platform {

ScriptedShell::ScriptedShell() {
  const char* home = std::getenv("HOME");
  // An unset or relative HOME falls back to "/". The separator test below then gives "/Downloads"
  // rather than "//Downloads".
  const std::string base = home && home[0] == '/' ? home : "/";
  folders_[UserFolder::home] = base;
  folders_[UserFolder::download] = base + (base.ends_with('/') ? "" : "/") + "Downloads";
}

void ScriptedShell::push_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void ScriptedShell::set_user_folder(UserFolder folder, std::string path) {
  std::lock_guard lock(mutex_);
  folders_[folder] = std::move(path);
}

void ScriptedShell::set_open_url_error(std::string error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

void ScriptedShell::set_channel_sink(std::function<void(ChannelEvent)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void ScriptedShell::emit(const std::string& event, const std::string& json) {
  std::vector<Channel> channels;
  {
    // Copy the listening channels, then send without the lock: a message that comes back through
    // channel_message makes deliver take the same mutex.
    std::lock_guard lock(mutex_);
    const auto [first, last] = listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) channels.push_back(it->second);
  }
  for (const auto& channel : channels) channel.send_text(json);
}

ShellRecord ScriptedShell::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void ScriptedShell::clear_record() {
  // Clears the record alone; queued answers, held dialogs, folders and faults stay.
  std::lock_guard lock(mutex_);
  record_ = {};
}

// All dialog kinds draw from this one queue, so answers must be pushed in the order the dialogs
// will open. With the queue empty, the default answer has no paths and confirmed false, which
// callers pass on as a cancel.
DialogAnswer ScriptedShell::next_answer(std::string what) {
  std::lock_guard lock(mutex_);
  record_.dialogs.push_back(std::move(what));
  if (answers_.empty()) return {};
  DialogAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void ScriptedShell::open_dialog(OpenDialogOptions options, Done<std::vector<std::string>> done) {
  DialogAnswer answer = next_answer("open: " + options.title);
  // A script with three paths yields just the first when the dialog allows a single choice.
  if (!options.multiple && answer.paths.size() > 1) answer.paths.resize(1);
  done(std::move(answer.paths));
}

void ScriptedShell::save_dialog(SaveDialogOptions options, Done<std::optional<std::string>> done) {
  {
    // Own scope, because next_answer locks the mutex itself.
    std::lock_guard lock(mutex_);
    record_.save_dialogs.push_back(options);
  }
  DialogAnswer answer = next_answer("save: " + options.title);
  done(answer.paths.empty() ? std::nullopt : std::optional(answer.paths.front()));
}

void ScriptedShell::message_dialog(MessageDialogOptions options, Done<bool> done) {
  {
    std::lock_guard lock(mutex_);
    record_.message_dialogs.push_back(options);
    // A held dialog takes no scripted answer, so its log line is written here instead of by
    // next_answer.
    if (hold_dialogs_) {
      record_.dialogs.push_back("message: " + options.message);
      held_.push_back(std::move(done));
      return;
    }
  }
  done(next_answer("message: " + options.message).confirmed);
}

void ScriptedShell::hold_message_dialogs(bool hold) {
  std::lock_guard lock(mutex_);
  // Ending the hold affects later dialogs only; those already held still need answer_held_dialog.
  hold_dialogs_ = hold;
}

bool ScriptedShell::answer_held_dialog(bool confirmed) {
  Done<bool> done;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    // Taken off the queue before it is called, so the callback may open another dialog or answer
    // the next held one.
    done = std::move(held_.front());
    held_.pop_front();
  }
  done(confirmed);
  return true;
}

void ScriptedShell::open_url(std::string url, Done<std::expected<void, std::string>> done) {
  std::string error;
  {
    std::lock_guard lock(mutex_);
    record_.opened_urls.push_back(std::move(url));
    // Copied, not moved: the error applies to every later call until it is set again. The URL is
    // recorded even when opening fails.
    error = open_url_error_;
  }
  if (error.empty()) return done({});
  done(std::unexpected(std::move(error)));
}

void ScriptedShell::set_zoom(double factor, Done<std::expected<void, std::string>> done) {
  {
    std::lock_guard lock(mutex_);
    record_.zooms.push_back(factor);
  }
  done({});
}

std::expected<std::string, std::string> ScriptedShell::user_folder(UserFolder folder) {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for a folder that neither the constructor nor set_user_folder
  // has filled.
  return folders_.at(folder);
}

void ScriptedShell::deliver(ChannelEvent event) {
  std::function<void(ChannelEvent)> sink;
  {
    std::lock_guard lock(mutex_);
    // The sink runs from a copy, so it can be replaced meanwhile. With no sink set, the event is
    // dropped.
    sink = sink_;
  }
  if (sink) sink(std::move(event));
}

void ScriptedShell::channel_message(std::uint64_t page, std::uint64_t channel, std::uint64_t index,
                                    std::string json) {
  deliver({page, channel, index, std::move(json), false});
}

void ScriptedShell::channel_end(std::uint64_t page, std::uint64_t channel, std::uint64_t count) {
  // The count travels in the index field: after messages 0, 1 and 2 the end event carries 3.
  deliver({page, channel, count, {}, true});
}

void ScriptedShell::listen(std::string event, Channel channel) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(event), std::move(channel));
}

}  // namespace platform

namespace platform {

namespace {
Outcome outcome_of(const std::string& fault) {
  if (fault.empty()) return {};
  return std::unexpected(fault);
}
}  // namespace

void ScriptedShell::set_has_main_window(bool has) {
  std::lock_guard lock(mutex_);
  has_main_window_ = has;
}

void ScriptedShell::set_desktop_faults(DesktopFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

// Runs on the calling thread and finishes before returning, with no lock held.
void ScriptedShell::on_main_thread(std::move_only_function<void()> task) { task(); }

bool ScriptedShell::has_main_window() {
  std::lock_guard lock(mutex_);
  return has_main_window_;
}

void ScriptedShell::window_action(WindowAction action) {
  std::lock_guard lock(mutex_);
  // Without a main window the action is dropped and leaves no trace in the record.
  if (has_main_window_) record_.window_actions.push_back(action);
}

void ScriptedShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only noted; the process goes on.
  record_.exits.push_back(code);
}

Outcome ScriptedShell::set_launcher_progress(LauncherProgress progress) {
  std::lock_guard lock(mutex_);
  // Recorded before the fault is looked at, so a failed request shows up too; the facilities below
  // do the same.
  record_.launcher.push_back(progress);
  return outcome_of(faults_.launcher);
}

void ScriptedShell::notify(std::string title, std::string body, Done<Outcome> done) {
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    record_.notifications.emplace_back(std::move(title), std::move(body));
    outcome = outcome_of(faults_.notify);
  }
  done(std::move(outcome));
}

void ScriptedShell::request_attention(Done<Outcome> done) {
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    ++record_.attention_requests;
    outcome = outcome_of(faults_.attention);
  }
  done(std::move(outcome));
}

void ScriptedShell::reveal(std::string path, Done<Outcome> done) {
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    record_.revealed.push_back(std::move(path));
    outcome = outcome_of(faults_.reveal);
  }
  done(std::move(outcome));
}

void ScriptedShell::toggle_inspector(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    ++record_.inspector_toggles;
  }
  done();
}

}  // namespace platform

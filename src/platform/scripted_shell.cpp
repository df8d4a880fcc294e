#include "platform/scripted_shell.hpp"

#include <cstdlib>
#include <utility>

namespace platform {

ScriptedShell::ScriptedShell() {
  const char* home = std::getenv("HOME");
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
  std::vector<lib::Channel> channels;
  {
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
  std::lock_guard lock(mutex_);
  record_ = {};
}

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
  if (!options.multiple && answer.paths.size() > 1) answer.paths.resize(1);
  done(std::move(answer.paths));
}

void ScriptedShell::save_dialog(SaveDialogOptions options, Done<std::optional<std::string>> done) {
  DialogAnswer answer = next_answer("save: " + options.title);
  done(answer.paths.empty() ? std::nullopt : std::optional(answer.paths.front()));
}

void ScriptedShell::message_dialog(MessageDialogOptions options, Done<bool> done) {
  done(next_answer("message: " + options.message).confirmed);
}

void ScriptedShell::open_url(std::string url, Done<std::expected<void, std::string>> done) {
  std::string error;
  {
    std::lock_guard lock(mutex_);
    record_.opened_urls.push_back(std::move(url));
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
  return folders_.at(folder);
}

void ScriptedShell::deliver(ChannelEvent event) {
  std::function<void(ChannelEvent)> sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink(std::move(event));
}

void ScriptedShell::channel_message(std::uint64_t page, std::uint64_t channel, std::uint64_t index,
                                    std::string json) {
  deliver({page, channel, index, std::move(json), false});
}

void ScriptedShell::channel_end(std::uint64_t page, std::uint64_t channel, std::uint64_t count) {
  deliver({page, channel, count, {}, true});
}

void ScriptedShell::listen(std::string event, lib::Channel channel) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(event), std::move(channel));
}

}  // namespace platform

// The window shell's plugin commands that the page calls. Every other plugin command
// is refused by the router; the page has no way to start a process.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/dispatcher_texts.hpp"
#include "platform/permissions.hpp"
#include "platform/shell.hpp"
#include "translate/output_policy.hpp"

namespace lib {
namespace {

using enum CommandKind;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr ParamSpec kDialogOpen[] = {{"title", ParamType::text, true},
                                     {"defaultPath", ParamType::text, true},
                                     {"directory", ParamType::flag, true},
                                     {"multiple", ParamType::flag, true},
                                     {"filters", ParamType::any_list, true}};
constexpr ParamSpec kDialogSave[] = {{"title", ParamType::text, true},
                                     {"defaultPath", ParamType::text, true},
                                     {"filters", ParamType::any_list, true}};
constexpr ParamSpec kDialogMessage[] = {{"message", ParamType::text},        {"title", ParamType::text, true},
                                        {"kind", ParamType::text, true},     {"buttons", ParamType::text, true},
                                        {"okLabel", ParamType::text, true},  {"cancelLabel", ParamType::text, true}};
constexpr ParamSpec kOpenUrl[] = {{"url", ParamType::text}};
constexpr ParamSpec kResolveDirectory[] = {{"directory", ParamType::text}};
constexpr ParamSpec kJoin[] = {{"paths", ParamType::text_list}};
constexpr ParamSpec kDirname[] = {{"path", ParamType::text}};
constexpr ParamSpec kListen[] = {{"event", ParamType::text}, {"handler", ParamType::channel}};
constexpr ParamSpec kSetZoom[] = {{"value", ParamType::number}};

constexpr CommandSpec kPluginCommands[] = {
    {"plugin:app|version", 0, sync, {}},
    {"plugin:dialog|open", 0, async, kDialogOpen},
    {"plugin:dialog|save", 0, async, kDialogSave},
    {"plugin:dialog|message", 0, async, kDialogMessage},
    {"plugin:opener|open_url", 0, async, kOpenUrl},
    {"plugin:path|resolve_directory", 0, sync, kResolveDirectory},
    {"plugin:path|join", 0, sync, kJoin},
    {"plugin:path|dirname", 0, sync, kDirname},
    {"plugin:event|listen", 0, sync, kListen},
    {"plugin:webview|set_webview_zoom", 0, async, kSetZoom},
    // The update pair and the restart come with the service feeds and updates.
    {"plugin:updater|check", 0, async, {}},
    {"plugin:updater|download_and_install", 0, async, {}},
    {"plugin:process|restart", 0, async, {}},
};

// File filters as the page sends them: [{"name": "EPUB", "extensions": ["epub"]}].
std::expected<std::vector<platform::FileFilter>, std::string> read_filters(
    const std::optional<std::vector<json>>& filters, std::string_view command) {
  std::vector<platform::FileFilter> out;
  if (!filters) return out;
  for (const auto& item : *filters) {
    const auto name = item.is_object() ? item.find("name") : json::const_iterator{};
    const auto extensions = item.is_object() ? item.find("extensions") : json::const_iterator{};
    const bool fits = item.is_object() && name != item.end() && name->is_string() && extensions != item.end() &&
                      extensions->is_array() &&
                      std::ranges::all_of(*extensions, [](const json& e) { return e.is_string(); });
    if (!fits) return std::unexpected(invalid_args("filters", command, type_mismatch(item, "a file filter")));
    out.push_back({name->get<std::string>(), extensions->get<std::vector<std::string>>()});
  }
  return out;
}

ordered_json path_or_null(const std::optional<std::string>& path) {
  return path ? ordered_json(*path) : ordered_json(nullptr);
}

Result done_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return ordered_json(nullptr);
}

void dialog_open(const CommandContext& ctx, Reply reply, std::optional<std::string> title,
                 std::optional<std::string> default_path, std::optional<bool> directory, std::optional<bool> multiple,
                 std::optional<std::vector<json>> filters) {
  auto read = read_filters(filters, ctx.command());
  if (!read) return reply.fail(std::move(read.error()));
  platform::OpenDialogOptions options{title.value_or(""), default_path.value_or(""), directory.value_or(false),
                                      multiple.value_or(false), std::move(*read)};
  const bool many = options.multiple;
  ctx.shell().open_dialog(std::move(options), [reply, many](std::vector<std::string> paths) {
    if (paths.empty()) return reply(ordered_json(nullptr));
    reply(many ? ordered_json(paths) : ordered_json(paths.front()));
  });
}

void dialog_save(const CommandContext& ctx, Reply reply, std::optional<std::string> title,
                 std::optional<std::string> default_path, std::optional<std::vector<json>> filters) {
  auto read = read_filters(filters, ctx.command());
  if (!read) return reply.fail(std::move(read.error()));
  ctx.shell().save_dialog({title.value_or(""), translate::usual_save_path(default_path.value_or("")), std::move(*read)},
                          [reply](std::optional<std::string> path) { reply(path_or_null(path)); });
}

void dialog_message(const CommandContext& ctx, Reply reply, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind, std::optional<std::string> buttons,
                    std::optional<std::string> ok_label, std::optional<std::string> cancel_label) {
  platform::MessageDialogOptions options;
  options.title = title.value_or("");
  options.message = std::move(message);
  const std::string kind_name = kind.value_or("info");
  if (kind_name == "info") options.kind = platform::MessageKind::info;
  else if (kind_name == "warning") options.kind = platform::MessageKind::warning;
  else if (kind_name == "error") options.kind = platform::MessageKind::error;
  else return reply.fail(fmt::format(kUnknownMessageKind, kind_name));
  const std::string button_set = buttons.value_or("ok");
  if (button_set != "ok" && button_set != "okCancel") return reply.fail(fmt::format(kUnknownButtons, button_set));
  options.with_cancel = button_set == "okCancel";
  options.ok_label = ok_label.value_or("");
  options.cancel_label = cancel_label.value_or("");
  ctx.shell().message_dialog(std::move(options), [reply](bool ok) { reply(ordered_json(ok)); });
}

void open_url(const CommandContext& ctx, Reply reply, std::string url) {
  if (!platform::opener_allows(url)) return reply.fail(fmt::format(kUrlNotAllowed, url));
  ctx.shell().open_url(std::move(url), [reply](std::expected<void, std::string> done) { reply(done_or_error(done)); });
}

Result resolve_directory(const CommandContext& ctx, const std::string& directory) {
  std::optional<platform::UserFolder> folder;
  if (directory == "download") folder = platform::UserFolder::download;
  else if (directory == "home") folder = platform::UserFolder::home;
  if (!folder) return std::unexpected(fmt::format(kUnknownDirectory, directory));
  auto path = ctx.shell().user_folder(*folder);
  if (!path) return std::unexpected(std::move(path.error()));
  return ordered_json(*path);
}

Result join(const std::vector<std::string>& parts) {
  std::filesystem::path out;
  for (const auto& part : parts) out /= part;
  return ordered_json(out.string());
}

Result dirname(const std::string& path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string parent = std::filesystem::path(trimmed).parent_path().string();
  if (trimmed.empty() || trimmed == "/" || parent.empty()) return std::unexpected(fmt::format(kNoParent, path));
  return ordered_json(parent);
}

Result listen(const CommandContext& ctx, const std::string& event, platform::Channel handler) {
  if (event != platform::kDragDropEvent) return std::unexpected(fmt::format(kUnknownEvent, event));
  const std::uint64_t id = handler.id();
  ctx.shell().listen(event, std::move(handler));
  return ordered_json(id);
}

void set_zoom(const CommandContext& ctx, Reply reply, double value) {
  if (!std::isfinite(value) || value <= 0) return reply.fail(fmt::format(kInvalidZoom, value));
  ctx.shell().set_zoom(value, [reply](std::expected<void, std::string> done) { reply(done_or_error(done)); });
}

}  // namespace

CommandTable plugin_commands() { return kPluginCommands; }

void register_plugin_commands(Commands& commands) {
  commands.add("plugin:app|version", [] { return Result(ordered_json(std::string(config::kVersion))); });
  commands.add("plugin:dialog|open", &dialog_open);
  commands.add("plugin:dialog|save", &dialog_save);
  commands.add("plugin:dialog|message", &dialog_message);
  commands.add("plugin:opener|open_url", &open_url);
  commands.add("plugin:path|resolve_directory", &resolve_directory);
  commands.add("plugin:path|join", &join);
  commands.add("plugin:path|dirname", &dirname);
  commands.add("plugin:event|listen", &listen);
  commands.add("plugin:webview|set_webview_zoom", &set_zoom);
}

}  // namespace lib

// The window shell's plugin commands that the page calls. Every other plugin command
// is refused by the router; the page has no way to start a process.
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "feeds/service.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/dispatcher_texts.hpp"
#include "lib/managed_states.hpp"
#include "lib/quit.hpp"
#include "platform/permissions.hpp"
#include "platform/channel.hpp"
#include "platform/shell.hpp"
#include "sidecar/instance_signal.hpp"
#include "sidecar/sidecar.hpp"
#include "translate/output_policy.hpp"
#include "updater/updater.hpp"

namespace lib {
namespace {

using enum CommandKind;
using nlohmann::json;
using nlohmann::ordered_json;

// Each table lists the parameters under the names the page uses, in the order the handler takes
// them. An entry ending in true matches a std::optional parameter of the handler; the two must
// change together.
constexpr ParamSpec kDialogOpen[] = {{"title", ParamType::text, true},
                                     {"defaultPath", ParamType::text, true},
                                     {"directory", ParamType::flag, true},
                                     {"multiple", ParamType::flag, true},
                                     {"filters", ParamType::any_list, true}};
constexpr ParamSpec kDialogSave[] = {{"title", ParamType::text, true},
                                     {"defaultPath", ParamType::text, true},
                                     {"filters", ParamType::any_list, true}};
// Only the message itself is required; dialog_message fills in the rest.
constexpr ParamSpec kDialogMessage[] = {{"message", ParamType::text},        {"title", ParamType::text, true},
                                        {"kind", ParamType::text, true},     {"buttons", ParamType::text, true},
                                        {"okLabel", ParamType::text, true},  {"cancelLabel", ParamType::text, true}};
constexpr ParamSpec kOpenUrl[] = {{"url", ParamType::text}};
constexpr ParamSpec kResolveDirectory[] = {{"directory", ParamType::text}};
constexpr ParamSpec kJoin[] = {{"paths", ParamType::text_list}};
constexpr ParamSpec kDirname[] = {{"path", ParamType::text}};
// The handler is a channel, through which later events reach the page, and not a value read once.
constexpr ParamSpec kListen[] = {{"event", ParamType::text}, {"handler", ParamType::channel}};
constexpr ParamSpec kSetZoom[] = {{"value", ParamType::number}};
constexpr ParamSpec kDownloadAndInstall[] = {{"onEvent", ParamType::channel}};

// Each name here is paired with a handler in register_plugin_commands. The updater commands are
// blocking because they wait on the network within the handler, while the async ones take a Reply
// and answer later.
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
    {"plugin:updater|check", 0, blocking, {}},
    {"plugin:updater|download_and_install", 0, blocking, kDownloadAndInstall},
    {"plugin:process|restart", 0, async, {}},
};

// File filters as the page sends them: [{"name": "EPUB", "extensions": ["epub"]}].
std::expected<std::vector<platform::FileFilter>, std::string> read_filters(
    const std::optional<std::vector<json>>& filters, std::string_view command) {
  // No filters at all is valid and gives an empty list.
  std::vector<platform::FileFilter> out;
  if (!filters) return out;
  for (const auto& item : *filters) {
    // An item that is not an object gets empty iterators. They are not touched later, because the
    // test below checks is_object first and stops there.
    const auto name = item.is_object() ? item.find("name") : json::const_iterator{};
    const auto extensions = item.is_object() ? item.find("extensions") : json::const_iterator{};
    const bool fits = item.is_object() && name != item.end() && name->is_string() && extensions != item.end() &&
                      extensions->is_array() &&
                      std::ranges::all_of(*extensions, [](const json& e) { return e.is_string(); });
    // One bad item refuses the whole list: {"name": "EPUB", "extensions": ["epub", 1]} fails on
    // the number. An empty extensions array passes.
    if (!fits) return std::unexpected(invalid_args("filters", command, type_mismatch(item, "a file filter")));
    out.push_back({name->get<std::string>(), extensions->get<std::vector<std::string>>()});
  }
  return out;
}

// Null tells the page that no path was chosen, which is not an error.
ordered_json path_or_null(const std::optional<std::string>& path) {
  return path ? ordered_json(*path) : ordered_json(nullptr);
}

// Success without a value is answered as null.
Result done_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return ordered_json(nullptr);
}

void dialog_open(const CommandContext& ctx, Reply reply, std::optional<std::string> title,
                 std::optional<std::string> default_path, std::optional<bool> directory, std::optional<bool> multiple,
                 std::optional<std::vector<json>> filters) {
  // Filters are read before the dialog opens, so a malformed call fails without showing a window.
  auto read = read_filters(filters, ctx.command());
  if (!read) return reply.fail(std::move(read.error()));
  platform::OpenDialogOptions options{title.value_or(""), default_path.value_or(""), directory.value_or(false),
                                      multiple.value_or(false), std::move(*read)};
  // Read before options is moved away on the next line; the callback needs it to choose the shape
  // of the answer.
  const bool many = options.multiple;
  ctx.shell().open_dialog(std::move(options), [reply, many](std::vector<std::string> paths) {
    // An empty choice is null in both modes. Otherwise one chosen file "/a" is answered as ["/a"]
    // when multiple was asked for, and as "/a" when it was not.
    if (paths.empty()) return reply(ordered_json(nullptr));
    reply(many ? ordered_json(paths) : ordered_json(paths.front()));
  });
}

void dialog_save(const CommandContext& ctx, Reply reply, std::optional<std::string> title,
                 std::optional<std::string> default_path, std::optional<std::vector<json>> filters) {
  auto read = read_filters(filters, ctx.command());
  if (!read) return reply.fail(std::move(read.error()));
  // The suggested path passes through usual_save_path first, and a missing one goes in as an empty
  // string.
  ctx.shell().save_dialog({title.value_or(""), translate::usual_save_path(default_path.value_or("")), std::move(*read)},
                          [reply](std::optional<std::string> path) { reply(path_or_null(path)); });
}

void dialog_message(const CommandContext& ctx, Reply reply, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind, std::optional<std::string> buttons,
                    std::optional<std::string> ok_label, std::optional<std::string> cancel_label) {
  platform::MessageDialogOptions options;
  options.title = title.value_or("");
  options.message = std::move(message);
  // A missing kind means info, but an unknown one is refused before any dialog is shown.
  const std::string kind_name = kind.value_or("info");
  if (kind_name == "info") options.kind = platform::MessageKind::info;
  else if (kind_name == "warning") options.kind = platform::MessageKind::warning;
  else if (kind_name == "error") options.kind = platform::MessageKind::error;
  else return reply.fail(fmt::format(kUnknownMessageKind, kind_name));
  // The same rule holds for buttons: missing means a single OK, "okCancel" adds Cancel, and other
  // names fail. Empty labels stand for those the page did not give.
  const std::string button_set = buttons.value_or("ok");
  if (button_set != "ok" && button_set != "okCancel") return reply.fail(fmt::format(kUnknownButtons, button_set));
  options.with_cancel = button_set == "okCancel";
  options.ok_label = ok_label.value_or("");
  options.cancel_label = cancel_label.value_or("");
  ctx.shell().message_dialog(std::move(options), [reply](bool ok) { reply(ordered_json(ok)); });
}

void open_url(const CommandContext& ctx, Reply reply, std::string url) {
  // The address is checked before the shell sees it; a refused one is answered here and nothing is
  // opened.
  if (!platform::opener_allows(url)) return reply.fail(fmt::format(kUrlNotAllowed, url));
  ctx.shell().open_url(std::move(url), [reply](std::expected<void, std::string> done) { reply(done_or_error(done)); });
}

Result resolve_directory(const CommandContext& ctx, const std::string& directory) {
  // Stays empty for names other than the two below, which turns an unknown name into an error and
  // not a default folder.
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
  // The /= operator adds separators where needed: "/a" and "b" give "/a/b". An absolute part
  // replaces what came before, so "/a" and "/b" give "/b". An empty list gives an empty string.
  for (const auto& part : parts) out /= part;
  return ordered_json(out.string());
}

Result dirname(const std::string& path) {
  // Trailing slashes go first, because parent_path of "/a/b/" would be "/a/b". Trimmed to "/a/b",
  // it gives "/a". The size test keeps a lone "/" from becoming empty.
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string parent = std::filesystem::path(trimmed).parent_path().string();
  // The root, an empty path and a bare name such as "book" have no parent to return; "/a" still
  // gives "/".
  if (trimmed.empty() || trimmed == "/" || parent.empty()) return std::unexpected(fmt::format(kNoParent, path));
  return ordered_json(parent);
}

Result listen(const CommandContext& ctx, const std::string& event, platform::Channel handler) {
  if (event != platform::kDragDropEvent) return std::unexpected(fmt::format(kUnknownEvent, event));
  // Taken before the channel is moved into the shell. The page gets this number back as the
  // answer.
  const std::uint64_t id = handler.id();
  ctx.shell().listen(event, std::move(handler));
  return ordered_json(id);
}

void set_zoom(const CommandContext& ctx, Reply reply, double value) {
  // NaN, infinities, zero and negative values are refused before they reach the window.
  if (!std::isfinite(value) || value <= 0) return reply.fail(fmt::format(kInvalidZoom, value));
  ctx.shell().set_zoom(value, [reply](std::expected<void, std::string> done) { reply(done_or_error(done)); });
}

// The update the last check offered, and the program an install put in place; the page
// names neither.
struct UpdateState {
  // Guards offer, handle and installed. It is held only for short reads and writes, not during a
  // download.
  std::mutex mutex;
  std::mutex installing;  // one install at a time
  std::optional<updater::Offer> offer;
  std::uint64_t handle = 0;
  std::optional<std::filesystem::path> installed;
};

UpdateState& update_state() {
  // Allocated once and deliberately not deleted, so a pool thread still at work during exit does
  // not find it destroyed.
  static auto* state = new UpdateState();
  return *state;
}

updater::Network update_network() {
  return {.user_agent_version = config::version(), .ca_file = feeds::service().ca_file};
}

// The configured endpoint, or the same path on the loopback service a test names.
std::string manifest_url() {
  const feeds::Service service = feeds::service();
  // Slashes at the end are dropped so that "host/" and "host" compare as equal. Only a service
  // base that really differs takes the place of the configured endpoint.
  std::string_view configured = config::service_url();
  while (configured.ends_with('/')) configured.remove_suffix(1);
  if (service.base_url != configured) return service.base_url + "/updates/latest.json";
  return std::string(config::update_endpoint());
}

std::filesystem::path running_program() {
  std::error_code ec;
  // The link names the program file of this process. A failed read gives an empty path, which
  // restart_now tests for.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

Result check_update() {
  // The request runs before the lock is taken, so a slow network does not hold up others that need
  // the state. A failed check returns early and leaves the earlier offer in place.
  auto offered = updater::check(manifest_url(), config::version(), update_network());
  if (!offered) return std::unexpected(std::move(offered.error()));
  auto& state = update_state();
  std::lock_guard lock(state.mutex);
  // Stored even when there is no update, which clears an offer from an earlier check.
  state.offer = *offered;
  if (!*offered) return ordered_json(nullptr);
  ordered_json out;
  // Counts up with each offer found, so the first one is 1. Checks that find nothing do not
  // advance it.
  out["rid"] = ++state.handle;
  out["currentVersion"] = config::version();
  out["version"] = (*offered)->version;
  out["date"] = (*offered)->date ? ordered_json(*(*offered)->date) : ordered_json(nullptr);
  out["body"] = (*offered)->notes ? ordered_json(*(*offered)->notes) : ordered_json(nullptr);
  return out;
}

Result download_and_install(const platform::Channel& on_event) {
  auto& state = update_state();
  // With try_to_lock a second install is refused at once and does not queue behind the first. The
  // lock is held until this function returns, on failures too.
  std::unique_lock installing(state.installing, std::try_to_lock);
  if (!installing.owns_lock()) return std::unexpected(std::string("an update is already being installed"));
  std::optional<updater::Offer> offer;
  {
    std::lock_guard lock(state.mutex);
    // Works on a copy, so the mutex is free during the download and a check made meanwhile cannot
    // change the offer being installed.
    offer = state.offer;
  }
  if (!offer) return std::unexpected(std::string("no update is pending; check for updates first"));
  // Settled before the download, so an installation that cannot be updated fails without sending
  // any event.
  auto layout = updater::install_layout(running_program());
  if (!layout) return std::unexpected(std::move(layout.error()));
  const auto event = [&on_event](std::string_view name, ordered_json data) {
    ordered_json message;
    message["event"] = name;
    // An event without data has no "data" member at all: the last one is just {"event":
    // "Finished"}.
    if (!data.is_null()) message["data"] = std::move(data);
    on_event.send(message);
  };
  const updater::Progress progress{
      .started =
          [&](std::optional<std::uint64_t> length) {
            // Starts as an empty object and not null, so "Started" carries "data" even when the
            // length is unknown and contentLength is left out.
            ordered_json data = ordered_json::object();
            if (length) data["contentLength"] = *length;
            event("Started", std::move(data));
          },
      .chunk = [&](std::uint64_t n) { event("Progress", ordered_json{{"chunkLength", n}}); },
      .finished = [&] { event("Finished", nullptr); },
  };
  auto installed =
      updater::download_and_install(*offer, *layout, config::update_pubkey(), update_network(), progress);
  if (!installed) return std::unexpected(std::move(installed.error()));
  std::lock_guard lock(state.mutex);
  // Recorded only after a successful install, so a failed one leaves restart_now with the program
  // it had before.
  state.installed = installed->program;
  return ordered_json(nullptr);
}

// The engine is stopped as a quit stops it, then the installed program (the running one
// when nothing was installed) takes this process's place.
Result restart_now(ManagedStates& states) {
  std::filesystem::path program = running_program();
  {
    auto& state = update_state();
    std::lock_guard lock(state.mutex);
    if (state.installed) program = *state.installed;
  }
  // Tested before the engine is told to stop, so this failure leaves the engine running.
  if (program.empty()) return std::unexpected(std::string("the program to restart cannot be found"));
  std::shared_ptr<sidecar::InstanceSignal> signal;
  {
    // A poisoned lock is accepted here, as the engine has to be stopped whatever happened to an
    // earlier holder.
    auto guard = states.sidecar.lock_even_if_poisoned();
    if (guard->child) {
      (void)sidecar::write_stdin_command(*guard->child, contract::ShutdownCommand{});
      // The shared pointer is copied out so that the wait below runs with the sidecar lock
      // released and the signal stays alive.
      signal = guard->instance;
    }
  }
  // No signal means no wait. Otherwise the engine gets kEngineStopWait to end by itself and is
  // killed only after that, which also covers a shutdown command that could not be written.
  if (signal && !signal->wait_for(kEngineStopWait)) kill_engine_at_exit(states.sidecar);
  // A successful relaunch replaces this process and does not come back, so whatever is returned
  // here is an error text.
  return std::unexpected(updater::relaunch(program));
}

void restart(const CommandContext& ctx, Reply reply) {
  // The wait for the engine would block the caller, so it goes to the pool. The closure holds a
  // pointer to the states, which must outlive the task.
  answer_from_pool(ctx, reply, [states = &ctx.states()] { return restart_now(*states); });
}

}  // namespace

CommandTable plugin_commands() { return kPluginCommands; }

// The names must match those in kPluginCommands, and each handler's parameters must fit its table
// entry. A new command needs a line in both places.
void register_plugin_commands(Commands& commands) {
  commands.add("plugin:app|version", [] { return Result(ordered_json(std::string(config::version()))); });
  commands.add("plugin:dialog|open", &dialog_open);
  commands.add("plugin:dialog|save", &dialog_save);
  commands.add("plugin:dialog|message", &dialog_message);
  commands.add("plugin:opener|open_url", &open_url);
  commands.add("plugin:path|resolve_directory", &resolve_directory);
  commands.add("plugin:path|join", &join);
  commands.add("plugin:path|dirname", &dirname);
  commands.add("plugin:event|listen", &listen);
  commands.add("plugin:webview|set_webview_zoom", &set_zoom);
  commands.add("plugin:updater|check", &check_update);
  commands.add("plugin:updater|download_and_install", &download_and_install);
  commands.add("plugin:process|restart", &restart);
}

}  // namespace lib

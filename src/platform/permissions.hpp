#pragma once
// Page permissions for the window shell's plugin commands ("plugin:<plugin>|<command>"):
// the configured allow-list with its scopes, kept as data. The page's own commands
// need no entry; the transport lets only the main window's app page call anything.

#include <span>
#include <string_view>

namespace platform {

inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kMainWindowLabel = "main";

struct PluginPermission {
  std::string_view command;               // full plugin form
  std::string_view windows = kMainWindowLabel;  // glob over window labels
  bool local_only = true;                 // only pages of the app's own assets
  int scope = 0;                          // 0: none; 1: the shell spawn scope
};

// The 104 allowed plugin commands.
std::span<const PluginPermission> allowed_plugin_commands();

// Scope 1: the engine executable as a sidecar, any arguments.
struct ShellScopeEntry {
  std::string_view name;
  bool sidecar = false;
  bool any_args = false;
};
std::span<const ShellScopeEntry> shell_spawn_scope();

// The opener plugin's global scope: URL globs.
std::span<const std::string_view> opener_url_patterns();

bool is_plugin_command(std::string_view name);

// Whether a page in window `window_label`, local or not, may call plugin command `name`
// under the allow-list. (The plugin must still exist in this application.)
bool plugin_allowed(std::string_view name, std::string_view window_label, bool local_page);

// Whether the opener may hand `url` to the system.
bool opener_allows(std::string_view url);

// Glob where `*` matches any run of characters (slashes included) and `?` one byte.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace platform

/*
 * Answers what a page may do from three constant tables: the plugin commands it may call, the
 * program it may spawn and the URLs it may have opened. plugin_allowed and opener_allows search
 * their table through glob_match, and whatever has no matching entry is refused. The span getters
 * hand out the same tables to callers that need the entries themselves. Nothing here changes at
 * run time, so calls need no lock and no order.
 */
#include "platform/permissions.hpp"

#include <algorithm>

namespace platform {
namespace {

// An entry with only a name takes the defaults: window "main", local pages only, scope 0. A line
// added here is enough for plugin_allowed to grant that command.
constexpr PluginPermission kAllowed[] = {
    // app
    {"plugin:app|bundle_type"}, {"plugin:app|identifier"}, {"plugin:app|name"}, {"plugin:app|register_listener"},
    {"plugin:app|remove_listener"}, {"plugin:app|supports_multiple_windows"}, {"plugin:app|version"},
    {"plugin:app|shell_version"},
    // dialog
    {"plugin:dialog|message"}, {"plugin:dialog|open"}, {"plugin:dialog|save"},
    // event
    {"plugin:event|emit"}, {"plugin:event|emit_to"}, {"plugin:event|listen"}, {"plugin:event|unlisten"},
    // image
    {"plugin:image|from_bytes"}, {"plugin:image|from_path"}, {"plugin:image|new"}, {"plugin:image|rgba"},
    {"plugin:image|size"},
    // menu
    {"plugin:menu|append"}, {"plugin:menu|create_default"}, {"plugin:menu|get"}, {"plugin:menu|insert"},
    {"plugin:menu|is_checked"}, {"plugin:menu|is_enabled"}, {"plugin:menu|items"}, {"plugin:menu|new"},
    {"plugin:menu|popup"}, {"plugin:menu|prepend"}, {"plugin:menu|remove"}, {"plugin:menu|remove_at"},
    {"plugin:menu|set_accelerator"}, {"plugin:menu|set_as_app_menu"}, {"plugin:menu|set_as_help_menu_for_nsapp"},
    {"plugin:menu|set_as_window_menu"}, {"plugin:menu|set_as_windows_menu_for_nsapp"}, {"plugin:menu|set_checked"},
    {"plugin:menu|set_enabled"}, {"plugin:menu|set_icon"}, {"plugin:menu|set_text"}, {"plugin:menu|text"},
    // opener
    {"plugin:opener|open_url"}, {"plugin:opener|reveal_item_in_dir"},
    // path
    {"plugin:path|basename"}, {"plugin:path|dirname"}, {"plugin:path|extname"}, {"plugin:path|is_absolute"},
    {"plugin:path|join"}, {"plugin:path|normalize"}, {"plugin:path|resolve"}, {"plugin:path|resolve_directory"},
    // process: restart only, no exit
    {"plugin:process|restart"},
    // resources
    {"plugin:resources|close"},
    // shell: spawn of the engine only
    {"plugin:shell|spawn", kMainWindowLabel, true, 1},
    // tray
    {"plugin:tray|get_by_id"}, {"plugin:tray|new"}, {"plugin:tray|remove_by_id"}, {"plugin:tray|set_icon"},
    {"plugin:tray|set_icon_as_template"}, {"plugin:tray|set_icon_with_as_template"}, {"plugin:tray|set_menu"},
    {"plugin:tray|set_show_menu_on_left_click"}, {"plugin:tray|set_temp_dir_path"}, {"plugin:tray|set_title"},
    {"plugin:tray|set_tooltip"}, {"plugin:tray|set_visible"},
    // updater
    {"plugin:updater|check"}, {"plugin:updater|download"}, {"plugin:updater|download_and_install"},
    {"plugin:updater|install"},
    // webview
    {"plugin:webview|get_all_webviews"}, {"plugin:webview|internal_toggle_devtools"},
    {"plugin:webview|set_webview_zoom"}, {"plugin:webview|webview_position"}, {"plugin:webview|webview_size"},
    // window: queries and the maximise toggle, no other change of a window
    {"plugin:window|activity_name"}, {"plugin:window|available_monitors"}, {"plugin:window|current_monitor"},
    {"plugin:window|cursor_position"}, {"plugin:window|get_all_windows"}, {"plugin:window|inner_position"},
    {"plugin:window|inner_size"}, {"plugin:window|internal_toggle_maximize"}, {"plugin:window|is_always_on_top"},
    {"plugin:window|is_closable"}, {"plugin:window|is_decorated"}, {"plugin:window|is_enabled"},
    {"plugin:window|is_focused"}, {"plugin:window|is_fullscreen"}, {"plugin:window|is_maximizable"},
    {"plugin:window|is_maximized"}, {"plugin:window|is_minimizable"}, {"plugin:window|is_minimized"},
    {"plugin:window|is_resizable"}, {"plugin:window|is_visible"}, {"plugin:window|monitor_from_point"},
    {"plugin:window|outer_position"}, {"plugin:window|outer_size"}, {"plugin:window|primary_monitor"},
    {"plugin:window|scale_factor"}, {"plugin:window|scene_identifier"}, {"plugin:window|theme"},
    {"plugin:window|title"},
};

// In order: name, sidecar, any_args. The shell spawn entry above refers to this table by its scope
// 1.
constexpr ShellScopeEntry kShellSpawnScope[] = {{"binaries/tarno-sidecar", true, true}};

constexpr std::string_view kOpenerPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

std::span<const PluginPermission> allowed_plugin_commands() { return kAllowed; }
std::span<const ShellScopeEntry> shell_spawn_scope() { return kShellSpawnScope; }
std::span<const std::string_view> opener_url_patterns() { return kOpenerPatterns; }

bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

// One entry has to meet all three conditions, and the command must equal its name exactly; just
// the window label goes through the glob. The scope is not looked at, so true for
// "plugin:shell|spawn" says nothing yet about which program may run.
bool plugin_allowed(std::string_view name, std::string_view window_label, bool local_page) {
  return std::ranges::any_of(kAllowed, [&](const PluginPermission& p) {
    return p.command == name && glob_match(p.windows, window_label) && (local_page || !p.local_only);
  });
}

bool opener_allows(std::string_view url) {
  return std::ranges::any_of(kOpenerPatterns, [&](std::string_view pattern) { return glob_match(pattern, url); });
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star takes nothing at first: p moves past it while t stays, and resume keeps where the
      // retry starts. A later star overwrites both, so an earlier one is not widened again.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: give the star one more byte and try the rest of the pattern again.
      // With "*ab" on "aab", 'b' fails against the second 'a'; p and t both return to 1 and "ab"
      // then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so pattern left over means failure: "main" against "ma" stops at p = 2 of
  // 4. Trailing stars were skipped above, which lets "tel:*" accept a bare "tel:".
  return p == pattern.size();
}

}  // namespace platform

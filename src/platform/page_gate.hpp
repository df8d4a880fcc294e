#pragma once
// Who may call commands and where the main view may go: pure decisions, so that
// the GTK window and the tests share them.

#include <optional>
#include <string>
#include <string_view>

#include "platform/page_call.hpp"

namespace platform {

// A call arriving from a web view: only the main view, while it shows the app's own
// origin, counts as the app page; an Origin header, when sent, must be that origin too.
CallSource call_source(bool from_main_view, std::string_view view_uri,
                            std::optional<std::string_view> origin_header);

enum class Navigation {
  allow,           // the app's own pages
  hand_to_system,  // http, https, mailto, tel: the system's handler opens them
  refuse,          // anything else
};

Navigation decide_navigation(std::string_view uri);

// The command name of an ipc request path ("/plugin%3Adialog%7Copen"): without the
// leading slash, percent escapes decoded (a malformed escape stays as written).
std::string command_from_path(std::string_view path);

}  // namespace platform

/*
 * Judges web view requests from strings alone: whether a call comes from the app's own page, where
 * a navigation may go, and which command a request path names. Calls and navigations share one
 * test for the app origin, and other URLs are put to opener_allows.
 */
#include "platform/page_gate.hpp"

#include "config/app_config.hpp"
#include "platform/permissions.hpp"

namespace platform {
namespace {

bool is_app_uri(std::string_view uri) {
  // "tarno://localhost" exactly, or followed by a path, query or fragment.
  if (!uri.starts_with(config::kOrigin)) return false;
  const std::string_view rest = uri.substr(config::kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CallSource call_source(bool from_main_view, std::string_view view_uri,
                            std::optional<std::string_view> origin_header) {
  // The empty label matches no window in the allow-list, so plugin_allowed refuses such a call
  // too.
  if (!from_main_view) return {};
  const bool app_page = is_app_uri(view_uri) && (!origin_header || *origin_header == config::kOrigin);
  return {kMainWindowLabel, app_page};
}

Navigation decide_navigation(std::string_view uri) {
  if (is_app_uri(uri)) return Navigation::allow;
  if (opener_allows(uri)) return Navigation::hand_to_system;
  return Navigation::refuse;
}

std::string command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%3A" gives 3 * 16 + 10 = 58, a colon. The result is not decoded again: "%253A" ends as
        // "%3A".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

}  // namespace platform

/*
 * Sorts the URIs of a drop into paths that can be passed on unchanged and names that are only
 * shown, keeping their order within each list.
 */
#include "platform/dropped_paths.hpp"

#include <glib.h>

#include <memory>

namespace platform {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;

}  // namespace

DroppedPaths dropped_paths(const std::vector<std::string>& uris) {
  DroppedPaths out;
  for (const std::string& uri : uris) {
    const OwnedText path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    // Null means the URI is not a valid file URI, a web address for example.
    if (!path) continue;
    const std::string bytes(path.get());
    // A file name on Linux is a run of bytes in no fixed encoding, so UTF-8 has to be checked.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
      out.paths.push_back(bytes);
      continue;
    }
    // The display name is valid UTF-8, with unreadable bytes replaced, so it may no longer match
    // the file.
    const OwnedText shown(g_filename_display_basename(bytes.c_str()));
    out.refused_names.emplace_back(shown.get());
  }
  return out;
}

}  // namespace platform

#include "platform/web_preload.hpp"

#include <link.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace platform {

namespace {

// The libraries WebKit's processes look most symbols up in, most first; measured with
// LD_DEBUG=bindings on a start of the window. libm stays before libc, as in their own
// list: both define a few functions. Libraries WebKit does not load itself are left
// out, so that its processes load nothing more than before.
constexpr std::array<std::string_view, 23> kLookupFirst{
    "libflite_cmu_time_awb.so.1", "libjavascriptcoregtk-4.1.so.0", "libm.so.6", "libc.so.6",
    "libepoxy.so.0", "libglib-2.0.so.0", "libstdc++.so.6", "libsqlite3.so.0",
    "libwebkit2gtk-4.1.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0", "libyuv.so.0",
    "libicuuc.so.72", "libflite.so.1", "libasound.so.2", "libgstreamer-1.0.so.0",
    "libgdk-3.so.0", "libunistring.so.2", "libdbus-1.so.3", "libsoup-3.0.so.0",
    "libX11.so.6", "libgtk-3.so.0", "libxml2.so.2",
};

constexpr const char* kVariable = "LD_PRELOAD";

UserPreload& state() {
  static UserPreload preload;
  return preload;
}

}  // namespace

std::string preload_list(std::optional<std::string_view> user, const std::vector<std::string>& libraries) {
  std::string out(user.value_or(""));
  for (const std::string& library : libraries) {
    if (!out.empty()) out += ':';
    out += library;
  }
  return out;
}

std::vector<std::string> loaded_paths(std::span<const std::string_view> sonames) {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &loaded);
  std::vector<std::string> out;
  for (const std::string_view soname : sonames) {
    for (const std::string& path : loaded) {
      if (std::filesystem::path(path).filename() != soname) continue;
      out.push_back(path);
      break;
    }
  }
  return out;
}

void preload_for_web_processes() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::vector<std::string> libraries = loaded_paths(kLookupFirst);
  if (libraries.empty()) return;
  const char* user = std::getenv(kVariable);
  UserPreload& saved = state();
  if (user) saved.value = user;
  saved.changed = true;
  ::setenv(kVariable, preload_list(saved.value, libraries).c_str(), 1);
}

const UserPreload& user_preload() { return state(); }

}  // namespace platform

#pragma once
// Compiled-in application configuration: identity, the one window, the content
// security policy, packaging and plugin settings. Nothing here is read at run time.

#include <array>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::string_view kProductName = "Tarno";
inline constexpr std::string_view kIdentifier = "com.tarno.desktop";
inline constexpr std::string_view kPackageName = "tarno-desktop";

// The application's own scheme and the origin the page is served from.
inline constexpr std::string_view kScheme = "tarno";
inline constexpr std::string_view kOrigin = "tarno://localhost";

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // a path inside the asset table
  std::string_view title;
  int width, height;
  int min_width, min_height;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = kProductName,
    .width = 1160,
    .height = 740,
    .min_width = 900,
    .min_height = 600,
};

struct Directive {
  std::string_view name;
  std::string_view sources;
};

inline constexpr std::array<Directive, 14> kCspDirectives{{
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: blob:"},
    {"media-src", "'self' data: blob:"},
    {"font-src", "'self' data:"},
    {"connect-src", "'self' ipc:"},
    {"object-src", "'none'"},
    {"frame-src", "'none'"},
    {"child-src", "'none'"},
    {"worker-src", "'none'"},
    {"base-uri", "'self'"},
    {"form-action", "'none'"},
    {"frame-ancestors", "'none'"},
}};

// The configured policy: directives joined by "; ".
std::string content_security_policy();

// Packaging: icon files in the order the bundle lists them, and the one external binary.
inline constexpr std::array<std::string_view, 5> kBundleIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
inline constexpr std::string_view kExternalBinary = "binaries/tarno-sidecar";
inline constexpr std::string_view kSidecarName = "tarno-sidecar";

// The updater's settings: the manifest endpoint and the minisign public key
// (base64 of the key file), both build settings.
std::string_view update_endpoint();

// The product's web service (news, provider status): scheme and host, a build setting.
std::string_view service_url();
std::string_view update_pubkey();

// The program's version, the project's version unless a test build names another.
std::string_view version();

// Where `cmake --install` puts things below its prefix: the program folder's parent
// ("lib") and the launcher link's folder ("bin").
extern const std::string_view kInstallLibDir;
extern const std::string_view kInstallBinDir;

}  // namespace config

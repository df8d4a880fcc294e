/*
 * Joins the policy directives into one header-style string and exposes values that the build must
 * supply as TARNO_ macros.
 */
#include "config/app_config.hpp"

namespace config {

std::string content_security_policy() {
  std::string out;
  // The separator goes before each directive but the first: "default-src 'self'; script-src
  // 'self'" and so on, with none at the end.
  for (const auto& d : kCspDirectives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
  }
  return out;
}

std::string_view update_endpoint() { return TARNO_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return TARNO_UPDATE_PUBKEY; }
std::string_view service_url() { return TARNO_SERVICE_URL; }
std::string_view version() { return TARNO_VERSION; }

const std::string_view kInstallLibDir = TARNO_INSTALL_LIBDIR;
const std::string_view kInstallBinDir = TARNO_INSTALL_BINDIR;

}  // namespace config

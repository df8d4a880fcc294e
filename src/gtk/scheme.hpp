#pragma once
// The application's own scheme: every request is answered from the embedded assets.

#include <string>

#include "assets/assets.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {

// Registers tarno:// on `context` as a secure, CORS-enabled scheme served from `table`
// under the policy `csp`. Both must outlive the context.
void register_app_scheme(WebKitWebContext* context, const assets::Table& table, const std::string& csp);

}  // namespace platform

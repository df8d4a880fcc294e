#pragma once
// The ipc:// scheme: the page POSTs a command's argument object to
// ipc://localhost/<command> and gets 200 with the JSON value, or an error status
// with the error text.

#include <memory>

#include "platform/page_call.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {

class GtkShell;

// Each call goes to `route`; both are kept as long as the context lives.
void register_ipc_scheme(WebKitWebContext* context, PageRoute route, std::shared_ptr<GtkShell> shell);

}  // namespace platform

#pragma once
// The ipc:// scheme: the page POSTs a command's argument object to
// ipc://localhost/<command> and gets 200 with the JSON value, or an error status
// with the error text.

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

namespace lib {
class Router;
}

namespace platform {

class GtkShell;

// Both must live as long as the context.
void register_ipc_scheme(WebKitWebContext* context, std::shared_ptr<lib::Router> router,
                         std::shared_ptr<GtkShell> shell);

}  // namespace platform

#pragma once
// Keeps the main view on the app's own pages.

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace platform {

class GtkShell;

// Refuses navigation off the app's scheme and hands web, mail and phone links to
// the system's handler; new windows are never opened.
void guard_navigation(WebKitWebView* view, std::shared_ptr<GtkShell> shell);

}  // namespace platform

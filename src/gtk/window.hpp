#pragma once
// The window "main" and its web view.

#include <memory>

#include "lib/context.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/page_call.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace platform {

class GtkShell;

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A web context with the app scheme, the ipc scheme that carries commands to
// `route`, the spell-checking default and a persistent data store under the
// application folder.
GObjectPtr<WebKitWebContext> create_web_context(const lib::AppContext& context, bool automation,
                                                PageRoute route, std::shared_ptr<GtkShell> shell);

// Creates and shows the window on the start URL, attached to `shell`: kept on the
// app's pages, its file drops and channels going through the shell.
MainWindow create_main_window(GtkApplication* app, WebKitWebContext* web_context, const lib::AppContext& context,
                              bool automation, const std::shared_ptr<GtkShell>& shell);

}  // namespace platform

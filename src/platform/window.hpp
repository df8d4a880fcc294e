#pragma once
// The window "main" and its web view.

#include "lib/context.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace platform {

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A web context with the app scheme, the spell-checking default and a persistent
// data store under the application folder.
WebKitWebContext* create_web_context(const lib::AppContext& context, bool automation);

// Creates and shows the window on the start URL.
MainWindow create_main_window(GtkApplication* app, WebKitWebContext* web_context, const lib::AppContext& context,
                              bool automation);

}  // namespace platform

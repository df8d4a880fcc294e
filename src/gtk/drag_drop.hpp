#pragma once
// File drops on the main view, forwarded to the page as window events.

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace platform {

class GtkShell;

// Takes file drops away from WebKit (which would navigate to the file) and sends them
// as "drag-drop" window events: {"type": "enter"|"over"|"drop"|"leave", "paths": [...],
// "position": {"x": .., "y": ..}}; paths only with "drop", and with it "refusedNames"
// when files whose names are not UTF-8 were left out (see dropped_paths).
void forward_file_drops(WebKitWebView* view, std::shared_ptr<GtkShell> shell);

}  // namespace platform

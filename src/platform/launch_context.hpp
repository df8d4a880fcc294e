#pragma once
// The context of an application we open (the file manager, a browser): it gets the
// user's LD_PRELOAD back, not the list meant for WebKit's processes.

#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"
#include "platform/web_preload.hpp"

namespace platform {

inline GObjectPtr<GAppLaunchContext> own_launch_context() {
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  const UserPreload& preload = user_preload();
  if (preload.changed && preload.value) g_app_launch_context_setenv(context.get(), "LD_PRELOAD", preload.value->c_str());
  else if (preload.changed) g_app_launch_context_unsetenv(context.get(), "LD_PRELOAD");
  return context;
}

}  // namespace platform

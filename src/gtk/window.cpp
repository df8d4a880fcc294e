/*
 * Builds the web context and then the main window around it. The context comes first, with its
 * storage folders and both schemes in place, because the view is created on it and loads its start
 * page through the app scheme. Creating the window also ties the view to the shell, the navigation
 * guard and the drop forwarding before the first load begins.
 */
#include "gtk/window.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "gtk/drag_drop.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/ipc_scheme.hpp"
#include "gtk/navigation.hpp"
#include "gtk/scheme.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {

fs::path cache_folder() {
  // Only an absolute path counts: /var/c gives /var/c/Tarno, while a relative value is passed over
  // for .cache/Tarno under the home folder. With no home folder either, the empty path tells the
  // caller there is no cache.
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && c[0] == '/') return fs::path(c) / "Tarno";
  if (auto home = util::home_folder()) return *home / ".cache" / "Tarno";
  return {};
}

GObjectPtr<WebKitWebsiteDataManager> create_data_manager() {
  auto app = util::app_folder();
  const fs::path cache = cache_folder();
  // If either folder is unknown, the session is ephemeral and website data is not written to disk.
  if (!app || cache.empty()) return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  const fs::path data = *app / "webview";
  util::ensure_private_folder(data);
  util::ensure_private_folder(cache / "webview");
  // The property list must end with the nullptr.
  return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", (cache / "webview").c_str(), nullptr));
}

GObjectPtr<GdkPixbuf> icon_pixbuf(const lib::AppContext& context) {
  // Exactly 32 * 32 * 4 = 4096 bytes are required, because the pixbuf reads 32 rows of 128 bytes.
  // Other sizes give no icon, and the window keeps the default.
  if (context.default_icon_rgba.size() != 32 * 32 * 4) return nullptr;
  // g_bytes_new copies the pixels, so the icon does not depend on the context's buffer.
  const GBytesPtr bytes(g_bytes_new(context.default_icon_rgba.data(), context.default_icon_rgba.size()));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
}

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(const lib::AppContext& context, bool automation,
                                                PageRoute route, std::shared_ptr<GtkShell> shell) {
  GObjectPtr<WebKitWebContext> web_context(
      webkit_web_context_new_with_website_data_manager(create_data_manager().get()));
  // Continuous spell checking in the page's editable text.
  webkit_web_context_set_spell_checking_enabled(web_context.get(), TRUE);
  register_app_scheme(web_context.get(), *context.assets, context.csp);
  register_ipc_scheme(web_context.get(), std::move(route), std::move(shell));
  if (automation) webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
  return web_context;
}

MainWindow create_main_window(GtkApplication* app, WebKitWebContext* web_context, const lib::AppContext& context,
                              bool automation, const std::shared_ptr<GtkShell>& shell) {
  const auto& cfg = config::kMainWindow;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), std::string(cfg.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
  // Only the minimum size is flagged as set in the hints, so GTK ignores the fields left at zero.
  GdkGeometry geometry{};
  geometry.min_width = cfg.min_width;
  geometry.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (const GObjectPtr<GdkPixbuf> icon = icon_pixbuf(context)) gtk_window_set_icon(GTK_WINDOW(window), icon.get());

  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  // The page opens the web inspector on F12.
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  // A new view is floating: the window's container takes it below.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                            settings.get(), "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Must come before the load: the ipc handler compares a request's view with main_view(), and
  // until this call no view would match.
  shell->attach(window, view);
  guard_navigation(view, shell);
  forward_file_drops(view, shell);
  // The handler gets a bare pointer that adds no reference, so the shell must outlive the view's
  // signals. The shared pointers stored by the two calls above hold it.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // The commit is the point where the old document is replaced. Earlier load
                     // events still belong to the old page, whose listeners must keep working
                     // until then.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(data)->page_committed();
                   }),
                   shell.get());

  const std::string start = std::string(config::kOrigin) + "/" + std::string(cfg.url);
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  // Gives the page the keyboard at once, without a click into it first.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {window, view};
}

}  // namespace platform

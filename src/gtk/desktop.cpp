// The desktop facilities of the GTK shell: launcher progress over the Unity launcher
// signal, notifications through libnotify, the urgency hint, reveal through the file
// manager's D-Bus interface, and the web inspector.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "config/app_config.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/main_loop.hpp"
#include "platform/gobject_ptr.hpp"

namespace platform {

namespace {

constexpr int kRevealTimeoutMs = 5000;

std::string take_message(GErrorPtr error, const char* otherwise) {
  return error && error->message ? error->message : otherwise;
}

GDBusConnection* app_bus() {
  GApplication* app = g_application_get_default();
  return app ? g_application_get_dbus_connection(app) : nullptr;
}

std::string desktop_id() { return std::string(config::kIdentifier); }

using Finish = Done<Outcome>;

// The folder that holds `path`, opened by the system's handler: the file manager's
// ShowItems was not there to select the item itself.
void open_parent_folder(const std::string& path, std::unique_ptr<Finish> finish) {
  const GCharPtr parent(g_path_get_dirname(path.c_str()));
  GErrorPtr error;
  const GCharPtr uri(g_filename_to_uri(parent.get(), nullptr, out(error)));
  if (!uri) return (*finish)(std::unexpected(take_message(std::move(error), "cannot make a file URI")));
  g_app_info_launch_default_for_uri_async(
      uri.get(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Finish> done(static_cast<Finish*>(data));
        GErrorPtr e;
        if (g_app_info_launch_default_for_uri_finish(result, out(e))) return (*done)({});
        (*done)(std::unexpected(take_message(std::move(e), "cannot open the folder")));
      },
      finish.release());
}

struct RevealCall {
  std::string path;
  Finish done;
};

}  // namespace

Outcome GtkShell::set_launcher_progress(LauncherProgress progress) {
  GDBusConnection* bus = app_bus();
  if (!bus) return std::unexpected(std::string("no session bus connection"));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // The launcher protocol knows no bar without a value: an unknown percent shows the
  // bar without changing its value.
  g_variant_builder_add(&props, "{sv}", "progress-visible",
                        g_variant_new_boolean(progress.status != LauncherStatus::none));
  if (progress.status == LauncherStatus::normal)
    g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(progress.value / 100.0));
  const std::string app_uri = "application://" + desktop_id() + ".desktop";
  GErrorPtr error;
  // The floating parameters are the signal's to sink.
  if (!g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/tarno",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &props), out(error)))
    return std::unexpected(take_message(std::move(error), "cannot send the launcher update"));
  return {};
}

void GtkShell::notify(std::string title, std::string body, Done<Outcome> done) {
  if (!notify_is_initted() && !notify_init(std::string(config::kProductName).c_str()))
    return done(std::unexpected(std::string("cannot start the notification library")));
  const GObjectPtr<NotifyNotification> note(
      notify_notification_new(title.c_str(), body.c_str(), desktop_id().c_str()));
  notify_notification_set_hint(note.get(), "suppress-sound", g_variant_new_boolean(TRUE));
  notify_notification_set_hint(note.get(), "desktop-entry", g_variant_new_string(desktop_id().c_str()));
  GErrorPtr error;
  if (!notify_notification_show(note.get(), out(error)))
    return done(std::unexpected(take_message(std::move(error), "the notification was not shown")));
  done({});
}

void GtkShell::request_attention(Done<Outcome> done) {
  run_on_main([this, done = std::move(done)] {
    if (!window_) return done(std::unexpected(std::string("the window is gone")));
    // The active window has the user already; the hint would only linger.
    if (!gtk_window_is_active(GTK_WINDOW(window_))) gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
    done({});
  });
}

void GtkShell::reveal(std::string path, Done<Outcome> done) {
  run_on_main([path = std::move(path), done = std::move(done)]() mutable {
    GDBusConnection* bus = app_bus();
    GErrorPtr error;
    const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, out(error)));
    if (!uri) return done(std::unexpected(take_message(std::move(error), "cannot make a file URI")));
    if (!bus) return open_parent_folder(path, std::make_unique<Finish>(std::move(done)));
    const gchar* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
          if (const GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)})
            return call->done({});
          open_parent_folder(call->path, std::make_unique<Finish>(std::move(call->done)));
        },
        new RevealCall{std::move(path), std::move(done)});
  });
}

void GtkShell::toggle_inspector(std::function<void()> done) {
  run_on_main([this, done = std::move(done)] {
    if (view_) {
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
      // The inspector has a view of its own only while it is open.
      if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
      else webkit_web_inspector_show(inspector);
    }
    done();
  });
}

}  // namespace platform

/*
 * Carries out shell requests on the GTK window and web view. Work on widgets is posted with
 * run_on_main and looks at the window or view pointer only once it runs, because either may be
 * gone by then. A page generation counter ties scripts to the document they were meant for, and a
 * mutex guards the listener list, so events and registrations may come from different threads.
 */
#include "gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <fmt/format.h>

#include "gtk/main_loop.hpp"
#include "platform/gobject_ptr.hpp"

namespace platform {

void GtkShell::attach(GtkWidget* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  has_window_ = true;
  // An attention request lasts until the window is active again.
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                     // FALSE lets the window's normal focus handling go on.
                     return FALSE;
                   }),
                   nullptr);
}

void GtkShell::detach() {
  has_window_ = false;
  window_ = nullptr;
  view_ = nullptr;
  // Raises the generation and drops the listeners, so scripts still queued for the closed page are
  // discarded and events reach no one.
  page_committed();
}

void GtkShell::on_main_thread(std::move_only_function<void()> task) { run_on_main(std::move(task)); }

void GtkShell::window_action(WindowAction action) {
  run_on_main([this, action] {
    if (!window_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    switch (action) {
      case WindowAction::hide:
        gtk_widget_hide(window_);
        break;
      case WindowAction::show:
        gtk_widget_show(window_);
        break;
      case WindowAction::unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowAction::focus: {
        // A fresh server time: window managers refuse focus asked for with no time at all.
        guint32 time = GDK_CURRENT_TIME;
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
#ifdef GDK_WINDOWING_X11
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
        gtk_window_present_with_time(window, time);
        break;
      }
    }
  });
}

void GtkShell::exit(int code) {
  // Stored before the quit is posted, so the code is already there when the main loop returns.
  exit_code_ = code;
  run_on_main([] {
    if (GApplication* app = g_application_get_default()) g_application_quit(app);
  });
}

std::optional<int> GtkShell::exit_code() const {
  const int code = exit_code_.load();
  // The initial -1 means that no exit was asked for, so just codes from 0 up are reported: 3 comes
  // back as 3.
  if (code < 0) return std::nullopt;
  return code;
}

void GtkShell::page_committed() {
  // The counter starts at 1, so the first commit makes it 2. It only grows, so a number held from
  // an earlier page never matches again.
  page_.fetch_add(1);
  std::lock_guard lock(listeners_mutex_);
  listeners_.clear();
}

// Copies the matching channels under the lock and sends after releasing it. A send that led back
// to listen() would otherwise deadlock, as std::mutex is not recursive. Listeners of one event are
// served in the order they registered.
void GtkShell::emit(std::string_view event, const std::string& json) {
  std::vector<Channel> channels;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [name, channel] : listeners_)
      if (name == event) channels.push_back(channel);
  }
  for (const auto& channel : channels) channel.send_text(json);
}

void GtkShell::listen(std::string event, Channel channel) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::move(channel));
}

void GtkShell::open_url(std::string url, Done<std::expected<void, std::string>> done) {
  // The lambda is mutable so that done can be moved out. GLib's C callback cannot capture, so done
  // travels as a heap object in the user data.
  run_on_main([url = std::move(url), done = std::move(done)]() mutable {
    using Finish = Done<std::expected<void, std::string>>;
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          // Takes ownership back, so the callback object is freed on both the success and the
          // failure path.
          std::unique_ptr<Finish> finish(static_cast<Finish*>(data));
          GErrorPtr error;
          if (g_app_info_launch_default_for_uri_finish(result, out(error))) return (*finish)({});
          (*finish)(std::unexpected(std::string(error ? error->message : "cannot open the URL")));
        },
        new Finish(std::move(done)));
  });
}

void GtkShell::set_zoom(double factor, Done<std::expected<void, std::string>> done) {
  run_on_main([this, factor, done = std::move(done)] {
    // done is called in both cases, on the main thread, so the caller gets an answer even after
    // the window has closed.
    if (!view_) return done(std::unexpected(std::string("the window is closed")));
    webkit_web_view_set_zoom_level(view_, factor);
    done({});
  });
}

std::expected<std::string, std::string> GtkShell::user_folder(UserFolder folder) {
  if (folder == UserFolder::download) {
    // Without a configured Downloads folder, the home folder is the nearest sensible place.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return std::string(downloads);
  }
  return std::string(g_get_home_dir());
}

void GtkShell::evaluate(std::uint64_t page, std::string script) {
  run_on_main([this, page, script = std::move(script)] {
    // Compared when the task runs, not when it is queued: a script meant for page 4 is dropped
    // once page 5 has committed.
    if (!view_ || page != page_.load()) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkShell::channel_message(std::uint64_t page, std::uint64_t channel, std::uint64_t index, std::string json) {
  // The JSON is pasted in as a JavaScript expression, so it must be complete and valid. Channel 7,
  // index 0 and {"a":1} end in channel(7,0,{"a":1}). The && makes the script do nothing on a page
  // without the receiving object.
  evaluate(page, fmt::format("window.__TARNO_IPC__&&window.__TARNO_IPC__.channel({},{},{})", channel, index, json));
}

void GtkShell::channel_end(std::uint64_t page, std::uint64_t channel, std::uint64_t count) {
  evaluate(page, fmt::format("window.__TARNO_IPC__&&window.__TARNO_IPC__.end({},{})", channel, count));
}

}  // namespace platform

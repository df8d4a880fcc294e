/*
 * Connects native code to the web view: events and channel messages become short scripts that are
 * evaluated in the page. Work on the view goes through run_on_main, so other threads can ask for
 * it. A page counter ties a script to the page it was meant for, and the listener list has its own
 * mutex and is emptied with each new page.
 */
#include "platform/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "platform/main_loop.hpp"

namespace platform {

void GtkShell::attach(GtkWidget* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
}

// Counting this as a page change also drops the listeners and makes scripts still queued for the
// old page stale.
void GtkShell::detach() {
  window_ = nullptr;
  view_ = nullptr;
  page_committed();
}

void GtkShell::page_committed() {
  page_.fetch_add(1);
  std::lock_guard lock(listeners_mutex_);
  listeners_.clear();
}

// The matching channels are copied so that sending happens without the mutex and does not hold up
// listen or page_committed. A channel registered twice for an event gets it twice.
void GtkShell::emit(std::string_view event, const std::string& json) {
  std::vector<lib::Channel> channels;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [name, channel] : listeners_)
      if (name == event) channels.push_back(channel);
  }
  for (const auto& channel : channels) channel.send_text(json);
}

void GtkShell::listen(std::string event, lib::Channel channel) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::move(channel));
}

void GtkShell::open_url(std::string url, Done<std::expected<void, std::string>> done) {
  run_on_main([url = std::move(url), done = std::move(done)]() mutable {
    using Finish = Done<std::expected<void, std::string>>;
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          // Takes back the Finish object that was allocated for the GLib call, so it is freed on
          // success and on failure.
          std::unique_ptr<Finish> finish(static_cast<Finish*>(data));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*finish)({});
          std::string text = error ? error->message : "cannot open the URL";
          if (error) g_error_free(error);
          (*finish)(std::unexpected(std::move(text)));
        },
        new Finish(std::move(done)));
  });
}

void GtkShell::set_zoom(double factor, Done<std::expected<void, std::string>> done) {
  run_on_main([this, factor, done = std::move(done)] {
    // Tested inside the queued function because the window may close between the request and its
    // turn on the main thread.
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
    // The page is compared when the script is about to run: one queued for page 4 is skipped once
    // the counter stands at 5.
    if (!view_ || page != page_.load()) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkShell::channel_message(std::uint64_t page, std::uint64_t channel, std::uint64_t index, std::string json) {
  // The JSON text goes into the script as an expression, so it must be valid JSON: channel 7,
  // index 0 and {"a":1} end up as channel(7,0,{"a":1}). The test before && makes the script do
  // nothing where the page has not set up its receiver.
  evaluate(page, fmt::format("window.__TARNO_IPC__&&window.__TARNO_IPC__.channel({},{},{})", channel, index, json));
}

void GtkShell::channel_end(std::uint64_t page, std::uint64_t channel, std::uint64_t count) {
  // Scripts may arrive out of order, so the count lets the page hold back the end until the
  // earlier messages are in.
  evaluate(page, fmt::format("window.__TARNO_IPC__&&window.__TARNO_IPC__.end({},{})", channel, count));
}

}  // namespace platform

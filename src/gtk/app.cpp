#include "gtk/app.hpp"

#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "config/app_config.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/window.hpp"
#include "platform/gobject_ptr.hpp"

namespace platform {
namespace {

struct AppShell {
  const lib::AppContext* context = nullptr;
  AppOptions options;
  std::function<void()> setup;
  std::shared_ptr<GtkShell> gtk_shell;
  PageRoute route;
  RunHandlers handlers;
  GObjectPtr<WebKitWebContext> web_context;
  MainWindow main;
  bool setup_done = false;
};

void quit_requested(AppShell& shell) {
  if (shell.handlers.quit_requested) shell.handlers.quit_requested();
}

// Ctrl+Q and `gapplication action <id> quit`.
void add_quit_action(GtkApplication* app, AppShell& shell) {
  const GObjectPtr<GSimpleAction> quit(g_simple_action_new("quit", nullptr));
  g_signal_connect(quit.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
                     quit_requested(*static_cast<AppShell*>(d));
                   }),
                   &shell);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit.get()));
  const char* accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", accels);
}

// A terminal's Ctrl+C and the session's SIGTERM ask to quit like Ctrl+Q does.
void watch_quit_signals(AppShell& shell) {
  for (int signal : {SIGINT, SIGTERM})
    g_unix_signal_add(
        signal,
        [](gpointer d) -> gboolean {
          quit_requested(*static_cast<AppShell*>(d));
          return G_SOURCE_CONTINUE;
        },
        &shell);
}

// Quits as soon as the page says it has booted. The page says so in the task that
// ends its boot, so the time measured is the boot's own, not the first frame's that
// follows it.
void watch_boot(AppShell& shell) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shell.main.view);
  webkit_user_content_manager_register_script_message_handler(content, "booted");
  g_signal_connect(content, "script-message-received::booted",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                     std::fputs("booted\n", stdout);
                     std::fflush(stdout);
                     g_application_quit(g_application_get_default());
                   }),
                   nullptr);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<AppShell*>(data);
  const std::unique_ptr<WebKitApplicationInfo, GDeleter<webkit_application_info_unref>> info(
      webkit_application_info_new());
  webkit_application_info_set_name(info.get(), std::string(config::kProductName).c_str());
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<AppShell*>(d)->main.view;
                   }),
                   shell);
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* shell = static_cast<AppShell*>(data);
  if (shell->main.window) {
    // A second launch was handed to us: bring back the window we have.
    if (shell->handlers.second_launch) shell->handlers.second_launch();
    return;
  }
  shell->web_context =
      create_web_context(*shell->context, shell->options.automation, shell->route, shell->gtk_shell);
  if (shell->options.automation)
    g_signal_connect(shell->web_context.get(), "automation-started", G_CALLBACK(on_automation_started), shell);
  shell->main =
      create_main_window(app, shell->web_context.get(), *shell->context, shell->options.automation, shell->gtk_shell);
  g_signal_connect(shell->main.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto* s = static_cast<AppShell*>(d);
                     return s->handlers.close_requested && s->handlers.close_requested() ? TRUE : FALSE;
                   }),
                   shell);
  g_signal_connect(shell->main.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* s = static_cast<AppShell*>(d);
                     s->gtk_shell->detach();
                     s->main = {};
                   }),
                   shell);
  if (shell->options.automation) {
    // The driver closes its browsing context by closing the view.
    g_signal_connect(shell->main.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                       auto* s = static_cast<AppShell*>(d);
                       if (s->main.window) gtk_widget_destroy(s->main.window);
                     }),
                     shell);
  }
  if (shell->options.exit_when_booted) watch_boot(*shell);
  if (!shell->setup_done) {
    shell->setup_done = true;
    if (shell->setup) shell->setup();
  }
}

}  // namespace

int run_app(const lib::AppContext& context, const AppOptions& options, std::function<void()> setup,
            const RouteFactory& make_route, const RunHandlersFactory& make_handlers) {
  AppShell shell;
  shell.context = &context;
  shell.options = options;
  shell.setup = std::move(setup);
  // Command tasks may still hold the shell while the process winds down.
  static auto* gtk_shell = new std::shared_ptr<GtkShell>(std::make_shared<GtkShell>());
  shell.gtk_shell = *gtk_shell;
  shell.route = make_route(shell.gtk_shell, options.automation);
  shell.handlers = make_handlers(shell.gtk_shell);
  const std::string id(config::kIdentifier);
  const GObjectPtr<GtkApplication> app(gtk_application_new(
      id.c_str(), options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &shell);
  // Only the instance that runs the window handles quits; a second launch just hands over.
  g_signal_connect(app.get(), "startup", G_CALLBACK(+[](GApplication* a, gpointer d) {
                     auto* s = static_cast<AppShell*>(d);
                     add_quit_action(GTK_APPLICATION(a), *s);
                     watch_quit_signals(*s);
                   }),
                   &shell);
  // Our own flags are parsed by tarno::run; GApplication sees none of them.
  char arg0[] = "tarno";
  char* argv[] = {arg0, nullptr};
  const int status = g_application_run(G_APPLICATION(app.get()), 1, argv);
  if (shell.handlers.exit) shell.handlers.exit();
  // The page's context goes before the application that ran it.
  shell.web_context.reset();
  return shell.gtk_shell->exit_code().value_or(status);
}

}  // namespace platform

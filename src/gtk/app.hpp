#pragma once
// The window shell on GTK: one GtkApplication, one window "main" with one web view.

#include <functional>
#include <memory>

#include "lib/context.hpp"
#include "platform/page_call.hpp"

namespace platform {

class Shell;

// Builds where the page's calls go once the window shell exists.
using RouteFactory = std::function<PageRoute(std::shared_ptr<Shell> shell, bool automation)>;

struct AppOptions {
  // Let WebKitWebDriver drive the window (tests); the instance is then never unique.
  bool automation = false;
  // Quit as soon as the page has booted (start-up benchmark).
  bool exit_when_booted = false;
};

// What the application does with the events of its life; each runs on the main thread.
struct RunHandlers {
  // The window's close button or the window manager; true keeps the window (the
  // handler hides it).
  std::function<bool()> close_requested;
  // Ctrl+Q, the application's "quit" action, SIGINT or SIGTERM: a quit without an exit code.
  std::function<void()> quit_requested;
  // Another launch was handed to this process; its arguments are never looked at.
  std::function<void()> second_launch;
  // The event loop has ended.
  std::function<void()> exit;
};
using RunHandlersFactory = std::function<RunHandlers(std::shared_ptr<Shell> shell)>;

// Runs the event loop until the application ends; `setup` runs once on the main
// thread right after the window exists. Returns the exit status: the code given to
// Shell::exit, else the event loop's.
int run_app(const lib::AppContext& context, const AppOptions& options, std::function<void()> setup,
            const RouteFactory& make_route, const RunHandlersFactory& make_handlers);

}  // namespace platform

#pragma once
// The window shell on GTK: one GtkApplication, one window "main" with one web view.

#include <functional>
#include <memory>

#include "lib/context.hpp"

namespace lib {
class Router;
}

namespace platform {

class Shell;

// Builds the command router once the window shell exists.
using RouterFactory = std::function<std::shared_ptr<lib::Router>(std::shared_ptr<Shell> shell, bool automation)>;

struct AppOptions {
  // Let WebKitWebDriver drive the window (tests); the instance is then never unique.
  bool automation = false;
  // Quit as soon as the page has booted (start-up benchmark).
  bool exit_when_booted = false;
};

// Runs the event loop until the application ends; `setup` runs once on the main
// thread right after the window exists. Returns the exit status.
int run_app(const lib::AppContext& context, const AppOptions& options, std::function<void()> setup,
            const RouterFactory& make_router);

}  // namespace platform

#include "run.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include "common/thread_name.hpp"
#include "gtk/app.hpp"
#include "lib/context.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_router.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "lib/panic_log.hpp"
#include "lib/quit.hpp"
#include "lib/startup.hpp"

namespace tarno {

using namespace lib;

namespace {

platform::AppOptions parse_options(int argc, char** argv) {
  platform::AppOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    else if (arg == "--exit-when-booted") options.exit_when_booted = true;
  }
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  util::set_thread_name("main");
  // Every panic from here on is appended to panic.log first.
  install_panic_log_hook();

  const platform::AppOptions options = parse_options(argc, argv);

  // Created once, in this order, and alive until the process ends.
  static auto* states = new ManagedStates();

  auto context = build_context_on_own_thread([] { return build_context(assets::embedded()); });
  if (!context) exit_context_failed();

  // Command tasks run on it for the whole life of the process.
  static auto* runtime = new Runtime();
  auto make_route = [](std::shared_ptr<platform::Shell> shell, bool automation) {
    const Services services{std::move(shell), states, runtime};
    // Test commands only for a run driven by WebDriver, which controls the page anyway.
    return page_route(std::make_shared<Router>(
        std::make_shared<Dispatcher>(application_command_set(), services),
        std::make_shared<Dispatcher>(plugin_command_set(), services),
        automation ? std::make_shared<Dispatcher>(test_command_set(), services) : nullptr));
  };
  auto make_handlers = [](std::shared_ptr<platform::Shell> shell) {
    // Lives as long as the process: the quit's tasks may still run while it ends.
    static auto* quit = new Quit(*states, shell, *runtime);
    auto event = [shell](RunEvent e) { return on_run_event(*quit, *shell, states->sidecar, e); };
    return platform::RunHandlers{
        .close_requested = [event] { return event(RunEvent::close_requested); },
        .quit_requested = [event] { event(RunEvent::exit_requested); },
        .second_launch = [shell] { focus_main_window(*shell); },
        .exit = [event] { event(RunEvent::exit); },
    };
  };
  return platform::run_app(*context, options, [] { setup_app(states->sidecar); }, make_route, make_handlers);
}

}  // namespace tarno

#include "lib/run.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include "lib/context.hpp"
#include "lib/managed_states.hpp"
#include "lib/panic_log.hpp"
#include "lib/startup.hpp"
#include "platform/app.hpp"
#include "util/thread_name.hpp"

namespace lib {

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

  return platform::run_app(*context, options, [] { setup_app(states->sidecar); });
}

}  // namespace lib

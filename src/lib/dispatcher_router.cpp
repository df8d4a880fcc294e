#include "lib/dispatcher_router.hpp"

#include <fmt/format.h>

#include "lib/call_log.hpp"
#include "lib/dispatcher_permissions.hpp"
#include "lib/dispatcher_texts.hpp"

namespace lib {

Router::Router(std::shared_ptr<Dispatcher> application, std::shared_ptr<Dispatcher> plugins,
               std::shared_ptr<Dispatcher> tests)
    : application_(std::move(application)), plugins_(std::move(plugins)), tests_(std::move(tests)) {}

void Router::route(Call call, const CallSource& source) const {
  auto refuse = [&call] { call.respond({Answer::Kind::refused, fmt::format(kNotAllowedByAcl, call.name)}); };
  // Application commands too: a page from anywhere else must not reach them.
  if (!source.app_page || source.window != kMainWindowLabel) return refuse();
  log_call_for_tests(call.name, call.body);
  if (is_plugin_command(call.name)) {
    // Listed but not carried by this shell (spawn, menus, window changes...) is refused the same way.
    if (!plugin_allowed(call.name, source.window, source.app_page) || !plugins_ || !plugins_->invoke_handler(call))
      return refuse();
    return;
  }
  if (application_ && application_->invoke_handler(call)) return;
  if (tests_ && tests_->invoke_handler(call)) return;
  call.respond({Answer::Kind::not_found, fmt::format(kCommandNotFound, call.name)});
}

}  // namespace lib

#pragma once
// Where a page's call goes: the permission gate, then the shell's plugins or the
// application's commands (and, in test runs, the test commands).

#include <memory>
#include <string_view>

#include "lib/dispatcher.hpp"
#include "platform/page_call.hpp"

namespace lib {

// The name of a call that carries a list of calls, answered together in one reply:
// body [[name, arguments], ...], answer [{"ok": true, "value": ...} or {"ok": false,
// "error": text}, ...] in the same order. The page's start-up reads take one round
// trip this way instead of one each.
inline constexpr std::string_view kCallListName = "call_list";

class Router {
 public:
  Router(std::shared_ptr<Dispatcher> application, std::shared_ptr<Dispatcher> plugins,
         std::shared_ptr<Dispatcher> tests = nullptr);

  // Answers the call exactly once: refused unless it comes from the app page of the
  // main window; plugin commands only when allowed and present; an unknown name
  // with "Command {} not found".
  void route(Call call, const platform::CallSource& source) const;

 private:
  void route_list(Call call, const platform::CallSource& source) const;

  std::shared_ptr<Dispatcher> application_, plugins_, tests_;
};

// The router as a window backend takes it.
platform::PageRoute page_route(std::shared_ptr<const Router> router);

}  // namespace lib

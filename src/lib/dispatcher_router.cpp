#include "lib/dispatcher_router.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "lib/call_log.hpp"
#include "lib/dispatcher_args.hpp"
#include "lib/dispatcher_texts.hpp"
#include "platform/permissions.hpp"

namespace lib {

Router::Router(std::shared_ptr<Dispatcher> application, std::shared_ptr<Dispatcher> plugins,
               std::shared_ptr<Dispatcher> tests)
    : application_(std::move(application)), plugins_(std::move(plugins)), tests_(std::move(tests)) {}

void Router::route(Call call, const platform::CallSource& source) const {
  auto refuse = [&call] { call.respond({Answer::Kind::refused, fmt::format(kNotAllowedByAcl, call.name)}); };
  // Application commands too: a page from anywhere else must not reach them.
  if (!source.app_page || source.window != platform::kMainWindowLabel) return refuse();
  if (call.name == kCallListName) return route_list(std::move(call), source);
  log_call_for_tests(call.name, call.body);
  if (platform::is_plugin_command(call.name)) {
    // Listed but not carried by this shell (spawn, menus, window changes...) is refused the same way.
    const bool allowed = platform::plugin_allowed(call.name, source.window, source.app_page);
    if (!allowed || !plugins_ || !plugins_->invoke_handler(call)) return refuse();
    return;
  }
  if (application_ && application_->invoke_handler(call)) return;
  if (tests_ && tests_->invoke_handler(call)) return;
  call.respond({Answer::Kind::not_found, fmt::format(kCommandNotFound, call.name)});
}

namespace {

// The answers of a call list as they arrive, on any thread; the last one sends them all.
struct ListAnswers {
  std::mutex mutex;
  std::vector<std::optional<Answer>> answers;
  std::size_t left = 0;
  Respond respond;

  void arrive(std::size_t at, Answer answer) {
    {
      std::lock_guard lock(mutex);
      if (answers[at]) return;
      answers[at] = std::move(answer);
      if (--left > 0) return;
    }
    std::string text = "[";
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (i > 0) text += ',';
      const Answer& one = *answers[i];
      // A value is already JSON text; an error is plain text and is quoted here.
      if (one.ok())
        text += R"({"ok":true,"value":)" + (one.text.empty() ? std::string("null") : one.text) + '}';
      else
        text += R"({"ok":false,"error":)" + nlohmann::json(one.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '}';
    }
    text += ']';
    respond({Answer::Kind::value, std::move(text)});
  }
};

}  // namespace

void Router::route_list(Call call, const platform::CallSource& source) const {
  // The depth is bounded before parsing, as for any command's body.
  const auto body = nested_deeper_than(call.body, kMaxBodyDepth + 2) ? nlohmann::json()
                                                                      : nlohmann::json::parse(call.body, nullptr, false);
  bool valid = body.is_array();
  for (const auto& entry : valid ? body : nlohmann::json::array()) {
    valid = valid && entry.is_array() && !entry.empty() && entry.size() <= 2 && entry[0].is_string() &&
            (entry.size() == 1 || entry[1].is_object());
  }
  if (!valid) return call.respond({Answer::Kind::failed, std::string(kInvalidCallList)});
  if (body.empty()) return call.respond({Answer::Kind::value, "[]"});

  auto list = std::make_shared<ListAnswers>();
  list->answers.resize(body.size());
  list->left = body.size();
  list->respond = std::move(call.respond);
  for (std::size_t at = 0; at < body.size(); ++at) {
    const auto& entry = body[at];
    Call one;
    one.name = entry[0].get<std::string>();
    one.body = entry.size() == 2 ? entry[1].dump() : "{}";
    one.page = call.page;
    one.respond = [list, at](Answer answer) { list->arrive(at, std::move(answer)); };
    // A list inside a list gains nothing and could nest without end.
    if (one.name == kCallListName) {
      one.respond({Answer::Kind::failed, std::string(kInvalidCallList)});
      continue;
    }
    // Each call is checked, logged and answered as if it had come alone.
    route(std::move(one), source);
  }
}

platform::PageRoute page_route(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](platform::PageCall page_call) {
    Call call;
    call.name = std::move(page_call.name);
    call.body = std::move(page_call.body);
    call.page = page_call.page;
    call.respond = [respond = std::move(page_call.respond)](Answer answer) {
      respond(answer.http_status(), std::move(answer.text));
    };
    router->route(std::move(call), page_call.source);
  };
}

}  // namespace lib

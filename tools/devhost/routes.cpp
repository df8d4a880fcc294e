/*
 * Sorts requests by path: commands go to the router, channel polls and test controls are handled
 * here, and the rest is looked up in the embedded assets. The page gets its token from a tag
 * written into its HTML. Commands and test controls share one scripted shell, whose channel events
 * land in the queue that polls read. set_port must run before commands arrive, because their
 * Origin header is compared with the string it builds.
 */
#include "routes.hpp"

#include <charconv>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "channel_queue.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_router.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/managed_states.hpp"
#include "platform/page_gate.hpp"
#include "platform/permissions.hpp"
#include "platform/scripted_shell.hpp"

namespace devhost {
namespace {

using nlohmann::json;

HttpResponse plain(int status, std::string text) { return {status, "text/plain; charset=utf-8", {}, std::move(text)}; }
HttpResponse json_reply(std::string text) { return {200, "application/json", {}, std::move(text)}; }

// The page learns the token from its own document, which no other origin can read.
std::string with_token(std::string html, const std::string& token) {
  const std::string meta = fmt::format(R"(<meta name="tarno-ipc-token" content="{}">)", token);
  // The charset tag is tried first so that it stays ahead of the token; without either tag the
  // token goes in front of the document.
  for (const std::string_view after : {std::string_view(R"(<meta charset="utf-8">)"), std::string_view("<head>")}) {
    if (const auto at = html.find(after); at != std::string::npos) {
      html.insert(at + after.size(), meta);
      return html;
    }
  }
  return meta + html;
}

// Reads the number after `name=`: "?after=12&x=1" gives 12, since parsing stops at the ampersand.
// A missing name, no digits or an overflow gives 0, which a poll takes as a request for events
// from the first on.
std::uint64_t query_number(std::string_view target, std::string_view name) {
  const auto at = target.find(fmt::format("{}=", name));
  if (at == std::string_view::npos) return 0;
  std::uint64_t value = 0;
  const std::string_view digits = target.substr(at + name.size() + 1);
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

}  // namespace

struct Routes::Impl {
  std::string csp;
  std::string token;
  std::string origin;
  std::shared_ptr<platform::ScriptedShell> shell = std::make_shared<platform::ScriptedShell>();
  lib::ManagedStates states;
  ChannelQueue channels;
  std::unique_ptr<lib::Router> router;
  lib::Runtime runtime;  // last: its tasks end before anything they use goes

  // A missing header is an empty optional, which compares unequal to the token.
  bool has_token(const HttpRequest& request) const { return request.header(kTokenHeader) == token; }

  HttpResponse page(const HttpRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
      return {405, "text/plain", {{"Allow", "GET, HEAD"}}, "method not allowed"};
    }
    // Served at the root of its own origin, so the request target is already the path.
    assets::Response page = assets::serve(assets::embedded(), request.target, "", csp);
    if (page.content_type == "text/html") page.body = with_token(std::move(page.body), token);
    return {page.status, std::move(page.content_type), std::move(page.headers), std::move(page.body)};
  }

  void ipc(const HttpRequest& request, std::string body, const Respond& respond) {
    std::string_view path = request.target;
    path = path.substr(0, path.find('?'));
    lib::Call call;
    // Keeps the prefix's last slash: "/__tarno/ipc/foo" is passed on as "/foo". The prefix holds
    // no question mark, so cutting the query leaves it whole and substr stays in range.
    call.name = platform::command_from_path(path.substr(kIpcPrefix.size() - 1));
    call.body = std::move(body);
    // The answer may come after ipc() has returned, so the callback holds its own copy of respond.
    call.respond = [respond](lib::Answer answer) {
      if (answer.ok()) return respond(json_reply(std::move(answer.text)));
      respond(plain(answer.http_status(), std::move(answer.text)));
    };
    // The page of this host, sent by a browser: its own origin and the token.
    const bool app_page = request.method == "POST" && has_token(request) && request.header("origin") == origin;
    // A request that fails these tests is still routed, only with app_page false; what it may then
    // run is left to the router.
    router->route(std::move(call), {platform::kMainWindowLabel, app_page});
  }

  HttpResponse test_control(std::string_view what, const std::string& body) {
    if (what == "dialogs") {
      // Expects an array of objects, whose missing fields take the defaults given here. Malformed
      // JSON throws, here and in "emit", and the server turns the exception into a 500 answer.
      for (const auto& answer : json::parse(body)) {
        shell->push_dialog_answer({answer.value("paths", std::vector<std::string>{}), answer.value("confirmed", false)});
      }
      return json_reply("null");
    }
    if (what == "record") {
      const platform::ShellRecord record = shell->record();
      // Reading the record also empties it, so a test sees what happened since its last read.
      shell->clear_record();
      json notifications = json::array();
      for (const auto& [title, body] : record.notifications) notifications.push_back({{"title", title}, {"body", body}});
      return json_reply(json{{"dialogs", record.dialogs},
                             {"opened_urls", record.opened_urls},
                             {"zooms", record.zooms},
                             {"notifications", notifications},
                             {"revealed", record.revealed}}
                            .dump());
    }
    if (what == "emit") {
      const json event = json::parse(body);
      shell->emit(event.at("event").get<std::string>(), event.at("payload").dump());
      return json_reply("null");
    }
    return plain(404, "no such control");
  }
};

Routes::Routes(std::string csp, std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->csp = std::move(csp);
  impl_->token = std::move(token);
  // The sink holds `this`, so a Routes must stay where it was built; its unique_ptr member and
  // declared destructor leave it neither copyable nor movable.
  impl_->shell->set_channel_sink([this](platform::ChannelEvent event) { impl_->channels.push(event); });
  // The host is for tests: an e-reader offer listens on loopback only, on a free port.
  impl_->states.ereader_send.network.lan_ip = [] { return std::optional<std::string>("127.0.0.1"); };
  impl_->states.ereader_send.network.port = 0;
  // These point at members of Impl, so the three dispatchers share one set of states and one
  // runtime.
  const lib::Services services{impl_->shell, &impl_->states, &impl_->runtime};
  impl_->router = std::make_unique<lib::Router>(
      std::make_shared<lib::Dispatcher>(lib::application_command_set(), services),
      std::make_shared<lib::Dispatcher>(lib::plugin_command_set(), services),
      std::make_shared<lib::Dispatcher>(lib::test_command_set(), services));
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
Routes::~Routes() = default;

void Routes::set_port(std::uint16_t port) { impl_->origin = fmt::format("http://127.0.0.1:{}", port); }

void Routes::handle(const HttpRequest& request, std::string body, const Respond& respond) {
  const std::string_view target = request.target;
  if (target.starts_with(kIpcPrefix)) return impl_->ipc(request, std::move(body), respond);
  if (target.starts_with(kChannelsPath) || target.starts_with(kTestPrefix)) {
    if (request.method != "POST" || !impl_->has_token(request)) return respond(plain(403, "token required"));
    if (target.starts_with(kTestPrefix)) {
      std::string_view what = target.substr(kTestPrefix.size());
      return respond(impl_->test_control(what.substr(0, what.find('?')), body));
    }
    // Without `after` the poll starts at 0 and gets the events from the first on. The callback
    // copies respond because it may be parked in the queue long after handle() returns.
    return impl_->channels.poll(query_number(target, "after"),
                                [respond](std::string events) { respond(json_reply(std::move(events))); });
  }
  respond(impl_->page(request));
}

std::string random_token() {
  std::random_device device;
  std::string token;
  // Each draw gives one byte as two digits, zero-padded (10 becomes "0a"), so the token has 64
  // characters.
  for (int i = 0; i < 32; ++i) token += fmt::format("{:02x}", device() & 0xff);
  return token;
}

}  // namespace devhost

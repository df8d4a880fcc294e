/*
 * Turns each POST on the ipc scheme into a PageCall, hands it to the route and sends the answer
 * back as the response. A request arrives in on_request, which keeps a reference to it because the
 * answer may come long after the handler has returned. The respond callback may run on any thread;
 * it posts to the main loop, where finish() builds the response and lets the request go.
 */
#include "gtk/ipc_scheme.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/main_loop.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/page_gate.hpp"

namespace platform {
namespace {

constexpr const char* kIpcScheme = "ipc";

// Allocated once at registration and shared by all requests; the context's destroy callback
// deletes it.
struct Route {
  PageRoute route;
  std::shared_ptr<GtkShell> shell;
};

// Main thread only: WebKit objects are finished and released there.
void finish(GObjectPtr<WebKitURISchemeRequest> request, guint status, std::string body, const char* content_type) {
  // The bytes borrow this string's buffer without copying it, so the string must stay on the heap
  // until the last reference to the bytes goes and the free function deletes it.
  auto* owned = new std::string(std::move(body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  // Without it the page sees a failed load although the command ran.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(config::kOrigin).c_str());
  // The same command path can give a different answer each time, so no answer may be reused from a
  // cache.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
}

// Gathers the body in pieces of at most 16 KiB, so 40000 bytes need at least three reads: 16384,
// 16384 and 7232. A request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  const GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[16 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    // 0 marks the end and a negative value an error. Both must stop here, before the cast to an
    // unsigned size.
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* route = static_cast<const Route*>(data);
  GObjectPtr<WebKitURISchemeRequest> held = ref_object(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Refused before anything is read or routed, so a GET can never run a command.
  if (!method || g_strcmp0(method, "POST") != 0) {
    return finish(std::move(held), 405, "commands are called with POST", "text/plain; charset=utf-8");
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // Optional, so that a missing Origin header stays distinct from an empty one when call_source
  // judges the caller.
  std::optional<std::string> origin;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
  }
  PageCall call;
  call.source = call_source(view && view == route->shell->main_view(), view_uri ? view_uri : "",
                            origin ? std::optional<std::string_view>(*origin) : std::nullopt);
  call.name = command_from_path(webkit_uri_scheme_request_get_path(request));
  call.body = read_body(request);
  // Read on arrival, so the call carries the generation current at that moment even if another
  // document commits before the answer.
  call.page = route->shell->page();
  // The answer comes on any thread, exactly once: the reference travels bare so that
  // it is released on the main loop only, where finish() takes it back.
  call.respond = [request = held.release()](int status, std::string text) {
    // adopt() takes back the single reference given up by release(). A second call would adopt one
    // that is no longer held, and without any call the request stays unanswered.
    run_on_main([request, status, text = std::move(text)]() mutable {
      // Only status 200 carries JSON; other statuses carry plain error text.
      const char* type = status == 200 ? "application/json" : "text/plain; charset=utf-8";
      finish(adopt(request), static_cast<guint>(status), std::move(text), type);
    });
  };
  route->route(std::move(call));
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context, PageRoute route, std::shared_ptr<GtkShell> shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so the app page may fetch it; CORS-enabled, so the answer's headers count.
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  // The context owns the Route from here on and deletes it through the last argument.
  webkit_web_context_register_uri_scheme(
      context, kIpcScheme, on_request, new Route{std::move(route), std::move(shell)},
      [](gpointer p) { delete static_cast<Route*>(p); });
}

}  // namespace platform

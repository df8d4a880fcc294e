/*
 * Answers requests on the app's scheme by passing the address to assets::serve and wrapping the
 * result in a WebKit response. The response is finished within the handler itself, so no extra
 * reference to the request is needed. One SchemeData, made at registration, serves all requests.
 */
#include "gtk/scheme.hpp"

#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "lib/call_log.hpp"
#include "platform/gobject_ptr.hpp"

namespace platform {
namespace {

struct SchemeData {
  // Held by address, so the table must stay in place while the context can still ask for assets;
  // the policy text is a copy.
  const assets::Table* table;
  std::string csp;
};

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  lib::log_asset_request_for_tests(webkit_uri_scheme_request_get_uri(request));
  assets::Response res =
      assets::serve(*data->table, webkit_uri_scheme_request_get_uri(request), config::kOrigin, data->csp);

  // Moved to the heap so that the bytes can use its buffer without a copy; their free function
  // deletes it.
  auto* body = new std::string(std::move(res.body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(res.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), res.content_type.c_str());

  // Setting headers replaces them all, so the content type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
  for (const auto& [name, value] : res.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const assets::Table& table, const std::string& csp) {
  // Made into a std::string because the C calls below need a null-terminated name.
  const std::string scheme(config::kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The context takes over the SchemeData and deletes it through the last callback.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_request, new SchemeData{&table, csp},
      [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace platform

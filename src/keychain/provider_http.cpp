/*
 * Resolves the root address for a provider account, performs one blocking HTTP request through
 * libcurl, and turns status codes into readable text. Each call to send builds its own handle,
 * header list and body buffer, so this code keeps no state between calls. A request gathers its
 * headers first, then the transfer options, and its outcome is read only after the transfer ends.
 * Failures to set up or complete the transfer come back as the error string, whereas an HTTP error
 * status is an ordinary Response that the caller must inspect.
 */
#include "keychain/provider_http.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "common/curl_easy.hpp"
#include "common/endpoint_url.hpp"

namespace keychain::http {

namespace {

// The registered reason phrases of the codes in use.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // A code without an entry still gives usable text: 299 becomes "299 <unknown status code>" in
    // status_text.
    default: return kUnknownStatus;
  }
}

}  // namespace

std::optional<std::string> api_root(std::string_view provider) {
  for (const ApiRoot& root : kApiRoots) {
    if (root.provider != provider) continue;
    std::string out(root.default_root);
    if (const char* test = std::getenv(std::string(root.test_variable).c_str()); test && util::endpoint::is_loopback_http(test))
      out = test;
    while (out.ends_with('/')) out.pop_back();
    return out;
  }
  return std::nullopt;
}

std::expected<Response, std::string> send(const Request& request) {
  util::curl::Easy curl = util::curl::new_easy();
  if (!curl) return std::unexpected(std::string("cannot create an HTTP handle"));
  // libcurl keeps a pointer to this list instead of copying it, so it has to stay alive until
  // curl_easy_perform returns.
  util::curl::HeaderList list;
  const auto add_header = [&](const std::string& line) { return util::curl::append_header(list, line); };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(name + ": " + value)) return std::unexpected(std::string("out of memory"));
  }
  // Added on top of the caller's headers without looking for a duplicate, so a request with a JSON
  // body should not bring its own Content-Type.
  if (request.json_body && !add_header("Content-Type: application/json"))
    return std::unexpected(std::string("out of memory"));
  // A header name with nothing after the colon tells libcurl to leave that header out. Otherwise
  // it may send "Expect: 100-continue" with a larger body and pause for the server's go-ahead.
  if (!add_header("Expect:")) return std::unexpected(std::string("out of memory"));

  Response response;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  // Declared outside the condition because libcurl reads the resolve list during the transfer,
  // after the if statement has ended.
  util::curl::HeaderList pinned;
  if (request.pin && !util::endpoint::apply_pin(c, *request.pin, pinned))
    return std::unexpected(std::string("out of memory"));
  // Setting the post fields is what turns the request into a POST; an empty but present body is
  // still a POST, of zero bytes. libcurl does not copy the data, so the request must stay
  // unchanged until the transfer ends. The explicit size keeps libcurl from measuring the body
  // with strlen, which would stop at a NUL byte.
  if (request.json_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
  }
  // Keeps libcurl from using signals for time-outs, which matters because signals affect the whole
  // process and this runs on whichever thread calls it.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer is therefore returned as it is, with its own status and body.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kTimeout).count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // The limit is 16 << 20, or 16777216 bytes; the write callback collects the text here and the
  // flag records an answer that went past it.
  util::curl::BoundedBody body{kMaxAnswerBytes, {}, false};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, util::curl::append_bounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tarno");

  const CURLcode code = curl_easy_perform(c);
  // Tested before the curl code so that an oversized answer gets its own message, not libcurl's
  // general text for an interrupted write.
  if (body.over) return std::unexpected(std::string(kAnswerTooLarge));
  // The buffer starts zeroed, so an empty first character means libcurl left no detail and the
  // generic text for the code is used.
  if (code != CURLE_OK) return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(code)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.text);
  return response;
}

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

}  // namespace keychain::http

/*
 * Turns the head of an HTTP request into an HttpRequest, and an HttpResponse into the bytes to
 * send. Parsing reads the request line, then the header lines, and last looks up in that new list
 * the headers that decide body length and connection reuse. Errors come back as short texts, and a
 * request is returned only when the whole head was accepted.
 */
#include "http_request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace devhost {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, so each char is passed as unsigned.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

std::expected<HttpRequest, std::string> parse_request_head(std::string_view head) {
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  // Searching from npos finds nothing, while npos + 1 would wrap to 0. For "GET /a HTTP/1.1" the
  // spaces are at 3 and 6, so the target is the 2 characters from 4.
  const auto sp2 = request_line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::unexpected("malformed request line");

  HttpRequest request;
  request.method = request_line.substr(0, sp1);
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected("unsupported HTTP version");
  if (request.target.empty() || request.target.front() != '/') return std::unexpected("target must be a path");
  request.keep_alive = version == "HTTP/1.1";

  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    // The last line may lack its line break, so both the line end and the skip are capped at what
    // is left. An empty line has no colon and is refused, so the head must come without the blank
    // line that ends it.
    const auto end = std::min(rest.find("\r\n"), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 2, rest.size()));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected("malformed header line");
    request.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }

  if (request.header("transfer-encoding")) return std::unexpected("chunked bodies are not supported");
  if (const auto length = request.header("content-length")) {
    const auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), request.content_length);
    // from_chars stops at the first character it cannot use, so the pointer check is what refuses
    // "12a"; an empty or too large value sets ec.
    if (ec != std::errc{} || ptr != length->data() + length->size()) return std::unexpected("bad Content-Length");
  }
  if (const auto connection = request.header("connection")) {
    const std::string value = lower(*connection);
    // Other values keep the default set by the version: reuse for 1.1, close for 1.0.
    if (value == "close") request.keep_alive = false;
    else if (value == "keep-alive") request.keep_alive = true;
  }
  return request;
}

std::string format_response(const HttpResponse& response, bool keep_alive, bool head_only) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: {}\r\n",
                                response.status, reason(response.status), response.content_type, response.body.size(),
                                keep_alive ? "keep-alive" : "close");
  for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  // A HEAD reply still states the length of the body it leaves off.
  if (!head_only) out += response.body;
  return out;
}

}  // namespace devhost

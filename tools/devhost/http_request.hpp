#pragma once
// The little HTTP/1.1 the development host speaks: request heads in, whole responses out.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devhost {

inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;  // origin form: "/path?query"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::size_t content_length = 0;
  bool keep_alive = true;

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

// `head` is everything before the blank line that ends the header block.
std::expected<HttpRequest, std::string> parse_request_head(std::string_view head);

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Status line, headers (with Content-Type, Content-Length and Connection) and, unless
// `head_only`, the body.
std::string format_response(const HttpResponse& response, bool keep_alive, bool head_only);

}  // namespace devhost

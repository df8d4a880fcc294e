#pragma once
// A request as the routes see it, and the whole answer they give.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devhost {

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;  // origin form: "/path?query"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  std::optional<std::string_view> header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
      if (name == lower_name) return value;
    }
    return std::nullopt;
  }
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace devhost

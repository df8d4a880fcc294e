#pragma once
// One HTTPS request at a time on the calling thread (libcurl), abandoned as soon as its
// stop token fires. Header values are never part of an error text.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
class StopToken;
}

namespace engine::providers {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;  // sent as given
  std::string body; // POST when not empty, else GET
  std::chrono::milliseconds timeout{600000};
  std::optional<std::string> pin;  // the addresses the host was checked on (CURLOPT_RESOLVE)
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // names in lower case
  std::string body;

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

enum class TransportFailure { Timeout, Connection, Cancelled, Other };

struct TransportError {
  TransportFailure kind;
  std::string text;  // libcurl's own explanation
};

std::expected<HttpResponse, TransportError> send(const HttpRequest& request, const StopToken& stop);

}  // namespace engine::providers

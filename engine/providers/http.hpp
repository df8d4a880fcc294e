#pragma once
// One HTTPS request at a time on the calling thread (libcurl), abandoned as soon as its
// stop token fires. Header values are never part of an error text. No answer is read
// past a bound, counted after decompression: a few compressed megabytes can inflate to
// gigabytes.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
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

// The largest answer read, and the longest line of an answer read line by line. A reply of
// the longest answer any model gives, streamed with each token in a chunk of its own, stays
// well inside it.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

// One part of a multipart/form-data body; libcurl writes the boundary and the part heads.
struct MimePart {
  std::string name;
  std::string data;
  std::string filename;      // none when empty
  std::string content_type;  // none when empty
};
using MimeForm = std::vector<MimePart>;

struct HttpRequest {
  std::string url;
  Headers headers;  // sent as given
  std::string body; // POST when not empty, else GET
  std::chrono::milliseconds timeout{600000};
  std::optional<std::string> pin;  // the addresses the host was checked on (CURLOPT_RESOLVE)
  MimeForm form{};  // when not empty, POSTed as multipart/form-data instead of the body
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // names in lower case
  std::string body;

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

enum class TransportFailure { Timeout, Connection, Cancelled, TooLarge, Other };

struct TransportError {
  TransportFailure kind;
  std::string text;  // libcurl's own explanation
};

// The answer whole, at most kMaxAnswerBytes.
std::expected<HttpResponse, TransportError> send(const HttpRequest& request, const StopToken& stop);

// A successful (2xx) answer handed to `on_line` line by line as it arrives, each line at most
// kMaxAnswerBytes, the body left empty; any other answer is kept whole as send() does.
using LineHandler = std::function<void(std::string_view line)>;
std::expected<HttpResponse, TransportError> send_lines(const HttpRequest& request, const LineHandler& on_line,
                                                       const StopToken& stop);

}  // namespace engine::providers

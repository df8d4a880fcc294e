#pragma once

#include <cstddef>
// The native side's requests to the provider APIs: key tests, the Gemini tier probe,
// account balances and the own endpoint's model list. One request per call on the
// calling thread (libcurl), a 10 s total time-out, no redirects (a key in a header
// must not follow one to another host). Error texts are libcurl's and never carry a
// header value.
//
// Each provider's API root is built in; tests point it at a loopback server with
// TARNO_TEST_<PROVIDER>_API_ROOT (only an http address on this machine is taken).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keychain::http {

inline constexpr std::chrono::seconds kTimeout{10};
inline constexpr std::string_view kUnknownStatus = "<unknown status code>";

struct ApiRoot {
  std::string_view provider;      // the key-store account
  std::string_view default_root;  // scheme and host, no final "/"
  std::string_view test_variable;
};

inline constexpr ApiRoot kApiRoots[] = {
    {"anthropic", "https://api.anthropic.com", "TARNO_TEST_ANTHROPIC_API_ROOT"},
    {"openai", "https://api.openai.com", "TARNO_TEST_OPENAI_API_ROOT"},
    {"gemini", "https://generativelanguage.googleapis.com", "TARNO_TEST_GEMINI_API_ROOT"},
    {"mistral", "https://api.mistral.ai", "TARNO_TEST_MISTRAL_API_ROOT"},
    {"deepseek", "https://api.deepseek.com", "TARNO_TEST_DEEPSEEK_API_ROOT"},
    {"openrouter", "https://openrouter.ai", "TARNO_TEST_OPENROUTER_API_ROOT"},
};

// The provider's API root: its test variable when that holds a loopback http://
// address, else the built-in root. None for a provider outside the table.
std::optional<std::string> api_root(std::string_view provider);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  Headers headers;
  std::optional<std::string> json_body;  // POST with Content-Type application/json; GET without
  std::optional<std::string> pin;        // the addresses the host was checked on (CURLOPT_RESOLVE)
};

struct Response {
  long status = 0;
  std::string body;
};

// Key checks, balances and model lists are small; a larger answer is not read.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;
inline constexpr std::string_view kAnswerTooLarge = "the answer was larger than 16 MB and was not read";

// Sends the request and reads the whole answer, at most kMaxAnswerBytes counted after
// decompression; the error is the client's own text.
std::expected<Response, std::string> send(const Request& request);

// "429 Too Many Requests": the code and its standard reason phrase, or kUnknownStatus.
std::string status_text(long status);

}  // namespace keychain::http

/*
 * Tries a key against its provider with a single request and turns the outcome into nothing, for
 * success, or a text to show. A table supplies the path and the way the key is carried for each
 * provider. Unknown providers and keys unfit for a header are turned away before anything is sent.
 */
#include "keychain/key_test.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "keychain/keychain.hpp"
#include "keychain/provider_http.hpp"

namespace keychain {

namespace {

// How one provider is asked: the path below its API root and the header style that carries the
// key.
struct KeyTest {
  std::string_view provider;
  std::string_view path;
  enum class Auth { Bearer, GoogHeader, Anthropic } auth;
};

// Only the Anthropic row leads to a request with a body; the others just name a path to fetch.
constexpr KeyTest kKeyTests[] = {
    {"gemini", "/v1beta/models", KeyTest::Auth::GoogHeader},
    {"openrouter", "/api/v1/key", KeyTest::Auth::Bearer},
    {"deepseek", "/models", KeyTest::Auth::Bearer},
    {"anthropic", "/v1/messages", KeyTest::Auth::Anthropic},
    {"openai", "/v1/models", KeyTest::Auth::Bearer},
    {"mistral", "/v1/models", KeyTest::Auth::Bearer},
};

}  // namespace

std::optional<std::string> test_key(std::string_view provider, std::string_view key) {
  const KeyTest* test = nullptr;
  for (const KeyTest& t : kKeyTests)
    if (t.provider == provider) test = &t;
  // This also covers the lookup of the API root below, which is reached only with a provider from
  // the table.
  if (!test) return fmt::format(kUnknownProvider, util::debug_quoted(provider));
  if (has_control_characters(key)) return std::string(kControlCharacters);

  http::Request request;
  request.url = *http::api_root(provider) + std::string(test->path);
  switch (test->auth) {
    case KeyTest::Auth::Bearer: request.headers.emplace_back("Authorization", "Bearer " + std::string(key)); break;
    case KeyTest::Auth::GoogHeader: request.headers.emplace_back("x-goog-api-key", std::string(key)); break;
    case KeyTest::Auth::Anthropic:
      request.headers.emplace_back("x-api-key", std::string(key));
      request.headers.emplace_back("anthropic-version", "2023-06-01");
      request.json_body = std::string(kAnthropicTestBody);
      break;
  }
  auto response = http::send(request);
  if (!response) return fmt::format(kNetworkError, response.error());
  if (response->status >= 200 && response->status <= 299) return std::nullopt;
  // Only these two statuses blame the key. A 429 or 500 is reported with its HTTP status instead,
  // so a rate limit does not make a key look invalid.
  if (response->status == 401 || response->status == 403) return std::string(kInvalidKey);
  return fmt::format(kNetworkHttpError, http::status_text(response->status));
}

}  // namespace keychain

#pragma once
// Error texts of provider calls. They start with the class name the providers' own
// libraries use (AuthenticationError, RateLimitError…) and keep the provider's words,
// so that the page's classifier recognises them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/providers/http.hpp"
#include "engine/providers/provider.hpp"

namespace engine::providers {

inline constexpr std::string_view kHttpErrorText = "{}: {} answered HTTP {}: {}";
inline constexpr std::string_view kTimeoutText = "Timeout: {} did not answer within {} s ({})";
inline constexpr std::string_view kConnectionText = "APIConnectionError: could not reach {}: {}";
inline constexpr std::string_view kMalformedText = "APIError: {} answered HTTP 200 but {}";
// An answer past the bound is no passing fault: asking again would fetch it again.
inline constexpr std::string_view kAnswerTooLargeText =
    "APIError: {} sent an answer larger than {} MB; Tarno does not read answers that large.";
inline constexpr std::string_view kMissingKeyText = "No API key for {}: {} is not set in the engine's environment.";
inline constexpr std::string_view kNoCustomEndpointText =
    "No own endpoint is set up: TARNO_CUSTOM_BASE_URL is not set in the engine's environment.";
inline constexpr std::string_view kPlainHttpKeyText =
    "The own endpoint's key is sent only over https or to an address on this machine; {} is neither.";

enum class ProviderErrorKind { Http, Timeout, Connection, Malformed, TooLarge, Cancelled, Configuration };

struct ProviderError {
  ProviderErrorKind kind = ProviderErrorKind::Http;
  std::string error_class;  // "RateLimitError"…; empty for Cancelled and Configuration
  std::string text;         // with every key removed
  std::optional<long> status;
  std::optional<std::string> missing_key_variable;  // a key the environment lacks
  // The wait the provider named before another try, within the client's longest wait: a
  // caller that tries again later still waits at least this long.
  std::optional<std::chrono::milliseconds> retry_after = std::nullopt;
};

// By status: 400 BadRequestError, 401 AuthenticationError, 403 PermissionDeniedError,
// 404 NotFoundError, 408 Timeout, 409 ConflictError, 422 UnprocessableEntityError,
// 429 RateLimitError, 503/529 ServiceUnavailableError, other 5xx InternalServerError.
std::string_view error_class_for_status(long status);

// The status answers worth another try.
bool retryable_status(long status);

ProviderError http_error(Provider provider, long status, std::string_view body);
ProviderError transport_error(Provider provider, const TransportError& error, long timeout_seconds);

// Every occurrence of `secret` (when not empty) replaced with "[redacted]".
std::string without_secret(std::string text, std::string_view secret);

}  // namespace engine::providers

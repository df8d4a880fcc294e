/*
 * Turns failed calls into ProviderError values with a class name and a readable text, and holds
 * the rule for which statuses merit another try. http_error() covers answers with a failing
 * status, transport_error() the calls that brought no usable answer; without_secret() then cleans
 * the text of either.
 */
#include "engine/providers/errors.hpp"

#include <fmt/format.h>

#include "engine/providers/wire.hpp"

namespace engine::providers {

std::string_view error_class_for_status(long status) {
  switch (status) {
    case 400: return "BadRequestError";
    case 401: return "AuthenticationError";
    case 402: return "PaymentRequiredError";
    case 403: return "PermissionDeniedError";
    case 404: return "NotFoundError";
    case 408: return "Timeout";
    case 409: return "ConflictError";
    case 413: return "RequestTooLargeError";
    case 422: return "UnprocessableEntityError";
    case 429: return "RateLimitError";
    case 503:
    case 529: return "ServiceUnavailableError";
    default: return status >= 500 ? "InternalServerError" : "APIStatusError";
  }
}

// Separate from the class names: 425 is tried again although its class is the general
// APIStatusError.
bool retryable_status(long status) {
  return status == 408 || status == 409 || status == 425 || status == 429 || status >= 500;
}

ProviderError http_error(Provider provider, long status, std::string_view body) {
  const ProviderInfo& i = info(provider);
  std::string error_class(error_class_for_status(status));
  // Gemini can answer an invalid key with 400, so the body decides whether this is a key problem
  // or a bad request.
  if (i.wire == WireFormat::GeminiGenerate && status == 400 && wire::gemini_key_invalid(body))
    error_class = "AuthenticationError";
  // The text is built before error_class is moved into the result, as it needs the name too.
  std::string text = fmt::format(fmt::runtime(kHttpErrorText), error_class, i.display, status,
                                 wire::error_message(i.wire, body));
  return ProviderError{ProviderErrorKind::Http, std::move(error_class), std::move(text), status, std::nullopt};
}

ProviderError transport_error(Provider provider, const TransportError& error, long timeout_seconds) {
  const ProviderInfo& i = info(provider);
  switch (error.kind) {
    case TransportFailure::Cancelled: return {ProviderErrorKind::Cancelled, "", "cancelled", std::nullopt, std::nullopt};
    case TransportFailure::Timeout:
      return {ProviderErrorKind::Timeout, "Timeout",
              fmt::format(fmt::runtime(kTimeoutText), i.display, timeout_seconds, error.text), std::nullopt,
              std::nullopt};
    case TransportFailure::TooLarge:
      // A kind of its own, which ProviderClient::chat() does not retry. The shift by 20 turns
      // bytes into MiB for the message.
      return {ProviderErrorKind::TooLarge, "APIError",
              fmt::format(fmt::runtime(kAnswerTooLargeText), i.display, kMaxAnswerBytes >> 20), std::nullopt,
              std::nullopt};
    case TransportFailure::Connection:
    case TransportFailure::Other: break;
  }
  // Connection and Other end alike, as a Connection error, which chat() does retry.
  return {ProviderErrorKind::Connection, "APIConnectionError",
          fmt::format(fmt::runtime(kConnectionText), i.display, error.text), std::nullopt, std::nullopt};
}

std::string without_secret(std::string text, std::string_view secret) {
  // An empty secret would match at every position and the loop would never end; requests without a
  // key pass one.
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "[redacted]");
  return text;
}

}  // namespace engine::providers

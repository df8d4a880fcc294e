/*
 * Maps a provider's raw error text to a message key by searching the lower-cased text for known
 * phrases. The tests run in order and the first match wins, so moving one can change the key for
 * texts that fit several. Empty or unrecognised text gives an empty key.
 */
#include "helpers/classifier.hpp"

#include <algorithm>
#include <initializer_list>

namespace testsupport {

namespace {

// Compares exactly, so patterns must be written in lower case to match the lowered text.
bool has(const std::string& text, std::string_view pattern) { return text.find(pattern) != std::string::npos; }

bool any(const std::string& text, std::initializer_list<std::string_view> patterns) {
  return std::ranges::any_of(patterns, [&](std::string_view p) { return has(text, p); });
}

// The current-quota phrase counts as lack of credits unless the text also carries one of the quota
// detail names.
bool credits(const std::string& t) {
  if (any(t, {"credits are depleted", "prepayment credits", "credit balance is too low", "insufficient_quota",
              "insufficient balance", "insufficient funds", "out of credits"}))
    return true;
  return has(t, "exceeded your current quota") && !any(t, {"google.rpc.quotafailure", "quotametric", "quotaid"});
}

}  // namespace

std::string classify_provider_error(std::string_view raw) {
  std::string t(raw);
  std::ranges::transform(t, t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t.empty()) return "";
  // Checked first so that an interrupted batch keeps its recoverable key whatever caused it:
  // "batch finalize aborted: insufficient funds" gives the credits variant, not
  // error.budget.exceeded.
  const bool recoverable = any(t, {"batch finalize aborted", "recovery paused at chapter"});
  if (recoverable && credits(t)) return "error.batch.recoverable.credits";
  if (recoverable) return "error.batch.recoverable";
  if (has(t, "user location is not supported")) return "error.provider.regionUnsupported";
  if (any(t, {"authenticationerror", "incorrect api key", "invalid api key", "invalid_api_key"}) ||
      (has(t, "401") && has(t, "api")))
    return "error.auth.invalidKey";
  // Stands before the rate limit test, so "429 too many requests, quota exceeded" is reported as a
  // budget error.
  if (has(t, "budgetexceedederror") || credits(t) || (has(t, "quota") && has(t, "exceeded")))
    return "error.budget.exceeded";
  if (has(t, "permissiondeniederror") || (has(t, "403") && (has(t, "permission") || has(t, "api"))))
    return "error.permission.denied";
  if (any(t, {"usage limit has been reached", "usage limit reached", "reached your specified api usage limits"}))
    return "error.usageLimit";
  if (has(t, "upstream request failed")) return "error.custom.upstreamFailed";
  if (any(t, {"ratelimiterror", "rate limit", "rate_limit"}) || (has(t, "429") && has(t, "too many")))
    return "error.rateLimit";
  // A timeout that mentions tokens is not taken as a network error and falls through to the later
  // tests.
  if (any(t, {"connectionerror", "httpconnectionpool", "newconnectionerror", "name or service not known",
              "nodename nor servname"}) ||
      (has(t, "timeout") && !has(t, "token")))
    return "error.network";
  if (any(t, {"notfounderror", "model not found", "model_not_found"}) || (has(t, "404") && has(t, "model")))
    return "error.model.notFound";
  if (any(t, {"contextlengthexceeded", "context_length_exceeded", "maximum context length", "context window"}) ||
      (has(t, "token") && has(t, "maximum")))
    return "error.chapterTooLongForModel";
  if (any(t, {"badzipfile", "not a zip file", "could not parse epub", "failed to open epub", "bad zip", "is not a zip"}))
    return "error.epub.corrupted";
  if (has(t, "no text content found")) return "error.noTranslatableText";
  return "";
}

}  // namespace testsupport

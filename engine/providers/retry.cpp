/*
 * Works out how long to wait before a failed call is tried again. One function reads the
 * provider's wish from the response headers, and the other fits that wish, or a doubling back-off
 * when there is none, into the policy's limits. Nothing here sleeps or reads the clock; the caller
 * passes in the current time and does the waiting.
 */
#include "engine/providers/retry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "engine/providers/http.hpp"

namespace engine::providers {

namespace {

using std::chrono::milliseconds;

// Longer than any run waits; keeps "1e16" seconds from overflowing a count of milliseconds.
constexpr milliseconds kLongestRequest = std::chrono::hours(24 * 365);

// The whole text must be one number: "1.5" is read, "5s" is not, which lets requested_wait() go on
// to try a date.
std::optional<double> decimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads "inf" and "nan" as numbers; no provider means them as waits.
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

// Expects a value that is finite and not negative. The bound is tested before the cast, since
// converting a double too large for the integer is undefined. Fractions of a millisecond are
// dropped.
milliseconds from_ms(double ms) {
  if (ms >= static_cast<double>(kLongestRequest.count())) return kLongestRequest;
  return milliseconds(static_cast<std::int64_t>(ms));
}

// "Wed, 21 Oct 2015 07:28:00 GMT"
std::optional<std::time_t> http_date(std::string_view text) {
  std::tm tm{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift the date by the machine's time zone.
  const std::time_t at = timegm(&tm);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return at;
}

}  // namespace

std::optional<milliseconds> requested_wait(const HttpResponse& response, std::chrono::system_clock::time_point now) {
  // An unreadable value here does not end the search; "retry-after" is still tried.
  if (const auto ms = response.header("retry-after-ms")) {
    if (const auto v = decimal(*ms)) return from_ms(*v);
  }
  const auto after = response.header("retry-after");
  if (!after) return std::nullopt;
  if (const auto seconds = decimal(*after)) return from_ms(*seconds * 1000.0);
  if (const auto at = http_date(*after)) {
    // In seconds: a date centuries ahead overflows the clock's own nanoseconds.
    const double ahead = static_cast<double>(*at) - static_cast<double>(std::chrono::system_clock::to_time_t(now));
    // A date already past becomes a wait of zero.
    return from_ms(std::max(0.0, ahead * 1000.0));
  }
  return std::nullopt;
}

// With the default policy, tries 2, 3 and 4 wait 1000, 2000 and 4000 ms; try 9 would reach 128000
// and is cut to 120000. Capping the doublings at 20 keeps the shift and the product within 64
// bits. min_wait is applied last, so it wins if it exceeds max_wait.
milliseconds retry_wait(const RetryPolicy& policy, int next_attempt, std::optional<milliseconds> requested) {
  if (requested) return std::max(std::min(*requested, policy.max_wait), policy.min_wait);
  const int doublings = std::clamp(next_attempt - 2, 0, 20);
  return std::max(std::min(policy.backoff_base * (std::int64_t{1} << doublings), policy.max_wait), policy.min_wait);
}

}  // namespace engine::providers

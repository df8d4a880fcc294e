#include "engine/providers/retry.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "engine/providers/http.hpp"

namespace engine::providers {

namespace {

std::optional<double> decimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "Wed, 21 Oct 2015 07:28:00 GMT"
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text) {
  std::tm tm{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

std::optional<std::chrono::milliseconds> requested_wait(const HttpResponse& response,
                                                        std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  if (const auto ms = response.header("retry-after-ms")) {
    if (const auto v = decimal(*ms)) return milliseconds(static_cast<std::int64_t>(*v));
  }
  const auto after = response.header("retry-after");
  if (!after) return std::nullopt;
  if (const auto seconds = decimal(*after)) return milliseconds(static_cast<std::int64_t>(*seconds * 1000.0));
  if (const auto at = http_date(*after)) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(*at - now));
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> retry_wait(const RetryPolicy& policy, int next_attempt,
                                                    std::optional<std::chrono::milliseconds> requested) {
  if (requested && *requested > policy.max_wait) return std::nullopt;
  if (requested) return std::max(*requested, policy.min_wait);
  const int doublings = std::clamp(next_attempt - 2, 0, 20);
  return std::max(std::min(policy.backoff_base * (std::int64_t{1} << doublings), policy.max_wait), policy.min_wait);
}

}  // namespace engine::providers

#pragma once
// How long to wait before trying a failed call again.

#include <chrono>
#include <optional>

namespace engine::providers {

struct HttpResponse;

struct RetryPolicy {
  int retries = 3;  // tries after the first
  std::chrono::milliseconds backoff_base{2000};
  std::chrono::milliseconds min_wait{0};
  std::chrono::milliseconds max_wait{120000};
};

// The wait a provider asked for: "retry-after-ms", else "retry-after" in seconds or as
// an HTTP date. None when absent or unreadable.
std::optional<std::chrono::milliseconds> requested_wait(const HttpResponse& response,
                                                        std::chrono::system_clock::time_point now);

// The wait before try number `next_attempt` (2 for the first retry): the provider's
// request when it made one, else base × 2^(next_attempt − 2); never below min_wait,
// never above max_wait.
std::chrono::milliseconds retry_wait(const RetryPolicy& policy, int next_attempt,
                                     std::optional<std::chrono::milliseconds> requested);

}  // namespace engine::providers

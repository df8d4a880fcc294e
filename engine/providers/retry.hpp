#pragma once
// How long to wait before trying a failed call again.

#include <chrono>
#include <optional>

namespace engine::providers {

struct HttpResponse;

struct RetryPolicy {
  int retries = 3;  // tries after the first
  std::chrono::milliseconds backoff_base{1000};
  std::chrono::milliseconds min_wait{0};
  std::chrono::milliseconds max_wait{120000};
};

// The wait a provider asked for: "retry-after-ms", else "retry-after" in seconds or as
// an HTTP date. None when absent, unreadable, negative or not finite; a wait too long to
// count in milliseconds is a year.
std::optional<std::chrono::milliseconds> requested_wait(const HttpResponse& response,
                                                        std::chrono::system_clock::time_point now);

// The wait before try number `next_attempt` (2 for the first retry). The provider's word
// when it gave one, up to max_wait: trying earlier would only be refused again, and a
// wait past max_wait is the longest a run stands still. Else our back-off,
// base × 2^(next_attempt − 2) up to max_wait. Never shorter than min_wait.
std::chrono::milliseconds retry_wait(const RetryPolicy& policy, int next_attempt,
                                     std::optional<std::chrono::milliseconds> requested);

}  // namespace engine::providers

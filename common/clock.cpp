/*
 * Counts nanoseconds as an integer and converts to double only at the end.
 */
#include "common/clock.hpp"

#include <cstdint>

namespace util {

double unix_seconds(std::chrono::system_clock::time_point t) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (since < 0) return 0.0;
  const std::int64_t secs = since / 1'000'000'000;
  const std::int64_t nanos = since % 1'000'000'000;
  // 1,500,000,000 ns splits into 1 and 500,000,000, which gives 1.5.
  return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
}

double unix_now_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

}  // namespace util

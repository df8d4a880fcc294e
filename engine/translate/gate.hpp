#pragma once
// How many requests of a run may be in flight: the chapters asked for at once, halved
// when the provider limits the rate, and won back a step with each answer that comes. A burst
// of refusals to requests sent at the old limit halves it once, not once per refusal.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/stop_token.hpp"

namespace engine::translate {

class RequestGate {
 public:
  explicit RequestGate(int limit) : max_(limit < 1 ? 1 : limit), limit_(max_) {}

  // The limit's generation the request was let in under; none when a stop came first.
  std::optional<std::uint64_t> acquire(const StopToken& stop);
  void release();
  // A request let in under `generation` was refused for the rate.
  void slow_down(std::uint64_t generation);
  void succeeded();
  int limit() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const int max_;
  int limit_;
  int in_flight_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace engine::translate

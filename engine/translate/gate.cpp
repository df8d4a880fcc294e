/*
 * Counts requests in flight against a limit that moves while threads wait, all under one mutex. An
 * acquire() that yields a generation needs one release().
 */
#include "engine/translate/gate.hpp"

#include <algorithm>
#include <chrono>

namespace engine::translate {

std::optional<std::uint64_t> RequestGate::acquire(const StopToken& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // After slow_down() more requests may be in flight than the limit allows, hence >=.
  while (in_flight_ >= limit_) {
    if (stop.stop_requested()) return std::nullopt;
    // The stop token has its own condition: look at it often enough for a prompt cancel.
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (stop.stop_requested()) return std::nullopt;
  ++in_flight_;
  return generation_;
}

void RequestGate::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_flight_;
  }
  cv_.notify_all();
}

void RequestGate::slow_down(std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At limit 8, the first refusal makes it 4; others from that generation stop here.
  if (generation != generation_) return;
  limit_ = std::max(1, limit_ / 2);
  ++generation_;
}

void RequestGate::succeeded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (limit_ >= max_) return;
    ++limit_;
  }
  cv_.notify_all();
}

int RequestGate::limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

}  // namespace engine::translate

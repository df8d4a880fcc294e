/*
 * Keeps a wake-up as a flag under the mutex, so several fires before a wait count as one.
 */
#include "sidecar/instance_signal.hpp"

namespace sidecar {

void InstanceSignal::fire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
  }
  cv_.notify_one();
}

bool InstanceSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also filters out spurious wake-ups.
  if (!cv_.wait_for(lock, timeout, [this] { return pending_; })) return false;
  pending_ = false;
  return true;
}

}  // namespace sidecar

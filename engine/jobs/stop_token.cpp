/*
 * Holds the first stop reason under a mutex that token copies reach through state_: a later
 * request returns before the notify, and wait_for gives true once a reason is set, false on
 * timeout.
 */
#include "engine/jobs/stop_token.hpp"

namespace engine {

void StopToken::request(StopReason reason) const {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->reason != StopReason::None) return;
    state_->reason = reason;
  }
  state_->cv.notify_all();
}

StopReason StopToken::reason() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->reason;
}

bool StopToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [this] { return state_->reason != StopReason::None; });
}

}  // namespace engine

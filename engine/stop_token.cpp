/*
 * Keeps each token's stop reason in a shared state, so copies of a token see the same request, and
 * passes a request down to linked tokens through weak pointers, which don't keep a finished
 * worker's state alive.
 */
#include "engine/stop_token.hpp"

namespace engine {

void StopToken::request_on(const std::shared_ptr<State>& state, StopReason reason) {
  std::vector<std::weak_ptr<State>> linked;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->reason != StopReason::None) return;
    state->reason = reason;
    // Taken out under the lock, the children are then stopped without holding this mutex.
    linked.swap(state->linked);
  }
  state->cv.notify_all();
  for (const auto& weak : linked) {
    if (auto child = weak.lock()) request_on(child, reason);
  }
}

void StopToken::request(StopReason reason) const { request_on(state_, reason); }

StopToken StopToken::linked() const {
  StopToken child;
  StopReason already = StopReason::None;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    already = state_->reason;
    // Checking and adding under one lock means no request can slip between the two.
    if (already == StopReason::None) state_->linked.push_back(child.state_);
  }
  if (already != StopReason::None) child.request(already);
  return child;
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

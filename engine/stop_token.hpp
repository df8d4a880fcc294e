#pragma once
// How a running job learns that it must stop, and why. Waits on it end early when a
// stop is requested, so that back-off sleeps never delay a cancel or a shutdown.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

enum class StopReason { None, Cancel, Shutdown };

class StopToken {
 public:
  StopToken() : state_(std::make_shared<State>()) {}

  // The first reason wins: a shutdown after a cancel stays a cancel.
  void request(StopReason reason) const;
  StopReason reason() const;
  bool stop_requested() const { return reason() != StopReason::None; }
  // True when a stop was requested before `timeout` passed.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // A token that stops with this one (same reason) and can also be stopped alone:
  // a job's workers share one, so that one failure stops the others.
  StopToken linked() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    StopReason reason = StopReason::None;
    std::vector<std::weak_ptr<State>> linked;
  };
  static void request_on(const std::shared_ptr<State>& state, StopReason reason);
  std::shared_ptr<State> state_;
};

}  // namespace engine

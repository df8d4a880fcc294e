#pragma once
// How many requests of a run may be in flight: the chapters asked for at once, halved
// each time the provider limits the rate, and won back step by step as answers come.

#include <condition_variable>
#include <mutex>

#include "engine/jobs/stop_token.hpp"

namespace engine::translate {

class RequestGate {
 public:
  explicit RequestGate(int limit) : max_(limit < 1 ? 1 : limit), limit_(max_) {}

  // False when a stop came first.
  bool acquire(const StopToken& stop);
  void release();
  void slow_down();
  void succeeded();
  int limit() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const int max_;
  int limit_;
  int in_flight_ = 0;
  int successes_ = 0;
};

}  // namespace engine::translate
